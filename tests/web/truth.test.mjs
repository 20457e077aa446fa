// The window shows what the client does: the connection's node through a new list, the node the
// button will use, a switch while it happens, latencies by value, failures in plain words.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const TOKYO = node("东京-01", "tokyo.example", { flag: "🇯🇵", id: "vless-tokyo" });
const HK = node("香港-02", "hk.example", { flag: "🇭🇰", id: "vless-hk" });
const FIRST = [TOKYO, HK];
const MEMBER_HK = node("会员-香港", "m-hk.example", { flag: "🇭🇰", id: "vless-m-hk" });
const MEMBER_JP = node("会员-日本", "m-jp.example", { flag: "🇯🇵", id: "vless-m-jp" });
const MS = { "tokyo.example": 90, "hk.example": 30, "m-hk.example": 40, "m-jp.example": 20 };
const RECORD = { email: "user@example.com", subscribe_url: "https://svc.example/s/member/abcdef0123" };
const STATUS = (over) => ({ connected: true, latency_ms: 30, up_speed: 0, down_speed: 0, total_mb: 0, node_name: "香港-02", ...over });

// The first download answers FIRST, every later one `later` (the account's list).
function answers(later, extra = {}) {
  return {
    fetch_nodes_cmd: {
      fn: `(a, calls) => ({ value: calls.filter((c) => c.cmd === "fetch_nodes_cmd").length === 1 ? ${JSON.stringify(FIRST)} : ${JSON.stringify(later)} })`,
    },
    ping_node: { fn: `(a) => ({ value: ${JSON.stringify(MS)}[a.server] })` },
    nb_login: { value: RECORD },
    status: { value: STATUS() },
    ...extra,
  };
}

const selected = (h) => h.page.$$eval("#node-list .node-card.selected .node-name", (els) => els.map((e) => e.textContent));
const names = (h) => h.page.$$eval("#node-list .node-card .node-name", (els) => els.map((e) => e.textContent));

async function connectedPage(later, extra) {
  const h = await pages.open({ clock: true, answers: answers(later, extra) });
  await untilText(h, "#node-card-name", "香港-02");
  await h.page.click("#btn-connect");
  await untilText(h, "#connect-label", "已连接");
  return h;
}

async function signIn(h) {
  await h.page.click("#auth-entry");
  await h.page.fill("#auth-email", RECORD.email);
  await h.page.fill("#auth-password", "password1");
  await h.page.click("#auth-submit");
}

