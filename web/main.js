"use strict";

// The service origin for the shop link. The build replaces this literal with
// the configured NIMBREL_SERVICE_ORIGIN when it embeds the page; the literal is
// the build's own default, so an unreplaced page still agrees with the backend.
const SERVICE_ORIGIN = "https://nimbrel.invalid";

const FALLBACK_VERSION = "v0.1.0";
const NO_BRIDGE_TEXT = "脚本接口未注入";

let connected = false;
let currentNode = null;
let statusTimer = null;
let customSubUrl = readStore("subUrl") || "";
let authMode = "login";
let aboutClicks = 0;

const $ = (id) => document.getElementById(id);

// Storage can be unavailable (private modes, blocked origins); the page still works.
function readStore(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function writeStore(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    console.error(e);
  }
}

function removeStore(key) {
  try {
    localStorage.removeItem(key);
  } catch (e) {
    console.error(e);
  }
}

function bridgeFunction() {
  try {
    if (window.nimbrel && typeof window.nimbrel.invoke === "function") {
      return window.nimbrel.invoke.bind(window.nimbrel);
    }
    const internal = window.__nimbrel_internal__;
    if (internal && typeof internal.invoke === "function") {
      return internal.invoke.bind(internal);
    }
  } catch (e) {
    return null;
  }
  return null;
}

function invoke(cmd, args) {
  try {
    const call = bridgeFunction();
    if (call) {
      return Promise.resolve(call(cmd, args || {}));
    }
  } catch (e) {
    return Promise.reject(NO_BRIDGE_TEXT);
  }
  return Promise.reject(NO_BRIDGE_TEXT);
}

function errText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

function showError(message) {
  const old = $("error-banner");
  if (old) old.remove();
  const banner = document.createElement("div");
  banner.id = "error-banner";
  banner.textContent = "⚠ " + message;
  document.body.appendChild(banner);
  // Each banner removes only itself, so a replacement keeps its own full time.
  setTimeout(() => {
    banner.style.opacity = "0";
    setTimeout(() => banner.remove(), 500);
  }, 5000);
}

function switchView(name) {
  document.querySelectorAll(".view").forEach((v) => v.classList.remove("active"));
  const view = $("view-" + name);
  if (view) view.classList.add("active");
  document.querySelectorAll(".nav-item").forEach((b) => {
    b.classList.toggle("active", b.dataset.view === name);
  });
  if (name === "member") refreshMember();
}

// ---- Dashboard: connect, disconnect, status ----

// The card's latency comes along so that the sample "62 ms" never stands beside a real node.
function showCurrentNode(node, latency) {
  const card = $("node-card");
  card.querySelector(".node-flag").textContent = node.flag;
  $("node-card-name").textContent = node.name;
  $("node-card-latency").textContent = latency;
}

async function doConnect() {
  if (currentNode === null) {
    await loadNodes();
    if (currentNode === null) {
      showError("节点加载失败，请检查网络后重试");
      return;
    }
  }
  const btn = $("btn-connect");
  btn.disabled = true;
  btn.classList.add("connecting");
  $("connect-label").textContent = "连接中…";
  try {
    await invoke("connect", { node: currentNode });
    connected = true;
    updateConnectedUI();
    stopPolling();
    statusTimer = setInterval(pollStatus, 1000);
  } catch (e) {
    showError("连接失败: " + errText(e));
    $("connect-label").textContent = "未连接";
    // A failed reconnect (node change, TUN switch) still shows the old
    // connection's green look; bring it back in line with the truth.
    if (btn.classList.contains("connected")) updateConnectedUI();
  } finally {
    btn.disabled = false;
    btn.classList.remove("connecting");
  }
}

function stopPolling() {
  if (statusTimer !== null) {
    clearInterval(statusTimer);
    statusTimer = null;
  }
}

async function doDisconnect(updateUi = true) {
  const pending = invoke("disconnect", {});
  connected = false;
  stopPolling();
  try {
    await pending;
  } catch (e) {
    console.error("disconnect:", e);
  }
  if (updateUi) updateConnectedUI();
}

// A tick that finds the previous poll unanswered is skipped: polls never pile up in the backend.
let statusInFlight = false;

