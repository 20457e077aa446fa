// ---- Node list ----

function latencyText(ms) {
  return ms > 0 ? ms + " ms" : "超时";
}

// The figure goes with the card, so the dashboard can show it beside the node.
function setCardLatency(card, ms) {
  card.dataset.ms = String(ms);
  const el = card.querySelector(".node-latency");
  if (!el) return; // a node the core cannot speak shows its reason instead
  el.textContent = latencyText(ms);
  paintLatency(el, ms);
}

function cardLatency(card) {
  return card.dataset.ms === undefined ? undefined : Number(card.dataset.ms);
}

// The same node across downloads: by its id, or by how it is reached where a list has no ids.
function sameNode(a, b) {
  if (!a || !b) return false;
  if (a.id !== undefined && b.id !== undefined) return a.id === b.id;
  return a.proto === b.proto && a.server === b.server && a.port === b.port && a.uuid === b.uuid;
}

function cardOfNode(node) {
  const i = state.shownNodes.findIndex((n) => sameNode(n, node));
  if (i < 0) return null;
  return document.querySelectorAll("#node-list .node-card")[i] || null;
}

function subUrlArg() {
  return { url: state.customSubUrl ? state.customSubUrl : null };
}

// The short kind of a node as people name it: protocol, then transport, then security.
const PROTO_NAMES = {
  vless: "VLESS",
  vmess: "VMess",
  trojan: "Trojan",
  ss: "Shadowsocks",
  hysteria2: "Hysteria2",
  tuic: "TUIC",
  anytls: "AnyTLS",
  http: "HTTP",
  socks: "SOCKS5",
};
const TRANSPORT_NAMES = { ws: "WS", grpc: "gRPC", http: "H2", httpupgrade: "HTTPUpgrade" };
const SECURITY_NAMES = { tls: "TLS", reality: "REALITY" };
// These always run over TLS; saying so on every card adds nothing.
const TLS_BY_NATURE = new Set(["trojan", "hysteria2", "tuic", "anytls"]);
// Kinds that speak QUIC: a TCP connect would tell nothing about them, so their probe goes by UDP.
const UDP_PROBED = new Set(["hysteria2", "tuic"]);

function nodeKindLabel(node) {
  const parts = [PROTO_NAMES[node.proto] || String(node.proto || "").toUpperCase()];
  if (node.transport) parts.push(TRANSPORT_NAMES[node.transport] || node.transport);
  const implied = node.security === "tls" && TLS_BY_NATURE.has(node.proto);
  if (node.security && !implied) parts.push(SECURITY_NAMES[node.security] || node.security);
  return parts.filter(Boolean).join(" · ");
}

function isUnsupported(node) {
  return typeof node.unsupported === "string" && node.unsupported !== "";
}

function probeArgs(node) {
  const args = { server: node.server, port: node.port };
  if (typeof node.proto === "string") args.proto = node.proto;
  // A salamander server drops every datagram not sealed with its password.
  if (node.obfs === "salamander" && node.obfs_password) args.obfs_password = node.obfs_password;
  return args;
}

// Cards are told apart by the node's id (names repeat in real lists); a list without ids by
// their names.
function cardMatches(card, node) {
  if (node.id !== undefined && card.dataset.id !== undefined) return card.dataset.id === node.id;
  return card.dataset.name === node.name;
}

function findNodeById(nodes, id) {
  if (!Array.isArray(nodes)) return null;
  return nodes.find((n) => n.id === id) || null;
}

function textSpan(className, text) {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  return span;
}

// The right side of a card: the node's latency (marked when measured by UDP), or, for a node the
// core cannot speak, the reason.
function cardSide(node) {
  if (isUnsupported(node)) {
    const reason = textSpan("node-reason", node.unsupported);
    reason.title = node.unsupported;
    return [reason];
  }
  const side = [];
  if (UDP_PROBED.has(node.proto)) {
    const way = textSpan("node-probe", "UDP");
    way.title = "经 UDP（QUIC）测速";
    side.push(way);
  }
  side.push(textSpan("node-latency", "测速中…"));
  return side;
}

