import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const A = node("A-东京", "a.example", { flag: "🇯🇵" });
const B = node("B-香港", "b.example", { flag: "🇭🇰" });
const C = node("C-新加坡", "c.example", { flag: "🇸🇬", port: 8443 });

const cardTexts = (h, sel) => h.page.$$eval(`#node-list .node-card ${sel}`, (els) => els.map((e) => e.textContent));
const selectedNames = (h) => h.page.$$eval("#node-list .node-card.selected .node-name", (els) => els.map((e) => e.textContent));

test("the fastest node is chosen: ties go to the earlier node, no answer to the first", async () => {
  const cases = [
    { ms: { "a.example": 80, "b.example": 40, "c.example": 40 }, chosen: B, texts: ["80 ms", "40 ms", "40 ms"], card: "40 ms" },
    { ms: { "a.example": 0, "b.example": 0, "c.example": 0 }, chosen: A, texts: ["超时", "超时", "超时"], card: "超时" },
    { ms: { "a.example": 0, "b.example": 95, "c.example": 12 }, chosen: C, texts: ["超时", "95 ms", "12 ms"], card: "12 ms" },
  ];
  for (const c of cases) {
    const h = await pages.open({
      answers: {
        fetch_nodes_cmd: { value: [A, B, C] },
        ping_node: { fn: `(a) => ({ value: ${JSON.stringify(c.ms)}[a.server] })` },
      },
    });
    try {
      await untilText(h, "#node-card-name", c.chosen.name);
      assert.deepEqual(await cardTexts(h, ".node-latency"), c.texts, JSON.stringify(c.ms));
      assert.deepEqual(await selectedNames(h), [c.chosen.name]);
      assert.equal(await h.text("#node-card .node-flag"), c.chosen.flag);
      assert.equal(await h.text("#node-card-latency"), c.card, "the sample latency is replaced");
      assert.deepEqual(await h.page.evaluate(() => nimbrelPage.state.currentNode), c.chosen);
    } finally {
      await h.close();
    }
  }
});

test("all probes start together and the choice waits for the last answer", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [A, B, C] }, ping_node: { hold: true } } });
  try {
    await until(async () => (await h.heldCount("ping_node")) === 3, "three probes in flight");
    assert.deepEqual(
      (await h.calls("ping_node")).map((c) => c.args),
      [
        { server: "a.example", port: 443, proto: "vless" },
        { server: "b.example", port: 443, proto: "vless" },
        { server: "c.example", port: 8443, proto: "vless" },
      ]
    );
    assert.deepEqual(await cardTexts(h, ".node-name"), [A.name, B.name, C.name]);
    assert.deepEqual(await cardTexts(h, ".node-latency"), ["测速中…", "测速中…", "测速中…"]);
    await h.release("ping_node", { value: 50 });
    await h.release("ping_node", { value: 20 });
    // Each latency shows as it arrives.
    await until(async () => (await cardTexts(h, ".node-latency")).join() === "50 ms,20 ms,测速中…", "answers shown");
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.currentNode), null);
    assert.deepEqual(await selectedNames(h), []);
    await h.release("ping_node", { value: 30 });
    await untilText(h, "#node-card-name", B.name);
  } finally {
    await h.close();
  }
});

test("a connect during the round takes the best node answered so far and the round goes on", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [A, B, C] }, ping_node: { hold: true }, connect: { hold: true } } });
  try {
    await until(async () => (await h.heldCount("ping_node")) === 3, "three probes in flight");
    // A dark node holds its probe; the click shows at once and waits for a first answer.
    await h.page.click("#btn-connect");
    assert.equal(await h.text("#connect-label"), "连接中…");
    assert.equal((await h.calls("connect")).length, 0);
    await h.release("ping_node", { value: 70 });
    await until(async () => (await h.calls("connect")).length === 1, "connect call");
    assert.deepEqual((await h.calls("connect"))[0].args.node, A, "the one node that answered");
    assert.equal((await h.calls("fetch_nodes_cmd")).length, 1, "the round was not restarted");
    // The round goes on: the later answers show, and the choice made stays.
    await h.release("ping_node", { value: 25 });
    await h.release("ping_node", { value: 5 });
    await until(async () => (await cardTexts(h, ".node-latency")).join() === "70 ms,25 ms,5 ms", "later answers");
    assert.deepEqual(await selectedNames(h), [A.name]);
    assert.equal(await h.text("#node-card-name"), A.name);
  } finally {
    await h.close();
  }
});