async function pollStatus() {
  if (statusInFlight) return;
  statusInFlight = true;
  let st;
  try {
    st = await invoke("status", {});
  } catch (e) {
    return;
  } finally {
    statusInFlight = false;
  }
  if (!st) return;
  if (!st.connected) {
    if (connected) {
      connected = false;
      stopPolling();
      updateConnectedUI();
    }
    return;
  }
  // An answer that arrives after a disconnect must not refill the cleared panel.
  if (!connected) return;
  $("speed-down").textContent = Number(st.down_speed).toFixed(1);
  $("speed-up").textContent = Number(st.up_speed).toFixed(1);
  $("latency").textContent = "延迟 " + st.latency_ms + " ms";
  $("total-traffic").textContent = "总流量 " + Number(st.total_mb).toFixed(1) + " MB";
  if (st.latency_ms > 0) {
    $("node-card-latency").textContent = st.latency_ms + " ms";
  }
}

function updateConnectedUI() {
  $("btn-connect").classList.toggle("connected", connected);
  document.querySelector(".connect-zone").classList.toggle("connected", connected);
  $("connect-label").textContent = connected ? "已连接" : "未连接";
  if (connected) {
    $("node-current").classList.add("hidden");
    $("node-card").classList.remove("hidden");
  } else {
    $("node-current").classList.remove("hidden");
    $("node-card").classList.add("hidden");
    $("speed-down").textContent = "0.0";
    $("speed-up").textContent = "0.0";
    $("latency").textContent = "延迟 --";
    $("total-traffic").textContent = "总流量 0.0 MB";
  }
}

// The connect button's pulse is the page's only continuous drawing. It rests while the window is
// hidden or minimised, or after it has been without focus for a while, and resumes at once when
// the window is shown or focused again.
const PULSE_REST_AFTER_BLUR_MS = 10000;
let pulseRestTimer = null;

function syncPulse() {
  clearTimeout(pulseRestTimer);
  pulseRestTimer = null;
  const root = document.documentElement;
  if (document.hidden) {
    root.classList.add("pulse-resting");
    return;
  }
  root.classList.remove("pulse-resting");
  if (!document.hasFocus()) {
    pulseRestTimer = setTimeout(() => root.classList.add("pulse-resting"), PULSE_REST_AFTER_BLUR_MS);
  }
}

function watchAttention() {
  document.addEventListener("visibilitychange", syncPulse);
  window.addEventListener("focus", syncPulse);
  window.addEventListener("blur", syncPulse);
  syncPulse();
}

// ---- Node list ----

function latencyText(ms) {
  return ms > 0 ? ms + " ms" : "超时";
}

function subUrlArg() {
  return { url: customSubUrl ? customSubUrl : null };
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
    currentNode = nodes[best];
    cards[best].classList.add("selected");
    showCurrentNode(currentNode, latencyText(results[best]));
  } catch (e) {
    console.error("loadNodes:", e);
    showError("订阅加载失败: " + errText(e));
  }
}