function buildNodeCard(node) {
  const li = document.createElement("li");
  li.className = "node-card";
  li.dataset.name = node.name;
  if (node.id !== undefined) li.dataset.id = node.id;
  const info = document.createElement("div");
  info.className = "node-info";
  const text = document.createElement("div");
  text.className = "node-text";
  text.append(textSpan("node-name", node.name), textSpan("node-kind", nodeKindLabel(node)));
  info.append(text, ...cardSide(node));
  li.append(textSpan("node-flag", node.flag), info);
  if (isUnsupported(node)) {
    li.classList.add("unsupported");
    li.addEventListener("click", () => showError(node.unsupported));
  } else {
    li.addEventListener("click", () => selectNode(li, node));
  }
  return li;
}

function showUnsupportedCount(nodes) {
  const count = nodes.filter(isUnsupported).length;
  const note = $("node-unsupported-count");
  note.textContent = count > 0 ? count + " 个节点不支持" : "";
  note.hidden = count === 0;
}

// With no answer at all the first node that can be connected is taken; -1 when there is none.
function pickIndex(round) {
  if (round.best >= 0) return round.best;
  return round.nodes.findIndex((n) => !isUnsupported(n));
}

function chooseNode(round, i) {
  if (i < 0) return;
  round.cards[i].classList.add("selected");
  state.currentNode = round.nodes[i];
  state.pickedAutomatically = true;
  showCurrentNode(state.currentNode, round.results[i] || 0);
}

