// Page script of bench/footprint.sh's CPU figures. It does nothing periodic of its own: the driver
// closes, shows and focuses the window, and the page follows the window's own events. It reports
// "hidden-N" and "shown-N" at each change of visibility, "resting"/"pulsing" as the pulse stops and
// starts, and connects with the page's own button the first time the window is shown again.
(() => {
  const report = (text) => window.webkit.messageHandlers.nimbrelTest.postMessage(text);
  const byId = (id) => document.getElementById(id);
  let hides = 0;
  let shows = 0;
  let pulse = "pulsing";
  new MutationObserver(() => {
    const now = document.documentElement.classList.contains("pulse-resting") ? "resting" : "pulsing";
    if (now !== pulse) report((pulse = now));
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  new MutationObserver(() => {
    const label = byId("connect-label").textContent;
    if (label === "已连接" || label === "未连接") report("label " + label);
  }).observe(byId("connect-label"), { childList: true, characterData: true, subtree: true });
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      report("hidden-" + ++hides);
      return;
    }
    report("shown-" + ++shows);
    if (shows === 1) byId("btn-connect").click();
  });
})();
