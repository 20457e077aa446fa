// ---- Dashboard: connect, disconnect, status ----

// The card is empty until a node is chosen; its latency (ms, undefined before the probe's
// answer) comes along with the node. The chooser shows the same node while disconnected, so the
// user knows what the button will use.
function showCurrentNode(node, ms) {
  const card = $("node-card");
  card.querySelector(".node-flag").textContent = node.flag;
  $("node-card-name").textContent = node.name;
  showLatency($("node-card-latency"), ms);
  showChooser(node, ms);
}

function showLatency(el, ms) {
  const measured = typeof ms === "number";
  el.textContent = measured ? latencyText(ms) : "--";
  paintLatency(el, measured ? ms : null);
}

function showChooser(node, ms) {
  const part = (cls, text) => {
    const span = document.createElement("span");
    span.className = cls;
    span.textContent = text;
    return span;
  };
  const latency = part("chooser-latency", "");
  showLatency(latency, ms);
  $("node-current").replaceChildren(
    part("chooser-flag", node.flag),
    part("chooser-name", node.name),
    latency,
    part("chooser-caret", "▾")
  );
}

async function doConnect() {
  const btn = $("btn-connect");
  // The click shows at once, also while the node to use is still being found.
  btn.disabled = true;
  btn.classList.add("connecting");
  $("connect-label").textContent = "连接中…";
  if (state.currentNode === null) await bestNodeSoFar();
  if (state.currentNode === null && !state.round) await loadNodes();
  if (state.currentNode === null) {
    showError("节点加载失败，请检查网络后重试");
    $("connect-label").textContent = "未连接";
    btn.disabled = false;
    btn.classList.remove("connecting");
    return;
  }
  startNotices();
  try {
    const moved = await invoke("connect", {
      node: state.currentNode,
      picked_automatically: state.pickedAutomatically,
    });
    // The node failed its tunnel check and the next fastest one connected instead.
    if (moved && typeof moved === "object") followNode(moved);
    state.connected = true;
    updateConnectedUI();
    startPolling();
  } catch (e) {
    showFailure("连接失败: ", e, true);
    $("connect-label").textContent = "未连接";
    // A failed reconnect (node change, TUN switch) still shows the old
    // connection's green look; bring it back in line with the truth.
    if (btn.classList.contains("connected")) updateConnectedUI();
  } finally {
    btn.disabled = false;
    btn.classList.remove("connecting");
    if (!state.connected) stopNotices();
    showNotices();
  }
}

async function showNotices() {
  let notices;
  try {
    notices = await invoke("take_notices", {});
  } catch (e) {
    return;
  }
  if (Array.isArray(notices)) notices.forEach((text) => showError(String(text)));
}

function startNotices() {
  if (state.noticeTimer === null) state.noticeTimer = setInterval(showNotices, 1000);
}

function stopNotices() {
  if (state.noticeTimer !== null) {
    clearInterval(state.noticeTimer);
    state.noticeTimer = null;
  }
}

function startPolling() {
  stopPolling();
  state.statusTimer = setInterval(pollStatus, 1000);
}

function stopPolling() {
  if (state.statusTimer !== null) {
    clearInterval(state.statusTimer);
    state.statusTimer = null;
  }
}

// False when the core would not stop: it still carries the traffic, so the page stays
// connected and says why.
async function doDisconnect(updateUi = true) {
  state.disconnecting = true;
  const pending = invoke("disconnect", {});
  state.connected = false;
  stopPolling();
  stopNotices();
  try {
    await pending;
  } catch (e) {
    showError(errText(e));
    state.connected = true;
    updateConnectedUI();
    startPolling();
    startNotices();
    return false;
  } finally {
    state.disconnecting = false;
  }
  if (updateUi) updateConnectedUI();
  return true;
}

