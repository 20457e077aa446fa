// ---- Settings ----

// A switch shows what the client says; `isOn` reads its answer (the auto switch is on unless the
// client says false).
async function syncSwitch(id, command, isOn) {
  try {
    $(id).classList.toggle("on", isOn(await invoke(command, {})));
  } catch (e) {
    /* keep the switch as it is */
  }
}

// A switch the client keeps flips only when the client agrees.
async function flipSwitch(id, command) {
  const sw = $(id);
  const want = !sw.classList.contains("on");
  try {
    await invoke(command, { enabled: want });
    sw.classList.toggle("on", want);
  } catch (e) {
    showFailure("设置失败: ", e);
  }
}

async function toggleTun() {
  const sw = $("sw-tun");
  const want = !sw.classList.contains("on");
  try {
    await invoke("set_tun_mode", { enabled: want });
  } catch (e) {
    showFailure("设置失败: ", e);
    return;
  }
  sw.classList.toggle("on", want);
  if (state.connected && !(await doDisconnect(false))) return;
  showNotice(want ? "TUN 模式开启，正在连接…" : "已切换系统代理模式，正在连接…");
  await doConnect();
}

// The address dialog of the page's own: the current address with its token masked, and a new
// one tried before it is kept.
function editSubUrl() {
  $("suburl-current").textContent = "当前：" + currentSubUrlText();
  $("suburl-input").value = "";
  $("suburl-input").placeholder = readStore("nbEmail") ? "粘贴订阅地址（留空使用账号的订阅）" : "粘贴订阅地址（留空恢复默认）";
  showSubUrlStatus("", false);
  $("suburl-overlay").classList.remove("hidden");
  $("suburl-input").focus();
}

function currentSubUrlText() {
  if (!state.customSubUrl) return "默认订阅";
  const own = state.customSubUrl === readStore("nbSubUrl") ? "（账号订阅）" : "";
  return maskSubUrl(state.customSubUrl) + own;
}

// An address carries its token in the path or the query: the host stays readable, the token not.
function maskSubUrl(url) {
  const hide = (text) => (text.length > 4 ? text.slice(0, 4) + "••••" : "••••");
  try {
    const u = new URL(url);
    const parts = u.pathname.split("/");
    const last = parts.length - 1;
    if (parts[last]) parts[last] = hide(parts[last]);
    const query = [...u.searchParams.keys()].map((k) => k + "=••••").join("&");
    return u.protocol + "//" + u.host + parts.join("/") + (query ? "?" + query : "");
  } catch (e) {
    return hide(url);
  }
}

function showSubUrlStatus(text, offerAnyway) {
  $("suburl-status").textContent = text;
  $("suburl-status").classList.toggle("hidden", !text);
  $("suburl-force").classList.toggle("hidden", !offerAnyway);
}

// Saved only when the address gives nodes, or when the user keeps it anyway.
async function saveSubUrl(anyway) {
  const text = $("suburl-input").value.trim();
  if (text && !anyway) {
    const save = $("suburl-save");
    save.disabled = true;
    showSubUrlStatus("正在测试这个地址…", false);
    const failure = await subUrlFailure(text);
    save.disabled = false;
    if (failure) {
      showSubUrlStatus("这个地址没有给出节点：" + failure, true);
      return;
    }
  }
  $("suburl-overlay").classList.add("hidden");
  applySubUrl(text);
}

async function subUrlFailure(url) {
  try {
    const nodes = await invoke("fetch_nodes_cmd", { url });
    return Array.isArray(nodes) && nodes.length > 0 ? "" : "订阅里没有节点";
  } catch (e) {
    return plainFailure(errText(e));
  }
}

// An empty address goes back to the account's subscription when signed in, else the default.
function applySubUrl(text) {
  const account = readStore("nbEmail") ? readStore("nbSubUrl") || "" : "";
  state.customSubUrl = text || account;
  if (state.customSubUrl) writeStore("subUrl", state.customSubUrl);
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
  state.aboutClicks += 1;
  if (state.aboutClicks < 5) return;
  state.aboutClicks = 0;
  $("dev-zone").classList.toggle("hidden");
  const version = await versionText();
  $("about-version").textContent = version || FALLBACK_VERSION;
  const url = state.customSubUrl || "默认（官方订阅）";
  $("dev-suburl-text").textContent = url.length > 24 ? url.slice(0, 24) + "…" : url;
  showNotice(version.includes("开发者版") ? "开发者模式已开启（开发者版）" : "开发者模式已开启");
}

function resetLocal() {
  try {
    localStorage.clear();
  } catch (e) {
    console.error(e);
  }
  state.customSubUrl = "";
  showNotice("本地设置已清空，即将重载");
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
