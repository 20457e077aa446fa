import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const GiB = 1024 * 1024 * 1024;

test("fmtBytes and fmtDate", async () => {
  // Shanghai is UTC+8, so a late-evening UTC time is already the next local day.
  const h = await pages.open({ timezoneId: "Asia/Shanghai" });
  try {
    const bytes = [
      [0, "0 MB"],
      [undefined, "0 MB"],
      [10485760, "10 MB"],
      [1610612736, "1.50 GB"],
      [1023.6 * 1024 * 1024, "1024 MB"],
      [1024 * 1024 * 1024, "1.00 GB"],
      [600 * 1024, "1 MB"],
      [5 * 1024 * GiB, "5120.00 GB"],
    ];
    for (const [b, want] of bytes) assert.equal(await h.page.evaluate((x) => fmtBytes(x), b), want, String(b));
    const dates = [
      [0, "--"],
      [undefined, "--"],
      [1700000000, "2023-11-15"],
      [1704038400, "2024-01-01"],
      [86400 * 3, "1970-01-04"],
    ];
    for (const [ts, want] of dates) assert.equal(await h.page.evaluate((x) => fmtDate(x), ts), want, String(ts));
  } finally {
    await h.close();
  }
});

test("member view shows usage and expiry and refreshes when shown", async () => {
  const cases = [
    { info: { upload: 0.5 * GiB, download: 0.5 * GiB, total: 3 * GiB, expire: 1704038400 }, expire: "到期时间 2023-12-31", usage: "1.00 GB / 3.00 GB", width: "33.3%" },
    { info: { upload: 5 * GiB, download: 0, total: 4 * GiB, expire: 0 }, expire: "到期时间 --", usage: "5.00 GB / 4.00 GB", width: "100%" },
    { info: { upload: 10485760, download: 0, total: 0, expire: 0 }, expire: "到期时间 --", usage: "10 MB / 0 MB", width: "0%" },
  ];
  // The page runs in UTC here; the bar keeps one decimal (the style reads it back normalised).
  for (const c of cases) {
    const h = await pages.open({ answers: { user_info: { value: c.info } } });
    try {
      await untilText(h, "#usage-text", c.usage);
      assert.deepEqual(
        [await h.text("#member-expire"), await h.text("#usage-text"), await h.page.$eval("#usage-fill", (e) => e.style.width)],
        [c.expire, c.usage, c.width]
      );
    } finally {
      await h.close();
    }
  }
  const h = await pages.open({ answers: { user_info: { error: "订阅无用户信息" } } });
  try {
    await until(async () => (await h.calls("user_info")).length === 1, "start-up");
    await h.page.click(".bottom-nav [data-view=member]");
    await until(async () => (await h.calls("user_info")).length === 2, "refresh on show");
    assert.equal(await h.text("#usage-text"), "0 GB / 10 GB");
    assert.equal(await h.banner(), null, "a background refresh fails silently");
    await h.page.click("#btn-buy");
    await until(async () => (await h.calls("open_site")).length === 1, "open_site");
    assert.deepEqual((await h.calls("open_site"))[0].args, { url: "https://nimbrel.invalid/shop/" });
  } finally {
    await h.close();
  }
});

test("autostart switch flips only when the backend agrees", async () => {
  const h = await pages.open();
  try {
    await until(async () => (await h.calls("get_autostart")).length === 1, "start-up");
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#sw-autostart");
    await until(() => h.hasClass("#sw-autostart", "on"), "switch on");
    assert.deepEqual((await h.calls("set_autostart"))[0].args, { enabled: true });
    await h.set("set_autostart", { error: "拒绝访问。 (os error 5)" });
    await h.page.click("#sw-autostart");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 设置失败: 拒绝访问。 (os error 5)");
    assert.deepEqual((await h.calls("set_autostart"))[1].args, { enabled: false });
    assert.equal(await h.hasClass("#sw-autostart", "on"), true);
    // The tray switch only changes its look.
    const before = (await h.calls()).length;
    await h.page.click("#sw-tray");
    assert.equal(await h.hasClass("#sw-tray", "on"), false);
    await h.page.click("#sw-tray");
    assert.equal(await h.hasClass("#sw-tray", "on"), true);
    assert.equal((await h.calls()).length, before);
  } finally {
    await h.close();
  }
});

