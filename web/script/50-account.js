// ---- Account ----

function openAuth(mode = "login") {
  state.authMode = mode;
  syncAuthMode();
  $("auth-overlay").classList.remove("hidden");
}

function syncAuthMode() {
  const register = state.authMode === "register";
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
  const register = state.authMode === "register";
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
    state.customSubUrl = rec.subscribe_url;
    writeStore("subUrl", rec.subscribe_url);
    // Kept apart, so that clearing a custom address comes back to it.
    writeStore("nbSubUrl", rec.subscribe_url);
    writeStore("nbEmail", rec.email);
    $("auth-overlay").classList.add("hidden");
    syncAuthEntry();
    syncLogoutBtn();
    showNotice("账号已登录，订阅已自动配置");
    loadNodes().then(refreshMember);
  } catch (e) {
    showFailure(register ? "注册失败：" : "登录失败：", e);
  } finally {
    btn.disabled = false;
    syncAuthMode();
  }
}

function signOut() {
  removeStore("nbEmail");
  removeStore("subUrl");
  removeStore("nbSubUrl");
  state.customSubUrl = "";
  $("auth-overlay").classList.add("hidden");
  syncAuthEntry();
  syncLogoutBtn();
  loadNodes();
  refreshMember();
  showNotice("已退出登录");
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
