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
