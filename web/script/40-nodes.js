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

async function loadNodes() {
  try {
    const nodes = await invoke("fetch_nodes_cmd", subUrlArg());
    if (!Array.isArray(nodes) || nodes.length === 0) return;
    const list = $("node-list");
    list.replaceChildren();
    const cards = nodes.map((n) => {
      const card = buildNodeCard(n);
      list.appendChild(card);
      return card;
    });
    const results = await Promise.all(
      nodes.map((n) => invoke("ping_node", { server: n.server, port: n.port }))
    );
    let best = -1;
    results.forEach((ms, i) => {
      cards[i].querySelector(".node-latency").textContent = latencyText(ms);
      // Strictly smaller keeps the earlier node on ties.
      if (ms > 0 && (best < 0 || ms < results[best])) best = i;
    });
    if (best < 0) best = 0;
    state.currentNode = nodes[best];
    cards[best].classList.add("selected");
    showCurrentNode(state.currentNode, latencyText(results[best]));
  } catch (e) {
    console.error("loadNodes:", e);
    showError("订阅加载失败: " + errText(e));
  }
}

async function selectNode(card, node) {
  document.querySelectorAll(".node-card").forEach((c) => c.classList.remove("selected"));
  card.classList.add("selected");
  state.currentNode = node;
  showCurrentNode(node, card.querySelector(".node-latency").textContent);
  if (state.connected) {
    // No new core while the old one lives.
    if (!(await doDisconnect(false))) return;
    await doConnect();
  }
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