test("sign-in while connected keeps the connection's node shown; gone from the list, the page says so and offers the switch", async () => {
  const h = await connectedPage([MEMBER_HK, MEMBER_JP]);
  try {
    await signIn(h);
    await until(async () => (await names(h)).join() === "会员-香港,会员-日本", "the account's list");
    await until(() => h.visible("#node-gone"), "the offer to switch");
    // The client still carries 香港-02: the page says that, in every place.
    assert.equal(await h.text("#connect-label"), "已连接");
    assert.equal(await h.text("#node-card-name"), "香港-02");
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.currentNode.name), "香港-02");
    await h.page.clock.runFor(1000);
    assert.equal(await h.text("#node-card-name"), "香港-02", "a poll naming the old node changes nothing");
    assert.deepEqual(await selected(h), [], "no card of the new list claims the connection");
    assert.equal(await h.text("#node-gone .node-gone-text"), "已不在新的节点列表中");
    assert.equal(await h.page.$eval("#node-gone", (e) => e.title), "节点 香港-02 已不在新的节点列表中，连接仍在使用它");
    assert.equal(await h.banner(), "节点 香港-02 已不在新的节点列表中，连接仍在使用它");
    assert.equal(await h.visible("#node-card .node-sub"), false);
    assert.equal(await h.text("#node-gone .node-gone-switch"), "切换到 会员-日本");
    assert.equal((await h.calls("connect")).length, 1, "no reconnect by itself");
    assert.equal((await h.calls("disconnect")).length, 0);

    // Taking the offer moves the connection to the fastest node of the new list.
    await h.page.click("#node-gone .node-gone-switch");
    await until(async () => (await h.calls("connect")).length === 2, "the reconnect");
    assert.equal((await h.calls("disconnect")).length, 1);
    assert.equal((await h.calls("connect"))[1].args.node.name, "会员-日本");
    await untilText(h, "#node-card-name", "会员-日本");
    assert.deepEqual(await selected(h), ["会员-日本"]);
    assert.equal(await h.visible("#node-gone"), false);
    assert.equal(await h.text("#node-card .node-sub"), "已连接");
    assert.equal(await h.hasClass("#view-dashboard", "active"), true, "the offer's click is no click on the card");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("a new list that still has the connection's node marks it, found by its id", async () => {
  // The same node under a new name: its connection fields, and with them its id, are the same.
  const renamed = { ...HK, name: "香港-02 高速" };
  const h = await connectedPage([MEMBER_JP, renamed]);
  try {
    await signIn(h);
    await until(async () => (await names(h)).join() === "会员-日本,香港-02 高速", "the new list");
    await until(async () => (await selected(h)).length === 1, "the connection's card marked");
    assert.deepEqual(await selected(h), ["香港-02 高速"]);
    await until(async () => (await h.calls("ping_node")).length === 4, "the new list measured");
    await h.page.clock.runFor(100);
    assert.deepEqual(await selected(h), ["香港-02 高速"], "the faster 会员-日本 does not take over");
    assert.equal(await h.text("#node-card-name"), "香港-02");
    assert.equal(await h.visible("#node-gone"), false);
    assert.equal((await h.calls("connect")).length, 1);
  } finally {
    await h.close();
  }
});

test("before connecting, the chooser shows the node the button will use", async () => {
  const h = await pages.open({ answers: { ...answers([]), ping_node: { hold: true } } });
  try {
    await until(async () => (await h.heldCount("ping_node")) === 2, "the probes");
    assert.equal(await h.text("#node-current"), "选择节点 ▾", "nothing picked yet");
    await h.release("ping_node", { value: 90 });
    await h.release("ping_node", { value: 30 });
    await untilText(h, "#node-current .chooser-name", "香港-02");
    const parts = await h.page.$$eval("#node-current > span", (els) => els.map((e) => e.textContent));
    assert.deepEqual(parts, ["🇭🇰", "香港-02", "30 ms", "▾"]);
    assert.equal(await h.visible("#node-current"), true);
    // The user's pick shows there at once.
    await h.page.click(".bottom-nav [data-view=nodes]");
    await h.page.click('.node-card[data-name="东京-01"]');
    assert.deepEqual(await h.page.$$eval("#node-current > span", (els) => els.map((e) => e.textContent)), ["🇯🇵", "东京-01", "90 ms", "▾"]);
  } finally {
    await h.close();
  }
});

test("a failover shows 切换中… and the dead node's 超时 from the first failed check, then the new node", async () => {
  const h = await connectedPage([]);
  try {
    await h.page.clock.runFor(1000);
    await untilText(h, "#latency", "延迟 30 ms");
    await h.set("status", { value: STATUS({ latency_ms: 0, no_answer: true, switching: true }) });
    await h.page.clock.runFor(1000);
    await untilText(h, "#connect-label", "切换中…");
    assert.equal(await h.text("#node-card .node-sub"), "切换中…");
    assert.equal(await h.text("#node-card-latency"), "超时");
    assert.equal(await h.text("#latency"), "延迟 超时");
    assert.equal(await h.text('.node-card[data-name="香港-02"] .node-latency'), "超时", "the list's card too");
    assert.equal(await h.hasClass("#node-card-latency", "lat-timeout"), true);

    await h.set("status", { value: STATUS({ node_name: "东京-01", latency_ms: 88 }) });
    await h.page.clock.runFor(1000);
    await untilText(h, "#node-card-name", "东京-01");
    assert.equal(await h.text("#connect-label"), "已连接");
    assert.equal(await h.text("#node-card .node-sub"), "已连接");
    assert.equal(await h.text("#node-card-latency"), "88 ms");
    assert.equal(await h.text('.node-card[data-name="香港-02"] .node-latency'), "超时", "the dead node stays 超时");
    assert.deepEqual(await selected(h), ["东京-01"]);
  } finally {
    await h.close();
  }
});

test("latencies are coloured by value, timeouts grey", async () => {
  const cases = [
    [12, "lat-good", "rgb(43, 196, 138)"],
    [149, "lat-good", "rgb(43, 196, 138)"],
    [150, "lat-fair", "rgb(224, 161, 0)"],
    [299, "lat-fair", "rgb(224, 161, 0)"],
    [300, "lat-slow", "rgb(232, 89, 12)"],
    [2400, "lat-slow", "rgb(232, 89, 12)"],
    [0, "lat-timeout", "rgb(138, 145, 159)"],
  ];
  const nodes = cases.map(([ms], i) => node("N" + i, "n" + i + ".example", { id: "n" + i }));
  const byServer = Object.fromEntries(cases.map(([ms], i) => ["n" + i + ".example", ms]));
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: nodes }, ping_node: { fn: `(a) => ({ value: ${JSON.stringify(byServer)}[a.server] })` } },
  });
  try {
    await untilText(h, "#node-card-name", "N0");
    const got = await h.page.$$eval("#node-list .node-card .node-latency", (els) =>
      els.map((e) => [e.textContent, [...e.classList].find((c) => c.startsWith("lat-")), getComputedStyle(e).color])
    );
    assert.deepEqual(
      got,
      cases.map(([ms, cls, color]) => [ms > 0 ? ms + " ms" : "超时", cls, color])
    );
    assert.equal(await h.page.$eval("#node-card-latency", (e) => getComputedStyle(e).color), "rgb(43, 196, 138)");
  } finally {
    await h.close();
  }
});

