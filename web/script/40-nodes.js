// ---- Node list ----

function latencyText(ms) {
  return ms > 0 ? ms + " ms" : "超时";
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

// Cards are told apart by the node's id (names repeat in real lists); the sample cards of the
// page's skeleton have none and only their names.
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
  showCurrentNode(state.currentNode, latencyText(round.results[i] || 0));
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

async function loadNodes() {
  try {
    const nodes = await invoke("fetch_nodes_cmd", subUrlArg());
    if (!Array.isArray(nodes) || nodes.length === 0) return;
    state.shownNodes = nodes;
    const list = $("node-list");
    list.replaceChildren();
    showUnsupportedCount(nodes);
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
    chooseNode(round, pickIndex(round));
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
    const mine = cardMatches(c, node);
    c.classList.toggle("selected", mine);
    const lat = c.querySelector(".node-latency");
    if (mine && lat) latency = lat.textContent;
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
      const node =
        card.dataset.id !== undefined
          ? findNodeById(nodes, card.dataset.id)
          : findNodeByName(nodes, card.querySelector(".node-name").textContent);
      if (!node || isUnsupported(node)) return;
      const ms = await invoke("ping_node", probeArgs(node));
      card.querySelector(".node-latency").textContent = latencyText(ms);
    } catch (e) {
      console.error("refresh:", e);
    }
  });
}
