// Page script of bench/footprint.sh, run inside the real window through the desktop test hook:
// once the driver opens the "polls" gate it connects with the page's own button, sends 100 status
// polls, waits for the "measure" gate and then sends __POLLS__ more through the real bridge as fast
// as they are answered (an hour of the page's one-second polls, at speed), reports how long they
// took, and after the "again" gate sends as many again.
(async () => {
  const report = (text) => window.webkit.messageHandlers.nimbrelTest.postMessage(text);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const byId = (id) => document.getElementById(id);
  // The page asks the real bridge for the gate's address until the driver has opened it.
  const gate = async (name) => {
    for (;;) {
      try {
        await invoke("user_info", { url: "http://127.0.0.1:__BLOB_PORT__/gate/" + name });
        return;
      } catch (e) {
        await pause(200);
      }
    }
  };
  try {
    await gate("polls");
    byId("btn-connect").click();
    while (byId("btn-connect").disabled || byId("connect-label").textContent === "连接中…") await pause(50);
    if (byId("connect-label").textContent !== "已连接") throw new Error("connect failed");
    // Warm-up polls, then the driver reads the memory figures before the measured ones.
    for (let i = 0; i < 100; i++) await invoke("status", {});
    report("warm");
    await gate("measure");
    const start = performance.now();
    let last = null;
    for (let i = 0; i < __POLLS__; i++) last = await invoke("status", {});
    report("polls " + Math.round(performance.now() - start) + " " + JSON.stringify(last));
    // A second hour shows whether the growth of the first one goes on.
    await gate("again");
    for (let i = 0; i < __POLLS__; i++) last = await invoke("status", {});
    report("again " + JSON.stringify(last));
  } catch (e) {
    report("failed " + String(e && e.message ? e.message : e));
  }
})();