// What the client answered, where, and what the user reads; the original stays behind 详情.
const FAILURES = [
  ["fetch", "Couldn't resolve host name: Could not resolve host: abc", "⚠ 订阅加载失败: 找不到服务器 abc：请检查地址是否填写正确，以及网络是否可用"],
  ["fetch", "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", "⚠ 订阅加载失败: 无法连接到服务器：请检查网络连接后重试"],
  ["fetch", "SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate", "⚠ 订阅加载失败: 服务器的证书不受信任，已停止连接：请确认地址正确，并检查所在网络是否拦截了连接"],
  ["fetch", "Timeout was reached: Connection timed out after 30001 milliseconds", "⚠ 订阅加载失败: 连接服务器超时：请检查网络后重试"],
  ["fetch", "http status: 404", "⚠ 订阅加载失败: 服务器上没有这个地址（HTTP 404）：请检查订阅地址是否正确"],
  ["fetch", "http status: 403", "⚠ 订阅加载失败: 服务器拒绝访问（HTTP 403）：请重新登录，或检查订阅是否仍然有效"],
  ["fetch", "http status: 502", "⚠ 订阅加载失败: 服务器暂时出错（HTTP 502）：请稍后重试"],
  // WinHTTP's failures, as the system words them (English under wine, Chinese on a Chinese Windows).
  ["fetch", "The server name or address could not be resolved (os error 12007)", "⚠ 订阅加载失败: 找不到服务器：请检查地址是否填写正确，以及网络是否可用"],
  ["fetch", "无法与服务器建立连接 (os error 12029)", "⚠ 订阅加载失败: 无法连接到服务器：请检查网络连接后重试"],
  ["fetch", "发生了安全错误 (os error 12175)", "⚠ 订阅加载失败: 服务器的证书不受信任，已停止连接：请确认地址正确，并检查所在网络是否拦截了连接"],
  ["fetch", "订阅解析失败", "⚠ 订阅加载失败: 订阅解析失败"],
  ["connect", "No such file or directory (os error 2)", "⚠ 连接失败: 找不到代理核心 sing-box：请重新安装 Nimbrel加速"],
  ["connect", "系统找不到指定的文件。 (os error 2)", "⚠ 连接失败: 找不到代理核心 sing-box：请重新安装 Nimbrel加速"],
  ["connect", "Permission denied (os error 13)", "⚠ 连接失败: 代理核心无法运行（被系统或安全软件拒绝）：请检查安全软件的拦截记录，或重新安装 Nimbrel加速"],
  ["connect", "提权启动失败(代码 126)", "⚠ 连接失败: 没有获得管理员授权，TUN 模式无法启动：请在授权窗口中允许，或关闭 TUN 模式后再连接"],
  ["connect", "提权启动失败(代码 2)", "⚠ 连接失败: 找不到代理核心 sing-box：请重新安装 Nimbrel加速"],
  ["connect", "连接失败：隧道不可达，请检查节点或网络", "⚠ 连接失败：隧道不可达，请检查节点或网络"],
  ["connect", "代理核心已退出：端口 10808、10809 或 9097 可能已被其他程序占用", "⚠ 连接失败: 代理核心已退出：端口 10808、10809 或 9097 可能已被其他程序占用"],
  ["login", "邮箱或密码错误", "⚠ 登录失败：邮箱或密码错误"],
  ["login", "Couldn't connect to server", "⚠ 登录失败：无法连接到服务器：请检查网络连接后重试"],
];

