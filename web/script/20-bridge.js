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

function showError(message, detail = "") {
  showBanner("⚠ " + message, detail, "error");
}

// One banner at a time; `detail` (the original text of a failure) waits behind "详情".
function showBanner(text, detail, kind) {
  const old = $("error-banner");
  if (old) old.remove();
  const banner = document.createElement("div");
  banner.id = "error-banner";
  banner.className = kind;
  const line = document.createElement("span");
  line.className = "banner-text";
  line.textContent = text;
  banner.appendChild(line);
  let timer = null;
  const fade = () => {
    banner.style.opacity = "0";
    setTimeout(() => banner.remove(), 500);
  };
  if (detail) addBannerDetail(banner, detail, () => clearTimeout(timer), fade);
  document.body.appendChild(banner);
  // Each banner removes only itself, so a replacement keeps its own full time.
  timer = setTimeout(fade, 5000);
}

// Once opened, the details stay until the user closes them: reading takes longer than 5 s.
function addBannerDetail(banner, detail, keep, close) {
  const more = document.createElement("button");
  more.type = "button";
  more.className = "banner-more";
  more.textContent = "详情";
  const text = document.createElement("div");
  text.className = "banner-detail hidden";
  text.textContent = detail;
  more.addEventListener("click", () => {
    keep();
    const opening = text.classList.contains("hidden");
    text.classList.toggle("hidden", !opening);
    more.textContent = opening ? "关闭" : "详情";
    if (!opening) close();
  });
  banner.append(more, text);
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
