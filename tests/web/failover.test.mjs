import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const NODES = [
  node("东京-01", "tokyo.example", { flag: "🇯🇵" }),
  node("香港-02", "hk.example", { flag: "🇭🇰" }),
  node("新加坡-03", "sg.example", { flag: "🇸🇬" }),
];
const ready = {
  fetch_nodes_cmd: { value: NODES },
  ping_node: (a) => ({ value: { "hk.example": 30, "sg.example": 60, "tokyo.example": 90 }[a.server] }),
};
const STATUS = (over) => ({ connected: true, latency_ms: 48, up_speed: 0, down_speed: 0, total_mb: 0, node_name: "香港-02", ...over });

async function readyPage(opts = {}) {
  const h = await pages.open({ ...opts, answers: { ...ready, ...(opts.answers || {}) } });
  await untilText(h, "#node-card-name", "香港-02");
  return h;
}

const selected = (h) => h.page.$$eval(".node-card.selected", (cards) => cards.map((c) => c.dataset.name));

test("only the round's own pick may give way to another node at connect", async () => {
  const h = await readyPage();
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    assert.equal((await h.calls("connect"))[0].args.picked_automatically, true);

    // The user's click is the user's choice: the client must not replace it.
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click('.node-card[data-name="东京-01"]');
    await until(async () => (await h.calls("connect")).length === 2, "reconnect to the clicked node");
    const second = (await h.calls("connect"))[1].args;
    assert.equal(second.node.name, "东京-01");
    assert.equal(second.picked_automatically, false);
  } finally {
    await h.close();
  }
});

test("a connect that ended on the next node shows that node and what the client tried", async () => {
  const h = await readyPage({
    clock: true,
    answers: { connect: { hold: true }, take_notices: { value: ["正在尝试下一个节点：新加坡-03"] } },
  });
  try {
    await h.page.click("#btn-connect");
    await until(async () => (await h.heldCount("connect")) === 1, "connect call");
    // While the connect runs, the page asks what the client is doing.
    await h.page.clock.runFor(1000);
    await until(async () => (await h.banner()) === "⚠ 正在尝试下一个节点：新加坡-03", "the trying notice");
    await h.set("take_notices", { value: [] });

    await h.release("connect", { value: NODES[2] });
    await untilText(h, "#connect-label", "已连接");
    assert.equal(await h.text("#node-card-name"), "新加坡-03");
    assert.deepEqual(await selected(h), ["新加坡-03"]);
    assert.equal(await h.page.evaluate(() => window.nimbrelPage.state.currentNode.name), "新加坡-03");
  } finally {
    await h.close();
  }
});

test("a switch the client made by itself while connected shows in the page", async () => {
  const h = await readyPage({ clock: true, answers: { status: { value: STATUS() } } });
  try {
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.page.clock.runFor(1000);
    await untilText(h, "#latency", "延迟 48 ms");

    await h.set("status", { value: STATUS({ node_name: "新加坡-03", latency_ms: 61 }) });
    await h.set("take_notices", { value: ["节点 香港-02 无响应，已切换到 新加坡-03"] });
    await h.page.clock.runFor(1000);
    await untilText(h, "#node-card-name", "新加坡-03");
    await until(async () => (await h.banner()) === "⚠ 节点 香港-02 无响应，已切换到 新加坡-03", "the switch notice");
    assert.deepEqual(await selected(h), ["新加坡-03"]);
    assert.equal(await h.text("#connect-label"), "已连接");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("the automatic switch setting shows the client's value and changes it", async () => {
  const h = await readyPage({ answers: { get_auto_switch: { value: false } } });
  try {
    await until(async () => !(await h.hasClass("#sw-auto-switch", "on")), "the switch shows off");
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#sw-auto-switch");
    await until(async () => await h.hasClass("#sw-auto-switch", "on"), "the switch turns on");
    assert.deepEqual((await h.calls("set_auto_switch"))[0].args, { enabled: true });

    // A setting the client could not keep stays as it was, and the page says why.
    await h.set("set_auto_switch", { error: "无法保存设置(settings.json)：No space left on device" });
    await h.page.click("#sw-auto-switch");
    await until(async () => (await h.banner()) !== null, "the error banner");
    assert.equal(await h.banner(), "⚠ 设置失败: 无法保存设置(settings.json)：No space left on device");
    assert.equal(await h.hasClass("#sw-auto-switch", "on"), true);
  } finally {
    await h.close();
  }
});
