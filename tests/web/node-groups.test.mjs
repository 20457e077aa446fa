import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

test("the region comes from the node's name where it names one, else from the client's flag", async () => {
  const h = await pages.open();
  try {
    const cases = [
      // [name, flag the client gave (the server's rule), region, flag shown]
      ["香港-001", "🇯🇵", "香港", "🇭🇰"],
      ["🇭🇰 IPLC 01", "🌐", "香港", "🇭🇰"],
      ["HK-BGP-02", "🌐", "香港", "🇭🇰"],
      ["新加坡-01", "🌐", "新加坡", "🇸🇬"],
      ["SG Premium", "🌐", "新加坡", "🇸🇬"],
      ["美国 洛杉矶 01", "🌐", "美国", "🇺🇸"],
      ["US-West", "🌐", "美国", "🇺🇸"],
      ["日本-东京-02", "🇭🇰", "日本", "🇯🇵"],
      ["JP01", "🌐", "日本", "🇯🇵"],
      ["Node in Tokyo", "🌐", "日本", "🇯🇵"],
      ["台湾 HiNet", "🌐", "台湾", "🇹🇼"],
      ["KR 首尔", "🌐", "韩国", "🇰🇷"],
      ["UK London", "🌐", "英国", "🇬🇧"],
      ["印度尼西亚 01", "🌐", "印尼", "🇮🇩"],
      ["香港-日本 中转", "🌐", "香港", "🇭🇰"],
      // No region in the name: the server's rule holds.
      ["Plus 01", "🇯🇵", "日本", "🇯🇵"],
      ["节点 A", "🇭🇰", "香港", "🇭🇰"],
      ["Relay", "🌐", "其他", "🌐"],
      ["Bonus", "", "其他", "🌐"],
    ];
    const got = await h.page.evaluate((cs) => cs.map(([name, flag]) => {
      const r = regionOf({ name, flag });
      return [name, flag, r.name, r.flag];
    }), cases);
    assert.deepEqual(got, cases);
  } finally {
    await h.close();
  }
});

const NAMES = ["香港", "日本", "新加坡", "美国", "台湾", "韩国", "英国", "德国"];
// 320 nodes, 40 per region; node i answers after 10 + i % 97 ms.
const MANY = Array.from({ length: 320 }, (_, i) => node(NAMES[i % 8] + "-" + String(i).padStart(3, "0"), "n" + i + ".example"));
// One the core cannot speak: never probed, so not counted.
MANY.push(node("香港-X", "x.example", { proto: "vless", transport: "xhttp", unsupported: "不支持：xhttp 传输" }));
const latencyOf = (server) => 10 + (Number(server.slice(1, server.indexOf("."))) % 97);

const visibleCards = (h) =>
  h.page.$$eval("#node-list .node-card", (els) => els.filter((e) => e.offsetParent !== null).map((e) => e.querySelector(".node-name").textContent));