// The probe round of the list on show: each latency appears as it arrives, and the best node
// answered so far is known before the round ends (a dark node takes its full time limit).
// Nodes the core cannot speak are never probed.
function startRound(nodes, cards) {
  const round = { nodes, cards, results: [], best: -1, chosen: false };
  let answered;
  round.answered = new Promise((resolve) => (answered = resolve));
  round.done = Promise.all(
    nodes.map((n, i) => {
      if (isUnsupported(n)) return null;
      return invoke("ping_node", probeArgs(n)).then(
        (ms) => {
          round.results[i] = ms;
          setCardLatency(cards[i], ms);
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
      );
    })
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
  const i = pickIndex(round);
  if (i < 0) return;
  round.chosen = true;
  chooseNode(round, i);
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

// `keepSelection`: the user's chosen node stays chosen when the new list still has it. While
// connected the connection's node always stays the current one: the client goes on using it.
async function loadNodes({ keepSelection = false } = {}) {
  try {
    const nodes = await invoke("fetch_nodes_cmd", subUrlArg());
    if (!Array.isArray(nodes) || nodes.length === 0) {
      if (!hasNodeCards()) showEmptyList("订阅里没有节点");
      return;
    }
    // A kept list (the download failed) is as old as its own download.
    const fetchedAt = nodes[0].fetched_at;
    showKeptNotice(fetchedAt);
    showDownloadTime(fetchedAt === undefined ? new Date() : new Date(fetchedAt * 1000));
    state.shownNodes = nodes;
    const list = $("node-list");
    list.replaceChildren();
    showUnsupportedCount(nodes);
    const cards = nodes.map((n) => {
      const card = buildNodeCard(n);
      list.appendChild(card);
      return card;
    });
    const kept = keepCurrentNode(nodes, cards, keepSelection || state.connected);
    const round = startRound(nodes, cards);
    state.round = round;
    await round.done;
    if (state.round === round) state.round = null;
    if (kept) {
      // The kept node's card got its figure with the round; the dashboard shows it too, unless
      // the user has picked another node meanwhile.
      if (sameNode(state.currentNode, kept.node)) {
        if (state.connected) showLatency($("node-card-latency"), cardLatency(kept.card));
        else showCurrentNode(state.currentNode, cardLatency(kept.card));
      }
      if (round.error !== undefined) throw round.error;
      return;
    }
    // A node chosen meanwhile (by a connect, or by the user) stays chosen.
    if (round.chosen || cards.some((c) => c.classList.contains("selected"))) return;
    if (round.error !== undefined) throw round.error;
    const best = pickIndex(round);
    if (!state.connected) chooseNode(round, best);
    else if (best >= 0) offerSwitch(nodes[best], cards[best]);
  } catch (e) {
    console.error("loadNodes:", e);
    showFailure("订阅加载失败: ", e);
    if (!hasNodeCards()) showEmptyList(plainFailure(errText(e)));
  }
}

// Marks the current node in a new list when it is there; a connection's node that is gone is
// said so on the dashboard, with the offer to switch once the list is measured.
function keepCurrentNode(nodes, cards, keep) {
  hideSwitchOffer();
  if (!keep || !state.currentNode) return null;
  const i = nodes.findIndex((n) => sameNode(n, state.currentNode));
  if (i < 0) return null;
  cards[i].classList.add("selected");
  // The new record of the same node; a connection keeps the record it was made with.
  if (!state.connected) state.currentNode = nodes[i];
  return { node: nodes[i], card: cards[i] };
}

// On the connection's card, in place of its "已连接": the node is gone, and the way to move.
function offerSwitch(node, card) {
  const offer = switchOffer();
  const told = "节点 " + state.currentNode.name + " 已不在新的节点列表中，连接仍在使用它";
  offer.title = told;
  offer.querySelector(".node-gone-text").textContent = "已不在新的节点列表中";
  const button = offer.querySelector(".node-gone-switch");
  button.textContent = "切换到 " + node.name;
  button.title = "切换到 " + node.name;
  button.onclick = (event) => {
    event.stopPropagation();
    hideSwitchOffer();
    selectNode(card, node);
  };
  offer.classList.remove("hidden");
  $("node-card").querySelector(".node-sub").classList.add("hidden");
  showNotice(told);
}

function switchOffer() {
  let offer = $("node-gone");
  if (offer) return offer;
  offer = document.createElement("div");
  offer.id = "node-gone";
  offer.className = "node-gone hidden";
  const text = document.createElement("span");
  text.className = "node-gone-text";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "node-gone-switch";
  offer.append(text, button);
  $("node-card").querySelector(".node-info").appendChild(offer);
  return offer;
}

function hideSwitchOffer() {
  const offer = $("node-gone");
  if (offer) offer.classList.add("hidden");
  $("node-card").querySelector(".node-sub").classList.remove("hidden");
}

function hasNodeCards() {
  return $("node-list").querySelector(".node-card") !== null;
}

// No list to show: why, and a way to try again.
function showEmptyList(reason) {
  const item = document.createElement("li");
  item.className = "node-empty";
  const title = document.createElement("div");
  title.className = "node-empty-title";
  title.textContent = "暂无节点";
  const why = document.createElement("div");
  why.className = "node-empty-reason";
  why.textContent = reason;
  const retry = document.createElement("button");
  retry.type = "button";
  retry.id = "node-retry";
  retry.className = "node-empty-retry";
  retry.textContent = "重试";
  retry.addEventListener("click", async () => {
    retry.disabled = true;
    retry.textContent = "加载中…";
    await loadNodes();
    retry.disabled = false;
    retry.textContent = "重试";
  });
  item.append(title, why, retry);
  $("node-list").replaceChildren(item);
}

function showDownloadTime(at) {
  const pad = (n) => String(n).padStart(2, "0");
  $("node-updated").textContent = "更新于 " + pad(at.getHours()) + ":" + pad(at.getMinutes());
}

// "更新订阅": the list downloaded again, the selection and the connection's node kept.
async function updateSubscription() {
  const button = $("node-update");
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = "更新中…";
  try {
    await loadNodes({ keepSelection: true });
  } finally {
    button.disabled = false;
    button.textContent = "更新订阅";
  }
}

async function selectNode(card, node) {
  document.querySelectorAll(".node-card").forEach((c) => c.classList.remove("selected"));
  card.classList.add("selected");
  state.currentNode = node;
  state.pickedAutomatically = false;
  hideSwitchOffer();
  showCurrentNode(node, cardLatency(card));
  if (state.connected) {
    // No new core while the old one lives.
    if (!(await doDisconnect(false))) return;
    await doConnect();
  }
}

// The client moved the connection to another node by itself: the list and the card follow.
function followNode(node) {
  state.currentNode = node;
  hideSwitchOffer();
  let ms;
  document.querySelectorAll("#node-list .node-card").forEach((c) => {
    const mine = cardMatches(c, node);
    c.classList.toggle("selected", mine);
    if (mine) ms = cardLatency(c);
  });
  showCurrentNode(node, ms);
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
      const node =
        card.dataset.id !== undefined
          ? findNodeById(nodes, card.dataset.id)
          : findNodeByName(nodes, card.querySelector(".node-name").textContent);
      if (!node || isUnsupported(node)) return;
      const ms = await invoke("ping_node", probeArgs(node));
      setCardLatency(card, ms);
    } catch (e) {
      console.error("refresh:", e);
    }
  });
}