test("failures: one prefix, a plain sentence with a next step, the original behind 详情", async () => {
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: FIRST }, ping_node: { value: 20 } } });
  try {
    await untilText(h, "#node-card-name", "东京-01");
    for (const [where, raw, says] of FAILURES) {
      await h.page.evaluate(() => document.getElementById("error-banner")?.remove());
      if (where === "fetch") {
        await h.set("fetch_nodes_cmd", { error: raw });
        await h.page.evaluate(() => loadNodes());
      } else if (where === "connect") {
        await h.set("connect", { error: raw });
        await h.page.click("#btn-connect");
      } else {
        await h.set("nb_login", { error: raw });
        await h.page.evaluate(() => openAuth());
        await h.page.fill("#auth-email", "a@b.c");
        await h.page.fill("#auth-password", "password1");
        await h.page.click("#auth-submit");
        await untilText(h, "#auth-submit", "登录");
        await h.page.click("#auth-close");
      }
      assert.equal(await until(() => h.banner(), raw), says, raw);
      assert.equal(await h.bannerKind(), "error");
      const plainAlready = says.endsWith(raw);
      assert.equal(await h.bannerDetail(), plainAlready ? null : raw, raw);
    }
    // 详情 opens the original and keeps the banner until the user closes it.
    await h.set("connect", { error: "Permission denied (os error 13)" });
    await h.page.click("#btn-connect");
    await until(() => h.page.$("#error-banner .banner-more"), "the 详情 button");
    await h.page.click("#error-banner .banner-more");
    assert.equal(await h.visible("#error-banner .banner-detail"), true);
    await new Promise((r) => setTimeout(r, 5600));
    assert.equal(await h.visible("#error-banner .banner-detail"), true, "still open after 5 s");
    await h.page.click("#error-banner .banner-more");
    await until(async () => (await h.page.$("#error-banner")) === null, "closed");
  } finally {
    await h.close();
  }
});

test("更新订阅 downloads again, keeps the selection and says when the list was downloaded", async () => {
  const later = [node("大阪-03", "osaka.example", { id: "vless-osaka" }), TOKYO, HK];
  const h = await pages.open({ clock: true, answers: answers(later) });
  try {
    await untilText(h, "#node-card-name", "香港-02");
    await h.page.click(".bottom-nav [data-view=nodes]");
    assert.match(await h.text("#node-updated"), /^更新于 00:0[01]$/);
    await h.page.click('.node-card[data-name="东京-01"]');
    await h.page.clock.runFor(5 * 60_000);
    await h.page.click("#node-update");
    await until(async () => (await names(h)).join() === "大阪-03,东京-01,香港-02", "the list downloaded again");
    await until(async () => (await h.calls("ping_node")).length === 5, "the new list measured");
    await untilText(h, '.node-card[data-name="香港-02"] .node-latency', "30 ms");
    assert.deepEqual(await selected(h), ["东京-01"], "the user's choice stays over the faster 香港-02");
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.currentNode.name), "东京-01");
    assert.equal(await h.text("#node-updated"), "更新于 00:06");
    assert.equal(await h.text("#node-update"), "更新订阅");

    // A failed download keeps the list, its time and the selection.
    await h.set("fetch_nodes_cmd", { error: "http status: 503" });
    await h.page.clock.runFor(60_000);
    await h.page.click("#node-update");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 订阅加载失败: 服务器暂时出错（HTTP 503）：请稍后重试");
    assert.equal(await h.text("#node-updated"), "更新于 00:06");
    assert.deepEqual(await names(h), ["大阪-03", "东京-01", "香港-02"]);
    assert.deepEqual(await selected(h), ["东京-01"]);
  } finally {
    await h.close();
  }
});

test("更新订阅 while connected keeps the connection's node", async () => {
  const h = await connectedPage([MEMBER_JP, HK]);
  try {
    await h.page.click("#node-card");
    await h.page.click("#node-update");
    await until(async () => (await names(h)).join() === "会员-日本,香港-02", "the list downloaded again");
    await until(async () => (await h.calls("ping_node")).length === 4, "measured");
    await h.page.clock.runFor(100);
    assert.deepEqual(await selected(h), ["香港-02"]);
    assert.equal(await h.text("#node-card-name"), "香港-02");
    assert.equal((await h.calls("connect")).length, 1);
  } finally {
    await h.close();
  }
});
