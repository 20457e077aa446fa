import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const NODES = [node("东京-01", "tokyo.example", { flag: "🇯🇵" }), node("香港-02", "hk.example", { flag: "🇭🇰" })];
const ready = { fetch_nodes_cmd: { value: NODES }, ping_node: (a) => ({ value: a.server === "hk.example" ? 30 : 90 }) };

const STATUS = (over) => ({ connected: true, latency_ms: 48, up_speed: 3.14, down_speed: 120.06, total_mb: 7.25, node_name: "香港-02", ...over });

async function readyPage(opts = {}) {
  const h = await pages.open({ ...opts, answers: { ...ready, ...(opts.answers || {}) } });
  await untilText(h, "#node-card-name", "香港-02");
  return h;
}

const animation = (h, sel) => h.page.$eval(sel, (el) => getComputedStyle(el).animationName);

test("connect: connecting look while the call runs, then connected with the poll", async () => {
  const h = await readyPage({ clock: true, answers: { connect: { hold: true }, status: { value: STATUS() } } });
  try {
    await h.page.click("#btn-connect");
    await until(async () => (await h.heldCount("connect")) === 1, "connect call");
    // The round's pick may give way to the next fastest node if its tunnel fails.
    assert.deepEqual((await h.calls("connect"))[0].args, { node: NODES[1], picked_automatically: true });
    assert.equal(await h.text("#connect-label"), "连接中…");
    assert.equal(await h.page.$eval("#btn-connect", (b) => b.disabled), true);
    assert.equal(await h.hasClass("#btn-connect", "connecting"), true);
    assert.equal(await animation(h, ".connect-ring"), "ring-spin");
    assert.equal(await animation(h, ".connect-core"), "core-breathe");
    assert.equal(await h.page.$eval("#btn-connect", (b) => getComputedStyle(b).pointerEvents), "none");

    await h.release("connect", { value: null });
    await untilText(h, "#connect-label", "已连接");
    assert.equal(await h.hasClass("#btn-connect", "connecting"), false);
    assert.equal(await h.hasClass("#btn-connect", "connected"), true);
    assert.equal(await h.hasClass(".connect-zone", "connected"), true);
    assert.equal(await animation(h, ".connect-ring"), "ring-pulse");
    assert.equal(await h.page.$eval("#connect-label", (e) => getComputedStyle(e).color), "rgb(43, 196, 138)");
    assert.equal(await h.visible("#node-card"), true);
    assert.equal(await h.visible("#node-current"), false);

    // One status call per second while connected.
    assert.equal((await h.calls("status")).length, 0);
    await h.page.clock.runFor(1000);
    await untilText(h, "#speed-down", "120.1");
    assert.equal(await h.text("#speed-up"), "3.1");
    assert.equal(await h.text("#latency"), "延迟 48 ms");
    assert.equal(await h.text("#total-traffic"), "总流量 7.3 MB");
    assert.equal(await h.text("#node-card-latency"), "48 ms");
    await h.page.clock.runFor(2000);
    assert.equal((await h.calls("status")).length, 3);

    // A latency of 0 before any check has ended is no figure: the card keeps its last value; a
    // check without an answer is a timeout, in grey, on the card and in the list too.
    await h.set("status", { value: STATUS({ latency_ms: 0 }) });
    await h.page.clock.runFor(1000);
    await untilText(h, "#latency", "延迟 --");
    assert.equal(await h.text("#node-card-latency"), "48 ms");
    await h.set("status", { value: STATUS({ latency_ms: 0, no_answer: true }) });
    await h.page.clock.runFor(1000);
    await untilText(h, "#latency", "延迟 超时");
    assert.equal(await h.text("#node-card-latency"), "超时");
    assert.equal(await h.text('.node-card[data-name="香港-02"] .node-latency'), "超时");
    assert.equal(await h.hasClass("#latency", "lat-timeout"), true);
    assert.equal(await h.text("#connect-label"), "已连接", "no switch when the client does not say so");
    await h.set("status", { error: "busy" });
    await h.page.clock.runFor(1000);
    assert.equal(await h.text("#connect-label"), "已连接");
    assert.equal(await h.banner(), null);

    // The click while connected disconnects and the poll ends.
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "未连接");
    assert.equal((await h.calls("disconnect")).length, 1);
    assert.equal(await h.text("#speed-down"), "0.0");
    assert.equal(await h.text("#latency"), "延迟 --");
    assert.equal(await h.text("#total-traffic"), "总流量 0.0 MB");
    assert.equal(await h.visible("#node-current"), true);
    const polls = (await h.calls("status")).length;
    await h.page.clock.runFor(5000);
    assert.equal((await h.calls("status")).length, polls);
  } finally {
    await h.close();
  }
});

