// ---- Settings that pick one of a few values: the chooser, the proxy mode ----

// One chooser for every such row: a list of the row's values, the current one marked; a choice
// closes it and goes to `onPick`.
function openPicker(title, options, current, onPick) {
  $("picker-title").textContent = title;
  const list = $("picker-options");
  list.replaceChildren();
  for (const option of options) {
    const btn = document.createElement("button");
    btn.type = "button";
    btn.className = "picker-option";
    btn.dataset.value = option.value;
    btn.textContent = option.label;
    if (option.value === current) btn.classList.add("chosen");
    btn.addEventListener("click", () => {
      closePicker();
      onPick(option.value);
    });
    list.appendChild(btn);
  }
  $("picker-overlay").classList.remove("hidden");
  const chosen = list.querySelector(".chosen") || list.firstChild;
  if (chosen) chosen.focus();
}

function closePicker() {
  $("picker-overlay").classList.add("hidden");
}

const PROXY_MODES = [
  { value: "smart", label: "智能分流" },
  { value: "global", label: "全局" },
];

function showProxyMode(mode) {
  const known = PROXY_MODES.find((m) => m.value === mode);
  if (!known) return;
  state.proxyMode = mode;
  $("mode-value").textContent = known.label + " ▾";
}

// The tray can change the mode too: the row asks again whenever the window comes back.
async function syncProxyMode() {
  try {
    showProxyMode(await invoke("get_proxy_mode", {}));
  } catch (e) {
    /* keep the row as it is */
  }
}

// While connected the client makes the connection again on the same node with the new routing;
// the answer comes once that is done.
async function chooseProxyMode(mode) {
  if (mode === state.proxyMode) return;
  const label = PROXY_MODES.find((m) => m.value === mode).label;
  if (state.connected) showError("正在切换到" + label + "模式…");
  try {
    await invoke("set_proxy_mode", { mode });
    showProxyMode(mode);
    showError("代理模式：" + label);
  } catch (e) {
    showError("设置失败: " + errText(e));
    // The mode may be kept though the new connection failed: show what the client holds.
    await syncProxyMode();
    if (state.connected) pollStatus();
  }
}

function openProxyModePicker() {
  openPicker("代理模式", PROXY_MODES, state.proxyMode, chooseProxyMode);
}

// ---- Appearance: light, dark or the desktop's choice ----

const THEMES = [
  { value: "light", label: "浅色" },
  { value: "dark", label: "深色" },
  { value: "system", label: "跟随系统" },
];

function chosenTheme() {
  const stored = readStore("nbTheme");
  return THEMES.some((t) => t.value === stored) ? stored : "light";
}

// What the desktop asks for: the client reads the system's own setting; where it cannot, the
// webview's view of it.
async function systemTheme() {
  try {
    const answer = await invoke("get_system_theme", {});
    if (answer === "dark" || answer === "light") return answer;
  } catch (e) {
    /* below */
  }
  return window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

async function applyTheme() {
  const choice = chosenTheme();
  $("theme-value").textContent = THEMES.find((t) => t.value === choice).label + " ▾";
  const look = choice === "system" ? await systemTheme() : choice;
  // A choice made while the system was asked wins over the answer.
  if (chosenTheme() !== choice) return;
  document.documentElement.dataset.theme = look;
}

function chooseTheme(value) {
  writeStore("nbTheme", value);
  applyTheme();
}

function openThemePicker() {
  openPicker("外观", THEMES, chosenTheme(), chooseTheme);
}

// The desktop may have changed its mind while the window was away.
function followSystemAgain() {
  if (chosenTheme() === "system") applyTheme();
}

function installControls() {
  $("menu-theme").addEventListener("click", openThemePicker);
  applyTheme();
  if (window.matchMedia) {
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", followSystemAgain);
  }
  $("menu-mode").addEventListener("click", openProxyModePicker);
  $("picker-close").addEventListener("click", closePicker);
  for (const id of ["copy-http", "copy-socks"]) $(id).addEventListener("click", () => copyAddress($(id)));
  if (typeof ResizeObserver === "function") new ResizeObserver(fitLocalProxy).observe($("menu-local-proxy"));
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) return;
    syncProxyMode();
    followSystemAgain();
    syncConnection();
  });
  window.addEventListener("focus", () => {
    syncProxyMode();
    followSystemAgain();
    syncConnection();
  });
}

// ---- The local proxy's two listeners, each copied on a click ----

// The system's clipboard API where the page may use it, else the older copy command.
async function copyText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
      /* refused: try the copy command */
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.className = "copy-source";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch (e) {
    copied = false;
  }
  area.remove();
  return copied;
}

// One line when it fits the row, else one listener per line; looked at again whenever the row's
// size changes (also when the settings view first shows it).
function fitLocalProxy() {
  const value = document.querySelector(".local-proxy");
  // Stacking changes the row's height only: a width seen before needs no new look.
  const width = $("menu-local-proxy").clientWidth;
  if (width === state.localProxyWidth) return;
  state.localProxyWidth = width;
  value.classList.remove("stacked");
  if (value.scrollWidth > value.clientWidth) value.classList.add("stacked");
}

async function copyAddress(btn) {
  const address = btn.dataset.address;
  const kind = btn.id === "copy-http" ? "HTTP" : "SOCKS5";
  if (await copyText(address)) showError("已复制 " + kind + " 代理地址 " + address);
  else showError("复制失败，请手动输入 " + address);
}

// ---- A connection the tray made or ended while the window was away ----

async function syncConnection() {
  if (state.disconnecting || $("btn-connect").disabled) return;
  let current;
  try {
    current = await invoke("get_current_node", {});
  } catch (e) {
    return;
  }
  if (current && typeof current === "object" && !state.connected) {
    followNode(findNodeById(state.shownNodes, current.id) || current);
    state.connected = true;
    updateConnectedUI();
    startPolling();
    startNotices();
  } else if (!current && state.connected) {
    pollStatus();
  }
  showNotices();
}