const emptyState = (h) =>
  h.page.evaluate(() => {
    const item = document.querySelector("#node-list .node-empty");
    return item && [item.querySelector(".node-empty-title").textContent, item.querySelector(".node-empty-reason").textContent];
  });

test("no list to show: an empty state says why, silently for an empty subscription; never sample cards", async () => {
  const empty = await pages.open();
  try {
    await until(async () => (await empty.calls("fetch_nodes_cmd")).length === 1, "fetch");
    await until(async () => (await empty.calls("check_update")).length === 1, "start-up done");
    assert.deepEqual(await until(() => emptyState(empty), "empty state"), ["暂无节点", "订阅里没有节点"]);
    assert.deepEqual(await cardTexts(empty, ".node-name"), []);
    assert.equal(await empty.banner(), null);
    assert.equal(await empty.page.evaluate(() => nimbrelPage.state.currentNode), null);
  } finally {
    await empty.close();
  }
  const failed = await pages.open({ answers: { fetch_nodes_cmd: { error: "订阅解析失败" } } });
  try {
    assert.equal(await until(() => failed.banner(), "banner"), "⚠ 订阅加载失败: 订阅解析失败");
    assert.deepEqual(await emptyState(failed), ["暂无节点", "订阅解析失败"]);
  } finally {
    await failed.close();
  }
  const probeFails = await pages.open({
    answers: { fetch_nodes_cmd: { value: [A, B] }, ping_node: { fn: `(a) => a.server === "b.example" ? { error: "bad port" } : { value: 5 }` } },
  });
  try {
    assert.equal(await until(() => probeFails.banner(), "banner"), "⚠ 订阅加载失败: 出现了意外错误：请重试；仍然不行时，请在设置的“日志”中查看详情");
    assert.equal(await probeFails.bannerDetail(), "bad port");
    // The answer that came shows; the refused probe has none; the cards stay.
    assert.deepEqual(await cardTexts(probeFails, ".node-latency"), ["5 ms", "测速中…"]);
    assert.equal(await probeFails.page.evaluate(() => nimbrelPage.state.currentNode), null);
  } finally {
    await probeFails.close();
  }
});

test("picking a node: only the selection while disconnected, a reconnect while connected", async () => {
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: [A, B, C] }, ping_node: { fn: `(a) => ({ value: a.server === "a.example" ? 10 : 50 })` } },
  });
  try {
    await untilText(h, "#node-card-name", A.name);
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click("#node-list .node-card:nth-child(3)");
    assert.deepEqual(await selectedNames(h), [C.name]);
    assert.equal(await h.text("#node-card-name"), C.name);
    assert.equal(await h.text("#node-card .node-flag"), C.flag);
    assert.equal(await h.text("#node-card-latency"), "50 ms");
    assert.equal((await h.calls("connect")).length + (await h.calls("disconnect")).length, 0);

    await h.page.click("#view-nodes .back-btn");
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.set("connect", { hold: true });
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click("#node-list .node-card:nth-child(2)");
    await until(async () => (await h.heldCount("connect")) === 1, "reconnect");
    const order = (await h.calls()).filter((c) => c.cmd === "connect" || c.cmd === "disconnect");
    assert.deepEqual(order.map((c) => c.cmd), ["connect", "disconnect", "connect"]);
    assert.deepEqual(order[2].args, { node: B, picked_automatically: false }, "the user's own pick");
    // The dashboard does not flash to the disconnected look in between.
    assert.equal(await h.hasClass("#btn-connect", "connected"), true);
    assert.equal(await h.visible("#node-card"), false, "still on the node list");
    await h.release("connect", { value: null });
    await untilText(h, "#connect-label", "已连接");
  } finally {
    await h.close();
  }
});