test("TUN switch: connects in the new mode, also from disconnected; a refusal changes nothing", async () => {
  const N = node("香港-01", "hk.example");
  // The poll keeps finding the connection up, so a slow run never sees it fall back between clicks.
  const up = { connected: true, latency_ms: 20, up_speed: 0, down_speed: 0, total_mb: 0, node_name: N.name };
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [N] }, ping_node: { value: 20 }, status: { value: up } } });
  try {
    await untilText(h, "#node-card-name", N.name);
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#sw-tun");
    await untilText(h, "#connect-label", "已连接");
    assert.equal(await h.hasClass("#sw-tun", "on"), true);
    assert.deepEqual((await h.calls("set_tun_mode"))[0].args, { enabled: true });
    assert.equal((await h.calls("disconnect")).length, 0);
    assert.deepEqual((await h.calls("connect"))[0].args, { node: N, picked_automatically: true });
    assert.equal(await h.banner(), "TUN 模式开启，正在连接…");

    await h.page.click("#sw-tun");
    await until(async () => (await h.calls("connect")).length === 2, "second connect");
    const seq = (await h.calls()).map((c) => c.cmd).filter((c) => ["set_tun_mode", "connect", "disconnect"].includes(c));
    assert.deepEqual(seq, ["set_tun_mode", "connect", "set_tun_mode", "disconnect", "connect"]);
    assert.deepEqual((await h.calls("set_tun_mode"))[1].args, { enabled: false });
    assert.equal(await h.banner(), "已切换系统代理模式，正在连接…");
    await untilText(h, "#connect-label", "已连接");

    await h.set("set_tun_mode", { error: "boom" });
    await h.page.click("#sw-tun");
    const unexplained = "⚠ 设置失败: 出现了意外错误：请重试；仍然不行时，请在设置的“日志”中查看详情";
    assert.equal(await untilText(h, "#error-banner .banner-text", unexplained), unexplained);
    assert.equal(await h.bannerDetail(), "boom");
    assert.equal(await h.hasClass("#sw-tun", "on"), false);
    assert.equal((await h.calls("connect")).length, 2);
    assert.equal((await h.calls("disconnect")).length, 1);
  } finally {
    await h.close();
  }
});

const ACCOUNT_SUB = "https://svc.example/s/member/0123456789abcdef";
const GOOD = [node("东京-01", "tokyo.example")];

// The address typed, what the client answers when the page tries it, what the dialog then says.
const TRIES = [
  { url: "abc", answer: { error: "Couldn't resolve host name: Could not resolve host: abc" }, says: "这个地址没有给出节点：找不到服务器 abc：请检查地址是否填写正确，以及网络是否可用" },
  { url: "https://svc.example/missing", answer: { error: "http status: 404" }, says: "这个地址没有给出节点：服务器上没有这个地址（HTTP 404）：请检查订阅地址是否正确" },
  { url: "https://svc.example/page.html", answer: { error: "订阅解析失败" }, says: "这个地址没有给出节点：订阅解析失败" },
  { url: "https://svc.example/empty", answer: { value: [] }, says: "这个地址没有给出节点：订阅里没有节点" },
];

async function openSubUrlDialog(h) {
  if (!(await h.visible("#menu-suburl"))) await h.page.click(".bottom-nav [data-view=settings]");
  await h.page.click("#menu-suburl");
  await until(() => h.visible("#suburl-overlay"), "the address dialog");
}

async function trySubUrl(h, url, answer) {
  await h.set("fetch_nodes_cmd", answer);
  await h.page.fill("#suburl-input", url);
  await h.page.click("#suburl-save");
}