// The window as the shell's web view reports it to the page: shown or hidden, focused or not.
function setWindow(h, { hidden, focused }) {
  return h.page.evaluate(([hid, foc]) => {
    const wasHidden = document.hidden;
    const hadFocus = document.hasFocus();
    Object.defineProperty(document, "hidden", { value: hid, configurable: true });
    Object.defineProperty(document, "visibilityState", { value: hid ? "hidden" : "visible", configurable: true });
    document.hasFocus = () => foc;
    if (wasHidden !== hid) document.dispatchEvent(new Event("visibilitychange"));
    if (hadFocus !== foc) window.dispatchEvent(new Event(foc ? "focus" : "blur"));
  }, [hidden, focused]);
}

test("the connected pulse rests while nobody can see it and resumes at once", async () => {
  const h = await readyPage({ clock: true, answers: { status: { value: STATUS() } } });
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    const pulsing = async (want, what) => assert.equal(await animation(h, ".connect-ring"), want ? "ring-pulse" : "none", what);
    await pulsing(true, "shown and focused");

    // Hidden or minimised: at once; shown again: at once.
    await setWindow(h, { hidden: true, focused: false });
    await pulsing(false, "hidden");
    await h.page.clock.runFor(30_000);
    await pulsing(false, "still hidden");
    await setWindow(h, { hidden: false, focused: true });
    await pulsing(true, "shown again");

    // Without focus it goes on for ten seconds, then rests until the window has focus again.
    await setWindow(h, { hidden: false, focused: false });
    await h.page.clock.runFor(9_900);
    await pulsing(true, "9.9 s without focus");
    await h.page.clock.runFor(200);
    await pulsing(false, "10.1 s without focus");
    await setWindow(h, { hidden: false, focused: true });
    await pulsing(true, "focused again");

    // Focus regained within the ten seconds cancels the rest; losing it again starts them afresh.
    await setWindow(h, { hidden: false, focused: false });
    await h.page.clock.runFor(6_000);
    await setWindow(h, { hidden: false, focused: true });
    await setWindow(h, { hidden: false, focused: false });
    await h.page.clock.runFor(6_000);
    await pulsing(true, "6 s after focus left again");
    // Hidden while unfocused and shown again without focus: pulses, then rests after ten seconds.
    await setWindow(h, { hidden: true, focused: false });
    await setWindow(h, { hidden: false, focused: false });
    await pulsing(true, "shown again without focus");
    await h.page.clock.runFor(10_100);
    await pulsing(false, "shown without focus for 10.1 s");

    // The rest is the pulse's alone: the connected look stays, and the status poll goes on.
    assert.equal(await h.hasClass("#btn-connect", "connected"), true);
    const polls = (await h.calls("status")).length;
    await h.page.clock.runFor(3_000);
    assert.equal((await h.calls("status")).length, polls + 3);
  } finally {
    await h.close();
  }
});