test("a failed reconnect after a node change ends in the disconnected look", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [A, B] }, ping_node: { value: 10 } } });
  try {
    await untilText(h, "#node-card-name", A.name);
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.set("connect", { error: "连接失败：隧道不可达，请检查节点或网络" });
    await h.page.evaluate(() => selectNode(document.querySelectorAll("#node-list .node-card")[1], nimbrelPage.state.currentNode));
    await until(() => h.banner(), "banner");
    assert.equal(await h.text("#connect-label"), "未连接");
    assert.equal(await h.hasClass("#btn-connect", "connected"), false);
    assert.equal(await h.visible("#node-current"), true);
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.connected), false);
  } finally {
    await h.close();
  }
});

test("refreshing latencies looks each card up by its id: nodes of equal names keep their own", async () => {
  const twinA = node("同名", "first.example");
  const twinB = node("同名", "second.example");
  const h = await pages.open({
    answers: {
      fetch_nodes_cmd: { value: [twinA, twinB, C] },
      ping_node: { fn: `(a, calls) => ({ value: calls.filter((c) => c.cmd === "ping_node").length <= 3 ? 0 : ({ "first.example": 21, "second.example": 99, "c.example": 33 })[a.server] })` },
    },
  });
  try {
    await untilText(h, "#node-card-name", "同名");
    assert.deepEqual(await cardTexts(h, ".node-latency"), ["超时", "超时", "超时"]);
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click("#node-list .node-card:nth-child(3)");
    await h.page.click("#node-refresh");
    await until(async () => (await h.calls("ping_node")).length === 6, "three more probes");
    await untilText(h, "#node-list .node-card:nth-child(3) .node-latency", "33 ms");
    assert.deepEqual(await cardTexts(h, ".node-latency"), ["21 ms", "99 ms", "33 ms"]);
    assert.equal((await h.calls("fetch_nodes_cmd")).length, 2, "one fetch at start-up, one for the whole refresh");
    assert.deepEqual(await selectedNames(h), [C.name]);
    assert.deepEqual(await h.page.evaluate(() => nimbrelPage.state.currentNode), C);
  } finally {
    await h.close();
  }
});

test("a failed start: ⟳ probes nothing, 重试 loads the list", async () => {
  const later = JSON.stringify([node("日本-01", "jp.example")]);
  const h = await pages.open({
    answers: {
      fetch_nodes_cmd: {
        fn: `(a, calls) => calls.filter((c) => c.cmd === "fetch_nodes_cmd").length === 1
          ? { error: "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused" }
          : { value: ${later} }`,
      },
      ping_node: { value: 7 },
    },
  });
  try {
    await until(async () => (await h.calls("check_update")).length === 1, "start-up");
    await h.page.click(".bottom-nav [data-view=nodes]");
    assert.deepEqual(await until(() => emptyState(h), "empty state"), ["暂无节点", "无法连接到服务器：请检查网络连接后重试"]);
    await h.page.click("#node-refresh");
    await until(async () => (await h.calls("fetch_nodes_cmd")).length === 2, "the refresh's download");
    assert.deepEqual(await h.calls("ping_node"), []);
    await h.page.click("#node-retry");
    await untilText(h, "#node-list .node-card .node-latency", "7 ms");
    assert.deepEqual(await cardTexts(h, ".node-name"), ["日本-01"]);
    assert.equal(await emptyState(h), null);
    assert.deepEqual(await selectedNames(h), ["日本-01"]);
  } finally {
    await h.close();
  }
});