async function pollStatus() {
  if (state.statusInFlight) return;
  state.statusInFlight = true;
  let st;
  try {
    st = await invoke("status", {});
  } catch (e) {
    return;
  } finally {
    state.statusInFlight = false;
  }
  if (!st) return;
  if (!st.connected) {
    if (state.connected) {
      state.connected = false;
      stopPolling();
      stopNotices();
      updateConnectedUI();
    }
    return;
  }
  // An answer that arrives after a disconnect must not refill the cleared panel.
  if (!state.connected) return;
  // The client left a dead node for another by itself.
  const moved = movedToNode(st);
  if (moved) followNode(moved);
  $("speed-down").textContent = Number(st.down_speed).toFixed(1);
  $("speed-up").textContent = Number(st.up_speed).toFixed(1);
  $("total-traffic").textContent = "总流量 " + Number(st.total_mb).toFixed(1) + " MB";
  showPolledLatency(st);
  showSwitching(st.switching === true);
}

// A figure of 0 is a check that got no answer only when the client says so; else nothing has
// been measured yet and the last figure stays.
function showPolledLatency(st) {
  const failed = st.no_answer === true;
  const ms = st.latency_ms > 0 ? st.latency_ms : failed ? 0 : null;
  const panel = $("latency");
  panel.textContent = "延迟 " + (ms === null ? "--" : latencyText(ms));
  paintLatency(panel, ms);
  if (ms === null) return;
  showLatency($("node-card-latency"), ms);
  const card = cardOfNode(state.currentNode);
  if (card) setCardLatency(card, ms);
}

// The client is leaving a node that stopped answering: say so until it is on another.
function showSwitching(switching) {
  document.querySelector(".connect-zone").classList.toggle("switching", switching);
  $("node-card").querySelector(".node-sub").textContent = switching ? "切换中…" : "已连接";
  $("connect-label").textContent = switching ? "切换中…" : "已连接";
}

// The node the status names when it is not the current one: by its id where the status carries
// one (names repeat in real lists), else by its name.
function movedToNode(st) {
  const current = state.currentNode;
  if (!current) return null;
  if (st.node_id && current.id !== undefined) {
    return st.node_id === current.id ? null : findNodeById(state.shownNodes, st.node_id);
  }
  if (!st.node_name || st.node_name === current.name) return null;
  return findNodeByName(state.shownNodes, st.node_name);
}

function updateConnectedUI() {
  $("btn-connect").classList.toggle("connected", state.connected);
  document.querySelector(".connect-zone").classList.toggle("connected", state.connected);
  $("connect-label").textContent = state.connected ? "已连接" : "未连接";
  document.querySelector(".connect-zone").classList.remove("switching");
  $("node-card").querySelector(".node-sub").textContent = "已连接";
  if (state.connected) {
    $("node-current").classList.add("hidden");
    $("node-card").classList.remove("hidden");
  } else {
    $("node-current").classList.remove("hidden");
    $("node-card").classList.add("hidden");
    $("speed-down").textContent = "0.0";
    $("speed-up").textContent = "0.0";
    $("latency").textContent = "延迟 --";
    paintLatency($("latency"), null);
    $("total-traffic").textContent = "总流量 0.0 MB";
  }
}

// The connect button's pulse is the page's only continuous drawing. It rests while the window is
// hidden or minimised, or after it has been without focus for a while, and resumes at once when
// the window is shown or focused again.
const PULSE_REST_AFTER_BLUR_MS = 10000;

function syncPulse() {
  clearTimeout(state.pulseRestTimer);
  state.pulseRestTimer = null;
  const root = document.documentElement;
  if (document.hidden) {
    root.classList.add("pulse-resting");
    return;
  }
  root.classList.remove("pulse-resting");
  if (!document.hasFocus()) {
    state.pulseRestTimer = setTimeout(() => root.classList.add("pulse-resting"), PULSE_REST_AFTER_BLUR_MS);
  }
}

function watchAttention() {
  document.addEventListener("visibilitychange", syncPulse);
  window.addEventListener("focus", syncPulse);
  window.addEventListener("blur", syncPulse);
  syncPulse();
}
