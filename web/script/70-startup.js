// ---- Start-up ----

function installHandlers() {
  document.querySelectorAll("[data-view]").forEach((el) => {
    el.addEventListener("click", () => switchView(el.dataset.view));
  });
  $("btn-connect").addEventListener("click", () => {
    // A second click while the stop is pending is no request to connect.
    if (state.disconnecting) return;
    if (state.connected) doDisconnect();
    else doConnect();
  });
  $("node-current").addEventListener("click", () => switchView("nodes"));
  $("node-card").addEventListener("click", () => switchView("nodes"));
  $("node-refresh").addEventListener("click", refreshLatencies);
  $("node-update").addEventListener("click", updateSubscription);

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
    state.authMode = "login";
    syncAuthMode();
  });
  $("tab-register").addEventListener("click", () => {
    state.authMode = "register";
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

  $("sw-autostart").addEventListener("click", () => flipSwitch("sw-autostart", "set_autostart"));
  $("sw-tun").addEventListener("click", toggleTun);
  $("sw-auto-switch").addEventListener("click", () => flipSwitch("sw-auto-switch", "set_auto_switch"));
  document.querySelectorAll(".switch").forEach((sw) => {
    if (sw.id !== "sw-autostart" && sw.id !== "sw-tun" && sw.id !== "sw-auto-switch") {
      sw.addEventListener("click", () => sw.classList.toggle("on"));
    }
  });
  $("menu-suburl").addEventListener("click", editSubUrl);
  $("suburl-save").addEventListener("click", () => saveSubUrl(false));
  $("suburl-force").addEventListener("click", () => saveSubUrl(true));
  $("suburl-close").addEventListener("click", () => $("suburl-overlay").classList.add("hidden"));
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
  syncSwitch("sw-autostart", "get_autostart", (v) => v === true);
  syncSwitch("sw-tun", "get_tun_mode", (v) => v === true);
  syncSwitch("sw-auto-switch", "get_auto_switch", (v) => v !== false);
  refreshMember();
  checkUpdate();
}

start();