async function selectNode(card, node) {
  document.querySelectorAll(".node-card").forEach((c) => c.classList.remove("selected"));
  card.classList.add("selected");
  currentNode = node;
  showCurrentNode(node, card.querySelector(".node-latency").textContent);
  if (connected) {
    await doDisconnect(false);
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

// ---- Account ----

function openAuth(mode = "login") {
  authMode = mode;
  syncAuthMode();
  $("auth-overlay").classList.remove("hidden");
}

function syncAuthMode() {
  const register = authMode === "register";
  $("auth-title").textContent = register ? "注册Nimbrel账号" : "登录Nimbrel账号";
  $("tab-login").classList.toggle("inactive", register);
  $("tab-register").classList.toggle("inactive", !register);
  $("auth-password2").classList.toggle("hidden", !register);
  $("auth-submit").textContent = register ? "注册" : "登录";
}

// The address gets its own span so that a long one is cut, not the words around it.
function syncAuthEntry() {
  const entry = $("auth-entry");
  const email = readStore("nbEmail");
  if (!email) {
    entry.textContent = "登录 / 注册Nimbrel账号";
    entry.removeAttribute("title");
    return;
  }
  const part = (text) => {
    const span = document.createElement("span");
    span.textContent = text;
    return span;
  };
  const address = part(email);
  address.className = "auth-email";
  entry.replaceChildren(part("账号："), address, part("（点击可切换/退出）"));
  entry.title = email;
}

function syncLogoutBtn() {
  $("auth-logout").classList.toggle("hidden", !readStore("nbEmail"));
}

async function submitAuth() {
  const email = $("auth-email").value.trim();
  const password = $("auth-password").value;
  if (!email || !password) {
    showError("请填写邮箱和密码");
    return;
  }
  const register = authMode === "register";
  if (register) {
    if (password.length < 8) {
      showError("密码至少 8 位");
      return;
    }
    if (password !== $("auth-password2").value) {
      showError("两次密码不一致");
      return;
    }
  }
  const btn = $("auth-submit");
  btn.disabled = true;
  btn.textContent = "请稍候…";
  try {
    const rec = await invoke(register ? "nb_register" : "nb_login", { email, password });
    customSubUrl = rec.subscribe_url;
    writeStore("subUrl", rec.subscribe_url);
    writeStore("nbEmail", rec.email);
    $("auth-overlay").classList.add("hidden");
    syncAuthEntry();
    syncLogoutBtn();
    showError("账号已登录，订阅已自动配置");
    loadNodes().then(refreshMember);
  } catch (e) {
    showError((register ? "注册失败：" : "登录失败：") + errText(e));
  } finally {
    btn.disabled = false;
    syncAuthMode();
  }
}

function signOut() {
  removeStore("nbEmail");
  removeStore("subUrl");
  customSubUrl = "";
  $("auth-overlay").classList.add("hidden");
  syncAuthEntry();
  syncLogoutBtn();
  loadNodes();
  refreshMember();
  showError("已退出登录");
}

// ---- Member ----

function fmtBytes(b) {
  if (!b) return "0 MB";
  const mb = b / 1024 / 1024;
  if (mb >= 1024) return (mb / 1024).toFixed(2) + " GB";
  return Math.round(mb) + " MB";
}

function fmtDate(ts) {
  if (!ts) return "--";
  const d = new Date(ts * 1000);
  const pad = (n) => String(n).padStart(2, "0");
  return String(d.getFullYear()).padStart(4, "0") + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate());
}

async function refreshMember() {
  let info;
  try {
    info = await invoke("user_info", subUrlArg());
  } catch (e) {
    return;
  }
  if (!info) return;
  const used = (info.upload || 0) + (info.download || 0);
  $("member-expire").textContent = "到期时间 " + fmtDate(info.expire);
  $("usage-text").textContent = fmtBytes(used) + " / " + fmtBytes(info.total);
  const pct = info.total > 0 ? Math.min(100, (used / info.total) * 100) : 0;
  $("usage-fill").style.width = pct.toFixed(1) + "%";
}

// ---- Settings ----

async function syncAutostart() {
  try {
    $("sw-autostart").classList.toggle("on", (await invoke("get_autostart", {})) === true);
  } catch (e) {
    /* keep the switch as it is */
  }
}

async function syncTun() {
  try {
    $("sw-tun").classList.toggle("on", (await invoke("get_tun_mode", {})) === true);
  } catch (e) {
    /* keep the switch as it is */
  }
}

async function toggleAutostart() {
  const sw = $("sw-autostart");
  const want = !sw.classList.contains("on");
  try {
    await invoke("set_autostart", { enabled: want });
    sw.classList.toggle("on", want);
  } catch (e) {
    showError("设置失败: " + errText(e));
  }
}

async function toggleTun() {
  const sw = $("sw-tun");
  const want = !sw.classList.contains("on");
  try {
    await invoke("set_tun_mode", { enabled: want });
  } catch (e) {
    showError("设置失败: " + errText(e));
    return;
  }
  sw.classList.toggle("on", want);
  if (connected) await doDisconnect(false);
  showError(want ? "TUN 模式开启，正在连接…" : "已切换系统代理模式，正在连接…");
  await doConnect();
}

function editSubUrl() {
  const text = window.prompt("请输入你的订阅地址（留空恢复默认）：", customSubUrl);
  if (text === null) return;
  customSubUrl = text.trim();
  if (customSubUrl) writeStore("subUrl", customSubUrl);
  else removeStore("subUrl");
  loadNodes();
  refreshMember();
}

function openLog() {
  const content = $("log-content");
  content.textContent = "加载中…";
  $("log-overlay").classList.remove("hidden");
  invoke("read_log", {}).then(
    (text) => {
      content.textContent = text == null ? "" : String(text);
    },
    (e) => {
      content.textContent = "读取失败: " + errText(e);
    }
  );
}

async function clearLog() {
  try {
    await invoke("clear_log", {});
  } catch (e) {
    console.error("clear_log:", e);
  }
  $("log-content").textContent = "（日志已清空）";
}

async function versionText() {
  try {
    const v = await invoke("get_version", {});
    return typeof v === "string" ? v : "";
  } catch (e) {
    return "";
  }
}

async function aboutClicked() {
  aboutClicks += 1;
  if (aboutClicks < 5) return;
  aboutClicks = 0;
  $("dev-zone").classList.toggle("hidden");
  const version = await versionText();
  $("about-version").textContent = version || FALLBACK_VERSION;
  const url = customSubUrl || "默认（官方订阅）";
  $("dev-suburl-text").textContent = url.length > 24 ? url.slice(0, 24) + "…" : url;
  showError(version.includes("开发者版") ? "开发者模式已开启（开发者版）" : "开发者模式已开启");
}

function resetLocal() {
  try {
    localStorage.clear();
  } catch (e) {
    console.error(e);
  }
  customSubUrl = "";
  showError("本地设置已清空，即将重载");
  setTimeout(() => location.reload(), 800);
}

async function checkUpdate() {
  let rec;
  try {
    rec = await invoke("check_update", {});
  } catch (e) {
    return;
  }
  if (!rec || rec.has_update !== true) return;
  const banner = document.createElement("div");
  banner.id = "update-banner";
  banner.textContent = "发现新版本 " + rec.latest + "（当前 " + rec.current + "），点击前往下载";
  banner.addEventListener("click", () => {
    invoke("open_site", { url: rec.url }).catch((e) => console.error("open_site:", e));
  });
  // First in the body, so a message banner of the same stacking order covers it.
  document.body.prepend(banner);
}

// ---- Start-up ----

function installHandlers() {
  document.querySelectorAll("[data-view]").forEach((el) => {
    el.addEventListener("click", () => switchView(el.dataset.view));
  });
  $("btn-connect").addEventListener("click", () => {
    if (connected) doDisconnect();
    else doConnect();
  });
  $("node-current").addEventListener("click", () => switchView("nodes"));
  $("node-card").addEventListener("click", () => switchView("nodes"));
  $("node-refresh").addEventListener("click", refreshLatencies);

  const entry = document.createElement("div");
  entry.id = "auth-entry";
  entry.className = "auth-entry";
  entry.addEventListener("click", () => openAuth());
  document.querySelector(".connect-zone").appendChild(entry);

  const logout = document.createElement("button");
  logout.id = "auth-logout";
  logout.className = "auth-logout";
  logout.type = "button";
  logout.textContent = "退出登录";
  logout.addEventListener("click", signOut);
  $("auth-submit").after(logout);

  $("tab-login").addEventListener("click", () => {
    authMode = "login";
    syncAuthMode();
  });
  $("tab-register").addEventListener("click", () => {
    authMode = "register";
    syncAuthMode();
  });
  $("auth-close").addEventListener("click", () => $("auth-overlay").classList.add("hidden"));
  $("auth-submit").addEventListener("click", submitAuth);
  syncAuthMode();
  syncAuthEntry();
  syncLogoutBtn();

  $("btn-buy").addEventListener("click", () => {
    invoke("open_site", { url: SERVICE_ORIGIN + "/shop/" }).catch((e) => console.error("open_site:", e));
  });

  $("sw-autostart").addEventListener("click", toggleAutostart);
  $("sw-tun").addEventListener("click", toggleTun);
  document.querySelectorAll(".switch").forEach((sw) => {
    if (sw.id !== "sw-autostart" && sw.id !== "sw-tun") {
      sw.addEventListener("click", () => sw.classList.toggle("on"));
    }
  });
  $("menu-suburl").addEventListener("click", editSubUrl);
  $("menu-log").addEventListener("click", openLog);
  $("log-clear").addEventListener("click", clearLog);
  $("log-close").addEventListener("click", () => $("log-overlay").classList.add("hidden"));
  $("menu-about").addEventListener("click", aboutClicked);
  $("dev-reset").addEventListener("click", resetLocal);
}

function start() {
  installHandlers();
  watchAttention();
  invoke("get_version", {}).then(
    (v) => {
      if (typeof v === "string" && v) $("about-version").textContent = v;
    },
    () => {}
  );
  if (!bridgeFunction()) {
    showError(NO_BRIDGE_TEXT + "：请在外壳配置中开启全局脚本接口（window.nimbrel）后重新启动");
    return;
  }
  loadNodes();
  syncAutostart();
  syncTun();
  refreshMember();
  checkUpdate();
}

start();