test("the poll stops when the backend reports the connection gone", async () => {
  const h = await readyPage({ clock: true, answers: { status: { value: STATUS() } } });
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.page.clock.runFor(1000);
    await untilText(h, "#speed-down", "120.1");
    await h.set("status", { value: STATUS({ connected: false }) });
    await h.page.clock.runFor(1000);
    await untilText(h, "#connect-label", "未连接");
    assert.equal(await h.hasClass("#btn-connect", "connected"), false);
    assert.equal(await h.text("#speed-down"), "0.0");
    assert.equal((await h.calls("disconnect")).length, 0, "the page does not disconnect by itself");
    const polls = (await h.calls("status")).length;
    await h.page.clock.runFor(4000);
    assert.equal((await h.calls("status")).length, polls);
  } finally {
    await h.close();
  }
});

test("a tick is skipped while the previous poll is unanswered", async () => {
  const h = await readyPage({ clock: true, answers: { status: { hold: true } } });
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.page.clock.runFor(1000);
    await until(async () => (await h.heldCount("status")) === 1, "first poll in flight");
    await h.page.clock.runFor(5000);
    assert.equal((await h.calls("status")).length, 1, "no poll queued behind the unanswered one");
    await h.release("status", { value: STATUS() });
    await untilText(h, "#speed-down", "120.1");
    await h.page.clock.runFor(1000);
    await until(async () => (await h.heldCount("status")) === 1, "the next tick polls again");
    assert.equal((await h.calls("status")).length, 2);
    // A failed answer frees the next tick as well.
    await h.release("status", { error: "busy" });
    await h.page.clock.runFor(1000);
    await until(async () => (await h.heldCount("status")) === 1, "a poll after the failed one");
    assert.equal((await h.calls("status")).length, 3);
  } finally {
    await h.close();
  }
});

test("a poll answer that arrives after a disconnect leaves the cleared panel alone", async () => {
  const h = await readyPage({ clock: true, answers: { status: { hold: true } } });
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.page.clock.runFor(1000);
    await until(async () => (await h.heldCount("status")) === 1, "poll in flight");
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "未连接");
    await h.release("status", { value: STATUS() });
    await h.page.clock.runFor(1000);
    assert.deepEqual(
      [await h.text("#speed-down"), await h.text("#latency"), await h.text("#connect-label")],
      ["0.0", "延迟 --", "未连接"]
    );
  } finally {
    await h.close();
  }
});

test("a failed connect shows the backend's text once prefixed and returns to disconnected", async () => {
  const h = await readyPage({ answers: { connect: { error: "连接失败：隧道不可达，请检查节点或网络" } } });
  try {
    await h.page.click("#btn-connect");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 连接失败：隧道不可达，请检查节点或网络");
    assert.equal(await h.bannerDetail(), null, "the client's own text has nothing behind it");
    assert.equal(await untilText(h, "#connect-label", "未连接"), "未连接");
    assert.equal(await h.hasClass("#btn-connect", "connecting"), false);
    assert.equal(await h.hasClass("#btn-connect", "connected"), false);
    assert.equal(await h.page.$eval("#btn-connect", (b) => b.disabled), false);
    assert.equal(await h.visible("#node-card"), false);
  } finally {
    await h.close();
  }
});

test("a pending disconnect takes no click as a connect; a core that survives keeps the page connected", async () => {
  const SURVIVED = "TUN 核心未能停止：未获得管理员授权，核心仍在运行并接管全部流量，请重试或手动结束 sing-box";
  const h = await readyPage({ clock: true, answers: { disconnect: { hold: true }, status: { value: STATUS() } } });
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.page.click("#btn-connect");
    await until(async () => (await h.heldCount("disconnect")) === 1, "disconnect call");
    // The user clicks again while the stop waits for consent: nothing is sent.
    await h.page.click("#btn-connect");
    await h.page.click("#btn-connect");
    assert.equal((await h.calls("connect")).length, 1);
    assert.equal((await h.calls("disconnect")).length, 1);

    await h.release("disconnect", { error: SURVIVED });
    assert.equal(await until(() => h.banner(), "banner"), "⚠ " + SURVIVED);
    assert.equal(await h.text("#connect-label"), "已连接");
    assert.equal(await h.hasClass("#btn-connect", "connected"), true);
    // And the poll goes on, so the page follows the core that still runs.
    const polls = (await h.calls("status")).length;
    await h.page.clock.runFor(2000);
    assert.ok((await h.calls("status")).length >= polls + 2, "the poll resumed");

    // The next click is a disconnect again, and its success ends the connection.
    await h.set("disconnect", { value: null });
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "未连接");
    assert.equal((await h.calls("disconnect")).length, 2);
    assert.equal((await h.calls("connect")).length, 1);
  } finally {
    await h.close();
  }
});

