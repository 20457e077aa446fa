// Page script of bench/footprint.sh for the floor window: the same request/answer round trips as
// the client's poll scenario, through the floor's do-nothing handler. The pauses give the driver
// time to read the memory figures at each report.
(async () => {
  const report = (text) => window.webkit.messageHandlers.nimbrelTest.postMessage(text);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let lastId = 0;
  const ask = () => window.webkit.messageHandlers.nimbrel.postMessage({ id: ++lastId, cmd: "status", args: {} });
  try {
    for (let i = 0; i < 100; i++) await ask();
    report("warm");
    await pause(__PAUSE_MS__);
    for (let i = 0; i < __POLLS__; i++) await ask();
    report("polls");
    await pause(__PAUSE_MS__);
    for (let i = 0; i < __POLLS__; i++) await ask();
    report("again");
  } catch (e) {
    report("failed " + String(e && e.message ? e.message : e));
  }
})();
