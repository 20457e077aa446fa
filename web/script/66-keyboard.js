// ---- Keyboard: every control reachable with Tab and worked with Enter or Space ----

// The controls that are not buttons by nature; node cards come and go with the list.
const KEY_CONTROLS = ".switch, .setting-item.clickable, .node-card, .node-group, #node-current, #node-card, #auth-entry";

function makeReachable(el) {
  if (el.tagName === "BUTTON" || el.hasAttribute("tabindex")) return;
  el.tabIndex = 0;
  if (el.classList.contains("switch")) {
    el.setAttribute("role", "switch");
    syncSwitchState(el);
  } else {
    el.setAttribute("role", "button");
  }
}

function syncSwitchState(sw) {
  sw.setAttribute("aria-checked", sw.classList.contains("on") ? "true" : "false");
}

function makeAllReachable() {
  document.querySelectorAll(KEY_CONTROLS).forEach(makeReachable);
}

// The overlay on top, or null.
function openOverlay() {
  const open = [...document.querySelectorAll(".overlay")].filter((o) => !o.classList.contains("hidden"));
  return open.length ? open[open.length - 1] : null;
}

function onKey(e) {
  if (e.key === "Escape") {
    const overlay = openOverlay();
    if (overlay) {
      overlay.classList.add("hidden");
      e.preventDefault();
    }
    return;
  }
  if (e.key === "Enter" && e.target.closest && e.target.closest("#auth-overlay input")) {
    e.preventDefault();
    if (!$("auth-submit").disabled) submitAuth();
    return;
  }
  if (e.key !== "Enter" && e.key !== " ") return;
  const el = e.target;
  if (!el.matches || el.tagName === "BUTTON" || !el.matches(KEY_CONTROLS)) return;
  e.preventDefault();
  el.click();
}

function installKeyboard() {
  document.addEventListener("keydown", onKey);
  makeAllReachable();
  // Cards of a new list, the account link and a switch's state as it changes.
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === "attributes" && change.target.classList.contains("switch")) syncSwitchState(change.target);
    }
    makeAllReachable();
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
}