test("subscription address: the page's own dialog, the token masked, an address tried before it is saved", async () => {
  const h = await pages.open({ storage: { subUrl: ACCOUNT_SUB, nbSubUrl: ACCOUNT_SUB, nbEmail: "a@b.c" } });
  const dialogs = [];
  h.page.on("dialog", (d) => {
    dialogs.push(d.type());
    d.dismiss();
  });
  try {
    await until(async () => (await h.calls("user_info")).length === 1, "start-up");
    await openSubUrlDialog(h);
    assert.equal(await h.text("#suburl-current"), "当前：https://svc.example/s/member/0123••••（账号订阅）");
    assert.equal(await h.page.inputValue("#suburl-input"), "", "the token is not put in plain view");
    const bodyText = await h.page.evaluate(() => document.body.innerText);
    assert.equal(bodyText.includes("456789abcdef"), false);

    for (const t of TRIES) {
      await trySubUrl(h, t.url, t.answer);
      await untilText(h, "#suburl-status", t.says);
      assert.equal(await h.visible("#suburl-force"), true, t.url);
      assert.equal(await h.visible("#suburl-overlay"), true, t.url);
      assert.deepEqual((await h.calls("fetch_nodes_cmd")).at(-1).args, { url: t.url });
      assert.equal((await h.storage()).subUrl, ACCOUNT_SUB, t.url + " is not saved");
    }
    // The user's explicit choice keeps an address that gave no nodes.
    await h.page.click("#suburl-force");
    await until(async () => (await h.storage()).subUrl === "https://svc.example/empty", "kept anyway");
    assert.equal(await h.visible("#suburl-overlay"), false);

    // An address that gives nodes is saved at once, and the list comes from it.
    await openSubUrlDialog(h);
    assert.equal(await h.visible("#suburl-force"), false, "a new try starts clean");
    const before = (await h.calls("fetch_nodes_cmd")).length;
    await trySubUrl(h, "  https://other.example/s/2?token=secret99  ", { value: GOOD });
    await until(async () => (await h.storage()).subUrl === "https://other.example/s/2?token=secret99", "saved");
    await untilText(h, "#node-list .node-card .node-name", "东京-01");
    assert.deepEqual((await h.calls("fetch_nodes_cmd")).slice(before).map((c) => c.args.url), [
      "https://other.example/s/2?token=secret99",
      "https://other.example/s/2?token=secret99",
    ]);
    await openSubUrlDialog(h);
    assert.equal(await h.text("#suburl-current"), "当前：https://other.example/s/••••?token=••••");

    // Cleared while signed in: back to the account's subscription.
    await h.page.fill("#suburl-input", "   ");
    await h.page.click("#suburl-save");
    await until(async () => (await h.storage()).subUrl === ACCOUNT_SUB, "the account's subscription");
    assert.deepEqual((await h.calls("fetch_nodes_cmd")).at(-1).args, { url: ACCOUNT_SUB });
    assert.deepEqual((await h.calls("user_info")).at(-1).args, { url: ACCOUNT_SUB });
    assert.deepEqual(dialogs, [], "no browser prompt");
  } finally {
    await h.close();
  }
});

test("subscription address cleared when not signed in goes back to the default; closing changes nothing", async () => {
  const h = await pages.open({ storage: { subUrl: "https://old.example/s/1" } });
  try {
    await until(async () => (await h.calls("user_info")).length === 1, "start-up");
    await openSubUrlDialog(h);
    assert.equal(await h.text("#suburl-current"), "当前：https://old.example/s/••••");
    await h.page.fill("#suburl-input", "https://new.example/s/2");
    await h.page.click("#suburl-close");
    assert.equal((await h.calls("fetch_nodes_cmd")).length, 1, "closing tries and saves nothing");
    assert.deepEqual(await h.storage(), { subUrl: "https://old.example/s/1" });

    await openSubUrlDialog(h);
    await h.page.click("#suburl-save");
    await until(async () => (await h.calls("user_info")).length === 2, "reload after clear");
    assert.deepEqual(await h.storage(), {});
    assert.deepEqual((await h.calls("fetch_nodes_cmd")).at(-1).args, { url: null });
  } finally {
    await h.close();
  }
});