test("320 nodes: the round's count, region groups that fold, search and sort by latency", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: MANY }, ping_node: { hold: true } } });
  try {
    await h.page.click(".bottom-nav [data-view=nodes]");
    await until(async () => (await h.heldCount("ping_node")) === 320, "all probes asked");
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await h.heldCount("ping_node"), 320, "the unsupported node is not probed");
    assert.equal(await untilText(h, "#node-progress", "测速中 0/320"), "测速中 0/320");
    const release = (n) =>
      h.page.evaluate((count) => {
        for (let i = 0; i < count; i++) {
          const held = window.__fake.held.find((x) => x.cmd === "ping_node");
          const s = held.args.server;
          window.__fake.release("ping_node", { value: 10 + (Number(s.slice(1, s.indexOf("."))) % 97) });
        }
      }, n);
    await release(120);
    assert.equal(await untilText(h, "#node-progress", "测速中 120/320"), "测速中 120/320");

    const heads = () => h.page.$$eval("#node-list .node-group", (els) => els.map((e) => e.firstChild.textContent));
    assert.deepEqual(await heads(), NAMES.map((n, i) => ["🇭🇰", "🇯🇵", "🇸🇬", "🇺🇸", "🇹🇼", "🇰🇷", "🇬🇧", "🇩🇪"][i] + " " + n + (i ? " (40)" : " (41)")));

    // Folding 香港 hides its 40 cards; unfolding brings them back.
    await h.page.click("#node-list .node-group[data-region=香港]");
    await until(async () => (await visibleCards(h)).length === 280, "folded");
    assert.ok((await visibleCards(h)).every((n) => !n.startsWith("香港")));
    assert.equal(await h.page.$eval("#node-list .node-group[data-region=香港]", (e) => e.getAttribute("aria-expanded")), "false");
    await h.page.click("#node-list .node-group[data-region=香港]");
    await until(async () => (await visibleCards(h)).length === 321, "unfolded");

    // The search narrows to names or regions.
    await h.page.fill("#node-search", "新加坡");
    await until(async () => (await visibleCards(h)).length === 40, "search");
    await h.page.fill("#node-search", "日本-001");
    await until(async () => (await visibleCards(h)).length === 1, "one name");
    assert.deepEqual(await visibleCards(h), ["日本-001"]);
    await h.page.fill("#node-search", "");

    await release(200);
    await until(async () => !(await h.visible("#node-progress")), "round over");

    // By latency: the fastest region first, and within each the fastest card first.
    await h.page.click("#node-sort");
    await until(() => h.hasClass("#node-sort", "on"), "sorting");
    await until(async () => (await visibleCards(h))[0] === MANY[0].name, "fastest first");
    const shown = await visibleCards(h);
    const lat = (name) => latencyOf(MANY.find((n) => n.name === name).server);
    const byRegion = NAMES.map((r) => shown.filter((n) => n.startsWith(r + "-") && n !== "香港-X").map(lat));
    for (const l of byRegion) assert.deepEqual(l, [...l].sort((a, b) => a - b));
    assert.equal(shown.length, 321);
    assert.equal(shown.filter((n) => n.startsWith("香港-")).pop(), "香港-X", "the unsupported one last in its group");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("a short list stays flat: no group headings", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [node("香港-01", "a.example"), node("日本-01", "b.example")] }, ping_node: { value: 20 } } });
  try {
    await until(async () => (await h.calls("ping_node")).length === 2, "probes");
    await h.page.click(".bottom-nav [data-view=nodes]");
    await until(async () => !(await h.visible("#node-progress")), "round over");
    assert.equal(await h.page.$$eval("#node-list .node-group", (els) => els.length), 0);
  } finally {
    await h.close();
  }
});

test("sorted by latency, the connection's polled latency lands on its own card", async () => {
  const nodes = [node("日本-01", "slow.example"), node("香港-01", "fast.example")];
  const h = await pages.open({
    answers: {
      fetch_nodes_cmd: { value: nodes },
      ping_node: (a) => ({ value: a.server === "fast.example" ? 30 : 90 }),
      connect: { value: null },
      status: { value: { connected: true, latency_ms: 55, up_speed: 0, down_speed: 0, total_mb: 0, node_name: "香港-01" } },
    },
  });
  try {
    await h.page.click(".bottom-nav [data-view=nodes]");
    await until(() => h.hasClass('.node-card[data-name="香港-01"]', "selected"), "the round's pick");
    await h.page.click("#node-sort");
    // The fastest card moves first, away from its place in the downloaded list.
    await until(async () => (await visibleCards(h))[0] === "香港-01", "fastest first");
    await h.page.click("#view-nodes .back-btn");
    await h.page.click("#btn-connect");
    assert.equal(await untilText(h, '.node-card[data-name="香港-01"] .node-latency', "55 ms"), "55 ms");
    assert.equal(await h.text('.node-card[data-name="日本-01"] .node-latency'), "90 ms");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("a card picked from the list takes its figure to the dashboard, a timeout as 超时", async () => {
  const nodes = [node("香港-01", "fast.example"), node("日本-01", "dead.example")];
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: nodes }, ping_node: (a) => ({ value: a.server === "fast.example" ? 30 : 0 }) },
  });
  try {
    await h.page.click(".bottom-nav [data-view=nodes]");
    await until(() => h.hasClass('.node-card[data-name="香港-01"]', "selected"), "the round's pick");
    for (const [name, figure] of [["日本-01", "超时"], ["香港-01", "30 ms"]]) {
      await h.page.click(`.node-card[data-name="${name}"]`);
      assert.equal(await untilText(h, "#node-current .chooser-latency", figure), figure, name);
      assert.equal(await h.text("#node-card-latency"), figure, name);
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