test("a kept list says from when it is, with a retry that fetches again", async () => {
  // 2025-01-01 09:05 UTC, and 17:05 where the page runs at +08:00.
  const at = Date.parse("2025-01-01T09:05:00Z") / 1000;
  const kept = JSON.stringify([A, B].map((n) => ({ ...n, fetched_at: at })));
  const fresh = JSON.stringify([A, B, C]);
  const h = await pages.open({
    timezoneId: "Asia/Shanghai",
    answers: {
      fetch_nodes_cmd: { fn: `(a, calls) => ({ value: calls.filter((c) => c.cmd === "fetch_nodes_cmd").length === 1 ? ${kept} : ${fresh} })` },
      ping_node: { value: 30 },
    },
  });
  try {
    await untilText(h, "#kept-notice span", "订阅更新失败，正在使用 17:05 的节点列表");
    assert.deepEqual(await cardTexts(h, ".node-name"), [A.name, B.name]);
    await untilText(h, "#node-card-name", A.name);
    assert.equal(await h.banner(), null, "a kept list is no failure to load");
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click("#kept-notice button");
    await until(async () => (await cardTexts(h, ".node-name")).length === 3, "the fresh list");
    assert.equal(await h.page.$("#kept-notice"), null, "a fresh list takes the notice away");
    assert.equal((await h.calls("fetch_nodes_cmd")).length, 2);
  } finally {
    await h.close();
  }
});

// Node shapes as the bridge carries them, and the kind their card shows.
const KINDS = [
  [{ proto: "vmess", transport: "ws", security: "tls", cipher: "auto" }, "VMess · WS · TLS"],
  [{ proto: "vmess", cipher: "auto" }, "VMess"],
  [{ proto: "vless", security: "reality", flow: "xtls-rprx-vision" }, "VLESS · REALITY"],
  [{ proto: "vless", transport: "grpc" }, "VLESS · gRPC"],
  [{ proto: "vless", transport: "http", security: "tls" }, "VLESS · H2 · TLS"],
  [{ proto: "vless", transport: "httpupgrade" }, "VLESS · HTTPUpgrade"],
  [{ proto: "trojan", transport: "grpc", security: "tls" }, "Trojan · gRPC"],
  [{ proto: "trojan", security: "tls" }, "Trojan"],
  [{ proto: "hysteria2", security: "tls", obfs: "salamander" }, "Hysteria2"],
  [{ proto: "tuic", security: "tls" }, "TUIC"],
  [{ proto: "anytls", security: "tls" }, "AnyTLS"],
  [{ proto: "ss", cipher: "aes-128-gcm" }, "Shadowsocks"],
  [{ proto: "http" }, "HTTP"],
  [{ proto: "http", security: "tls" }, "HTTP · TLS"],
  [{ proto: "socks", username: "u" }, "SOCKS5"],
  // A kind this page does not know yet still says what it is.
  [{ proto: "wireguard", transport: "quic" }, "WIREGUARD · quic"],
];

test("each card shows its node's kind in short", async () => {
  const nodes = KINDS.map(([shape], i) => node(`节点-${i}`, `k${i}.example`, shape));
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: nodes }, ping_node: { value: 9 } } });
  try {
    await untilText(h, "#node-card-name", "节点-0");
    assert.deepEqual(await cardTexts(h, ".node-kind"), KINDS.map(([, label]) => label));
    assert.deepEqual(await cardTexts(h, ".node-name"), nodes.map((n) => n.name), "the kind is not part of the name");
  } finally {
    await h.close();
  }
});

const XHTTP = "不支持：xhttp 传输";
const MKCP = "不支持：mKCP 传输";
const dark = (name, server, reason) => node(name, server, { unsupported: reason });