test("log overlay: loading, content, read failure, clear and close", async () => {
  const h = await pages.open({ answers: { read_log: { hold: true }, clear_log: { error: "ignored" } } });
  try {
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#menu-log");
    assert.equal(await h.visible("#log-overlay"), true);
    assert.equal(await h.text("#log-content"), "加载中…");
    await h.release("read_log", { value: "连接 A\n连接 B\n" });
    assert.equal(await untilText(h, "#log-content", "连接 A\n连接 B\n"), "连接 A\n连接 B\n");
    await h.page.click("#log-clear");
    assert.equal(await untilText(h, "#log-content", "（日志已清空）"), "（日志已清空）");
    assert.equal(await h.banner(), null);
    await h.page.click("#log-close");
    assert.equal(await h.visible("#log-overlay"), false);

    await h.page.click("#menu-log");
    await h.release("read_log", { error: "os error 2" });
    assert.equal(await untilText(h, "#log-content", "读取失败: os error 2"), "读取失败: os error 2");
  } finally {
    await h.close();
  }
});

test("developer zone: every fifth click on 关于 toggles it", async () => {
  const url30 = "https://abcdefghij.example/s/x"; // 30 characters
  assert.equal(url30.length, 30);
  const h = await pages.open({ storage: { subUrl: url30 }, answers: { get_version: { value: "v0.1.0 开发者版" } } });
  try {
    await h.page.click(".bottom-nav [data-view=settings]");
    for (let i = 0; i < 4; i++) await h.page.click("#menu-about");
    assert.equal(await h.visible("#dev-zone"), false);
    await h.page.click("#menu-about");
    assert.equal(await untilText(h, "#error-banner .banner-text", "开发者模式已开启（开发者版）"), "开发者模式已开启（开发者版）");
    assert.equal(await h.visible("#dev-zone"), true);
    assert.equal(await h.text("#dev-suburl-text"), url30.slice(0, 24) + "…");
    assert.equal(await h.text("#about-version"), "v0.1.0 开发者版");
    for (let i = 0; i < 5; i++) await h.page.click("#menu-about");
    await until(async () => !(await h.visible("#dev-zone")), "zone hidden on the tenth click");
  } finally {
    await h.close();
  }
  const plain = await pages.open({ answers: { get_version: { error: "x" } } });
  try {
    await plain.page.click(".bottom-nav [data-view=settings]");
    for (let i = 0; i < 5; i++) await plain.page.click("#menu-about");
    assert.equal(await untilText(plain, "#error-banner .banner-text", "开发者模式已开启"), "开发者模式已开启");
    assert.equal(await plain.text("#about-version"), "v0.1.0");
    assert.equal(await plain.text("#dev-suburl-text"), "默认（官方订阅）");
  } finally {
    await plain.close();
  }
});

test("developer reset clears local storage and reloads after 800 ms", async () => {
  const h = await pages.open({ clock: true, storage: { subUrl: "https://a.example/s/1", nbEmail: "a@b.c" } });
  try {
    await h.page.click(".bottom-nav [data-view=settings]");
    for (let i = 0; i < 5; i++) await h.page.click("#menu-about");
    await h.page.click("#dev-reset");
    assert.equal(await h.banner(), "本地设置已清空，即将重载");
    assert.deepEqual(await h.storage(), {});
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.customSubUrl), "");
    await h.page.evaluate(() => (window.__stillHere = true));
    await h.page.clock.runFor(799);
    assert.equal(await h.page.evaluate(() => window.__stillHere), true);
    const reloaded = h.page.waitForEvent("load");
    await h.page.clock.runFor(1);
    await reloaded;
    assert.equal(await h.page.evaluate(() => window.__stillHere), undefined);
  } finally {
    await h.close();
  }
});
