// Page script of bench/footprint.sh, run inside the real window through the desktop test hook:
// once the driver opens the "polls" gate it connects with the page's own button and then sends
// __POLLS__ status polls through the real bridge as fast as they are answered (an hour of the
// page's one-second polls, at speed), and reports how long they took.
(async () => {
  const report = (text) => window.webkit.messageHandlers.nimbrelTest.postMessage(text);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const byId = (id) => document.getElementById(id);
  try {
    for (;;) {
      try {
        await invoke("user_info", { url: "http://127.0.0.1:__BLOB_PORT__/gate/polls" });
        break;
      } catch (e) {
        await pause(200);
      }
    }
    byId("btn-connect").click();
    while (byId("btn-connect").disabled || byId("connect-label").textContent === "连接中…") await pause(50);
    if (byId("connect-label").textContent !== "已连接") throw new Error("connect failed");
    const start = performance.now();
    let last = null;
    for (let i = 0; i < __POLLS__; i++) last = await invoke("status", {});
    report("polls " + Math.round(performance.now() - start) + " " + JSON.stringify(last));
  } catch (e) {
    report("failed " + String(e && e.message ? e.message : e));
  }
})();