test("unsupported nodes stay in the list greyed with their reason, counted, never probed", async () => {
  const list = [dark("X-1", "x1.example", XHTTP), A, dark("X-2", "x2.example", MKCP), B, dark("X-3", "x3.example", XHTTP)];
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: list }, ping_node: { fn: `(a) => ({ value: a.server === "b.example" ? 20 : 60 })` } },
  });
  try {
    await untilText(h, "#node-card-name", B.name);
    assert.deepEqual(await cardTexts(h, ".node-name"), list.map((n) => n.name), "kept in their order");
    const greyed = await h.page.$$eval("#node-list .node-card", (cards) => cards.map((c) => c.classList.contains("unsupported")));
    assert.deepEqual(greyed, [true, false, true, false, true]);
    assert.deepEqual(await cardTexts(h, ".node-reason"), [XHTTP, MKCP, XHTTP]);
    assert.deepEqual(await cardTexts(h, ".node-latency"), ["60 ms", "20 ms"], "only the nodes that can connect have a latency");
    const opacity = await h.page.$eval("#node-list .node-card.unsupported .node-text", (e) => getComputedStyle(e).opacity);
    assert.ok(Number(opacity) < 1, `an unsupported card is drawn faint (opacity ${opacity})`);
    assert.equal(await h.text("#node-unsupported-count"), "3 个节点不支持");
    assert.equal(await h.visible("#node-unsupported-count"), false, "the count belongs to the node list's view");
    await h.page.click(".bottom-nav [data-view=nodes]");
    assert.equal(await h.visible("#node-unsupported-count"), true);
    assert.deepEqual((await h.calls("ping_node")).map((c) => c.args.server), ["a.example", "b.example"]);

    // A refresh leaves them unprobed too.
    await h.page.click("#node-refresh");
    await until(async () => (await h.calls("ping_node")).length === 4, "the refresh's probes");
    await until(async () => (await h.calls("fetch_nodes_cmd")).length === 2, "the refresh's fetch");
    assert.deepEqual((await h.calls("ping_node")).slice(2).map((c) => c.args.server), ["a.example", "b.example"]);
  } finally {
    await h.close();
  }
  // A list without unsupported nodes says nothing of them.
  const plain = await pages.open({ answers: { fetch_nodes_cmd: { value: [A, B] }, ping_node: { value: 5 } } });
  try {
    await untilText(plain, "#node-card-name", A.name);
    await plain.page.click(".bottom-nav [data-view=nodes]");
    assert.equal(await plain.visible("#node-unsupported-count"), false);
    assert.equal(await plain.text("#node-unsupported-count"), "");
  } finally {
    await plain.close();
  }
});

test("an unsupported node is never picked: not by the round, not by a connect during it", async () => {
  const first = dark("X-1", "x1.example", XHTTP);
  const cases = [
    // Nothing answers: the first node that can connect is taken, not the first of the list.
    { list: [first, A, B], ms: {}, chosen: A },
    { list: [first, A, B], ms: { "b.example": 30 }, chosen: B },
  ];
  for (const c of cases) {
    const h = await pages.open({
      answers: { fetch_nodes_cmd: { value: c.list }, ping_node: { fn: `(a) => ({ value: ${JSON.stringify(c.ms)}[a.server] || 0 })` } },
    });
    try {
      await untilText(h, "#node-card-name", c.chosen.name);
      assert.deepEqual(await selectedNames(h), [c.chosen.name]);
      assert.deepEqual(await h.page.evaluate(() => nimbrelPage.state.currentNode), c.chosen);
    } finally {
      await h.close();
    }
  }

  // A connect while the round has no answer yet waits, and then takes a node that can connect.
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [first, A, B] }, ping_node: { hold: true } } });
  try {
    await until(async () => (await h.heldCount("ping_node")) === 2, "two probes in flight");
    await h.page.click("#btn-connect");
    await h.release("ping_node", { value: 0 });
    await h.release("ping_node", { value: 0 });
    await until(async () => (await h.calls("connect")).length === 1, "connect call");
    assert.deepEqual((await h.calls("connect"))[0].args.node, A);
  } finally {
    await h.close();
  }

  // A list of nothing but unsupported nodes picks none, and a connect says it has no node.
  const none = await pages.open({ answers: { fetch_nodes_cmd: { value: [first, dark("X-2", "x2.example", MKCP)] } } });
  try {
    await until(async () => (await none.calls("check_update")).length === 1, "start-up");
    await none.page.click("#btn-connect");
    await until(() => none.banner(), "banner");
    assert.equal(await none.banner(), "⚠ 节点加载失败，请检查网络后重试");
    assert.deepEqual(await none.calls("connect"), []);
    assert.deepEqual(await none.calls("ping_node"), []);
    assert.equal(await none.page.evaluate(() => nimbrelPage.state.currentNode), null);
  } finally {
    await none.close();
  }
});