test("connect without a node loads the list again and explains a failure", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { error: "http status: 502" } } });
  try {
    await until(async () => (await h.calls("fetch_nodes_cmd")).length === 1, "first load");
    await h.page.click("#btn-connect");
    assert.equal(await until(async () => { const b = await h.banner(); return b?.includes("节点") && b; }, "banner"), "⚠ 节点加载失败，请检查网络后重试");
    assert.equal((await h.calls("fetch_nodes_cmd")).length, 2);
    assert.equal((await h.calls("connect")).length, 0);
    assert.equal(await h.text("#connect-label"), "未连接");
  } finally {
    await h.close();
  }
});

test("message banner: one at a time, each for its own five seconds", async () => {
  const h = await pages.open({ clock: true });
  try {
    await h.page.evaluate(() => showError("first"));
    assert.equal(await h.banner(), "⚠ first");
    const style = await h.page.$eval("#error-banner", (e) => {
      const s = getComputedStyle(e);
      return [s.position, s.top, s.backgroundColor, s.color, s.fontSize, s.zIndex, s.padding, s.width];
    });
    assert.deepEqual(style, ["fixed", "0px", "rgb(238, 34, 51)", "rgb(255, 255, 255)", "12px", "9999", "6px 10px", "400px"]);
    await h.page.clock.runFor(3000);
    await h.page.evaluate(() => showError("second"));
    assert.equal(await h.page.$$eval("#error-banner", (els) => els.length), 1);
    assert.equal(await h.banner(), "⚠ second");
    // The first banner's timers must not cut the second short.
    await h.page.clock.runFor(4900);
    assert.equal(await h.banner(), "⚠ second");
    assert.equal(await h.page.$eval("#error-banner", (e) => e.style.opacity), "");
    await h.page.clock.runFor(200);
    assert.equal(await h.page.$eval("#error-banner", (e) => e.style.opacity), "0");
    await h.page.clock.runFor(500);
    assert.equal(await h.banner(), null);
  } finally {
    await h.close();
  }
});

test("navigation switches views and marks the active tab", async () => {
  const h = await pages.open();
  try {
    for (const name of ["nodes", "member", "settings"]) {
      await h.page.click(`.bottom-nav [data-view=${name}]`);
      assert.deepEqual(await h.page.$$eval(".view.active", (v) => v.map((e) => e.id)), ["view-" + name]);
      assert.deepEqual(await h.page.$$eval(".nav-item.active", (v) => v.map((e) => e.dataset.view)), [name]);
      await h.page.click(`#view-${name} .back-btn`);
      assert.deepEqual(await h.page.$$eval(".view.active", (v) => v.map((e) => e.id)), ["view-dashboard"]);
    }
    await h.page.click("#node-current");
    assert.equal(await h.visible("#view-nodes"), true);
    // The page itself never scrolls, and its text is not selectable.
    const s = await h.page.evaluate(() => [getComputedStyle(document.body).overflow, getComputedStyle(document.body).userSelect, document.documentElement.scrollHeight]);
    assert.deepEqual(s, ["hidden", "none", 528]);
  } finally {
    await h.close();
  }
});
