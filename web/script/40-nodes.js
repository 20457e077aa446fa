// ---- Node list ----

function latencyText(ms) {
  return ms > 0 ? ms + " ms" : "超时";
}

function subUrlArg() {
  return { url: state.customSubUrl ? state.customSubUrl : null };
}

function buildNodeCard(node) {
  const li = document.createElement("li");
  li.className = "node-card";
  li.dataset.name = node.name;
  const flag = document.createElement("span");
  flag.className = "node-flag";
  flag.textContent = node.flag;
  const info = document.createElement("div");
  info.className = "node-info";
  const name = document.createElement("span");
  name.className = "node-name";
  name.textContent = node.name;
  const lat = document.createElement("span");
  lat.className = "node-latency";
  lat.textContent = "测速中…";
  info.append(name, lat);
  li.append(flag, info);
  li.addEventListener("click", () => selectNode(li, node));
  return li;
}

function chooseNode(round, i) {
  round.cards[i].classList.add("selected");
  state.currentNode = round.nodes[i];
  state.pickedAutomatically = true;
  showCurrentNode(state.currentNode, latencyText(round.results[i] || 0));
}

// The probe round of the list on show: each latency appears as it arrives, and the best node
// answered so far is known before the round ends (a dark node takes its full time limit).
function startRound(nodes, cards) {
  const round = { nodes, cards, results: [], best: -1, chosen: false };
  let answered;
  round.answered = new Promise((resolve) => (answered = resolve));
  round.done = Promise.all(
    nodes.map((n, i) =>
      invoke("ping_node", { server: n.server, port: n.port }).then(
        (ms) => {
          round.results[i] = ms;
          cards[i].querySelector(".node-latency").textContent = latencyText(ms);
          // The earlier node wins a tie, whatever order the answers came in.
          const best = round.results[round.best];
          if (ms > 0 && (round.best < 0 || ms < best || (ms === best && i < round.best))) {
            round.best = i;
          }
          if (ms > 0) answered();
        },
        // A refused probe is no latency: the round fails with it once it ends.
        (e) => {
          if (round.error === undefined) round.error = e;
        }
      )
    )
  ).then(answered);
  return round;
}

// A connect during the round takes the best node answered so far, waiting for the first answer
// when none has come yet; the round goes on.
async function bestNodeSoFar() {
  const round = state.round;
  if (!round) return;
  if (round.best < 0) await round.answered;
  if (state.round !== round || state.currentNode !== null) return;
  round.chosen = true;
  chooseNode(round, round.best >= 0 ? round.best : 0);
}

// The download failed and the client answered the list it kept from its last good one.
function showKeptNotice(fetchedAt) {
  let notice = $("kept-notice");
  if (fetchedAt === undefined) {
    if (notice) notice.remove();
    return;
  }
  if (!notice) {
    notice = document.createElement("div");
    notice.id = "kept-notice";
    notice.className = "kept-notice";
    const text = document.createElement("span");
    const retry = document.createElement("button");
    retry.type = "button";
    retry.textContent = "重试";
    retry.addEventListener("click", () => loadNodes());
    notice.append(text, retry);
    $("node-list").before(notice);
  }
  const at = new Date(fetchedAt * 1000);
  const hhmm = String(at.getHours()).padStart(2, "0") + ":" + String(at.getMinutes()).padStart(2, "0");
  notice.firstChild.textContent = "订阅更新失败，正在使用 " + hhmm + " 的节点列表";
}

async function loadNodes() {
  try {
    const nodes = await invoke("fetch_nodes_cmd", subUrlArg());
    if (!Array.isArray(nodes) || nodes.length === 0) return;
    showKeptNotice(nodes[0].fetched_at);
    state.shownNodes = nodes;
    const list = $("node-list");
    list.replaceChildren();
    const cards = nodes.map((n) => {
      const card = buildNodeCard(n);
      list.appendChild(card);
      return card;
    });
    const round = startRound(nodes, cards);
    state.round = round;
    await round.done;
    if (state.round === round) state.round = null;
    // A node chosen meanwhile (by a connect, or by the user) stays chosen.
    if (round.chosen || cards.some((c) => c.classList.contains("selected"))) return;
    if (round.error !== undefined) throw round.error;
    chooseNode(round, round.best >= 0 ? round.best : 0);
  } catch (e) {
    console.error("loadNodes:", e);
    showError("订阅加载失败: " + errText(e));
  }
}

async function selectNode(card, node) {
  document.querySelectorAll(".node-card").forEach((c) => c.classList.remove("selected"));
  card.classList.add("selected");
  state.currentNode = node;
  state.pickedAutomatically = false;
  showCurrentNode(node, card.querySelector(".node-latency").textContent);
  if (state.connected) {
    // No new core while the old one lives.
    if (!(await doDisconnect(false))) return;
    await doConnect();
  }
}

// The client moved the connection to another node by itself: the list and the card follow.
function followNode(node) {
  state.currentNode = node;
  let latency = "";
  document.querySelectorAll("#node-list .node-card").forEach((c) => {
    const mine = c.dataset.name === node.name;
    c.classList.toggle("selected", mine);
    if (mine) latency = c.querySelector(".node-latency").textContent;
  });
  showCurrentNode(node, latency);
}

function findNodeByName(nodes, name) {
  if (!Array.isArray(nodes)) return null;
  return nodes.find((n) => n.name === name) || null;
}

// One download per refresh; every card is looked up in that one list.
async function refreshLatencies() {
  let nodes;
  try {
    nodes = await invoke("fetch_nodes_cmd", subUrlArg());
  } catch (e) {
    console.error("refresh:", e);
    return;
  }
  document.querySelectorAll("#node-list .node-card").forEach(async (card) => {
    try {
      const node = findNodeByName(nodes, card.querySelector(".node-name").textContent);
      if (!node) return;
      const ms = await invoke("ping_node", { server: node.server, port: node.port });
      card.querySelector(".node-latency").textContent = latencyText(ms);
    } catch (e) {
      console.error("refresh:", e);
    }
  });
}