test("a click on an unsupported node shows its reason and changes nothing", async () => {
  const x = dark("X-1", "x1.example", XHTTP);
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [A, x] }, ping_node: { value: 10 } } });
  try {
    await untilText(h, "#node-card-name", A.name);
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click("#node-list .node-card:nth-child(2)");
    await until(() => h.banner(), "banner");
    assert.equal(await h.banner(), "⚠ " + XHTTP);
    assert.deepEqual(await selectedNames(h), [A.name]);
    assert.deepEqual(await h.page.evaluate(() => nimbrelPage.state.currentNode), A);
    assert.equal((await h.calls("connect")).length, 1, "no reconnect");
    assert.deepEqual(await h.calls("disconnect"), []);
    assert.equal(await h.text("#connect-label"), "已连接");
  } finally {
    await h.close();
  }
});

test("QUIC nodes are probed with their proto and marked as measured by UDP", async () => {
  const hy = node("HY-1", "hy.example", { proto: "hysteria2", security: "tls" });
  const tu = node("TU-1", "tu.example", { proto: "tuic", security: "tls", password: "p" });
  const tr = node("TR-1", "tr.example", { proto: "trojan", security: "tls" });
  const hidden = node("HY-2", "hy2.example", { proto: "hysteria2", security: "tls", obfs: "salamander", obfs_password: "ob" });
  const ms = { "hy.example": 12, "tu.example": 0, "tr.example": 30, "hy2.example": 40 };
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: [tr, hy, tu, hidden] }, ping_node: { fn: `(a) => ({ value: ${JSON.stringify(ms)}[a.server] })` } },
  });
  try {
    // The UDP node is the fastest and is picked like any other.
    await untilText(h, "#node-card-name", hy.name);
    assert.deepEqual(
      (await h.calls("ping_node")).map((c) => c.args),
      [
        { server: "tr.example", port: 443, proto: "trojan" },
        { server: "hy.example", port: 443, proto: "hysteria2" },
        { server: "tu.example", port: 443, proto: "tuic" },
        // Its server answers only a datagram sealed with the obfuscation password.
        { server: "hy2.example", port: 443, proto: "hysteria2", obfs_password: "ob" },
      ]
    );
    assert.deepEqual(await cardTexts(h, ".node-latency"), ["30 ms", "12 ms", "超时", "40 ms"]);
    const marks = await h.page.$$eval("#node-list .node-card", (cards) => cards.map((c) => c.querySelector(".node-probe")?.textContent ?? null));
    assert.deepEqual(marks, [null, "UDP", "UDP", "UDP"]);
    assert.equal(await h.text("#node-card-latency"), "12 ms", "the dashboard shows the number alone");
  } finally {
    await h.close();
  }
});

test("the client's own switch is followed by the node's id where names repeat", async () => {
  const twinA = node("同名", "first.example");
  const twinB = node("同名", "second.example");
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: [twinA, twinB] }, ping_node: { fn: `(a) => ({ value: a.server === "first.example" ? 10 : 20 })` }, connect: { hold: true } },
  });
  try {
    await untilText(h, "#node-card-name", "同名");
    await h.page.click("#btn-connect");
    await until(async () => (await h.heldCount("connect")) === 1, "connect");
    // The client connected through the second node of the same name.
    await h.release("connect", { value: twinB });
    await untilText(h, "#connect-label", "已连接");
    const selectedIds = await h.page.$$eval("#node-list .node-card.selected", (cards) => cards.map((c) => c.dataset.id));
    assert.deepEqual(selectedIds, [twinB.id]);
    assert.equal(await h.text("#node-card-latency"), "20 ms");
    assert.deepEqual(await h.page.evaluate(() => nimbrelPage.state.currentNode), twinB);
  } finally {
    await h.close();
  }
});
