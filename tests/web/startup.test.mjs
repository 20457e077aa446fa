import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const START_COMMANDS = ["fetch_nodes_cmd", "get_autostart", "get_tun_mode", "get_auto_switch", "user_info", "check_update"];

test("start-up asks for the version, nodes, switches, member data and updates", async () => {
  const h = await pages.open({
    answers: {
      get_version: { value: "v9.9.9-dev" },
      get_autostart: { value: true },
      get_tun_mode: { value: true },
    },
  });
  try {
    await until(async () => (await h.calls("check_update")).length === 1, "check_update");
    const calls = await h.calls();
    assert.equal(calls[0].cmd, "get_version");
    for (const cmd of START_COMMANDS) assert.ok(calls.some((c) => c.cmd === cmd), cmd + " not called");
    // No stored subscription: the default one is asked for with null.
    assert.deepEqual((await h.calls("fetch_nodes_cmd"))[0].args, { url: null });
    assert.deepEqual((await h.calls("user_info"))[0].args, { url: null });
    assert.equal(await untilText(h, "#about-version", "v9.9.9-dev"), "v9.9.9-dev");
    assert.equal(await h.hasClass("#sw-autostart", "on"), true);
    assert.equal(await h.hasClass("#sw-tun", "on"), true);
    assert.equal(await h.text("#auth-entry"), "登录 / 注册Nimbrel账号");
    assert.equal(await h.banner(), null);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("a stored subscription address is used for nodes and member data", async () => {
  const h = await pages.open({ storage: { subUrl: "https://sub.example/s/abc", nbEmail: "a@b.c" } });
  try {
    await until(async () => (await h.calls("user_info")).length === 1, "user_info");
    assert.deepEqual((await h.calls("fetch_nodes_cmd"))[0].args, { url: "https://sub.example/s/abc" });
    assert.deepEqual((await h.calls("user_info"))[0].args, { url: "https://sub.example/s/abc" });
    assert.equal(await h.text("#auth-entry"), "账号：a@b.c（点击可切换/退出）");
  } finally {
    await h.close();
  }
});

test("the internal bridge is used when the public one is missing", async () => {
  const h = await pages.open({ mode: "internal" });
  try {
    await until(async () => (await h.calls("check_update")).length === 1, "check_update through the fallback");
    assert.equal(await h.banner(), null);
  } finally {
    await h.close();
  }
});

test("without any bridge the page explains it and loads nothing", async () => {
  const h = await pages.open({ mode: "none" });
  try {
    const text = await until(() => h.banner(), "the banner");
    assert.match(text, /^⚠ 脚本接口未注入/);
    assert.match(text, /window\.nimbrel/);
    // The placeholders stay: nothing was fetched or probed.
    assert.equal(await h.text("#about-version"), "v0.1.0 ▸");
    assert.equal(await h.page.$$eval("#node-list > *", (els) => els.length), 0, "no node cards, no sample ones either");
    assert.equal(await h.page.evaluate(() => invoke("status").catch((e) => "rejected: " + e)), "rejected: 脚本接口未注入");
  } finally {
    await h.close();
  }
});

test("markup in subscription and service texts is shown as text", async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const h = await pages.open({
    answers: {
      fetch_nodes_cmd: { value: [node(evil, "a.example", { flag: "<b>x</b>" })] },
      ping_node: { value: 12 },
      check_update: { value: { has_update: true, latest: evil, current: "0.1.0", url: "https://x.example" } },
      connect: { error: evil },
      read_log: { value: evil + "\nline 2" },
    },
  });
  try {
    await untilText(h, ".node-card .node-latency", "12 ms");
    assert.equal(await h.text(".node-card .node-name"), evil);
    assert.equal(await h.text(".node-card .node-flag"), "<b>x</b>");
    assert.equal(await h.text("#node-card-name"), evil);
    await until(() => h.page.$("#update-banner"), "update banner");
    assert.match(await h.text("#update-banner"), /<img src=x/);
    await h.page.click("#btn-connect");
    // A text the client did not write for the user hides behind 详情, as text.
    assert.equal(await until(() => h.banner(), "connect error"), "⚠ 连接失败: 出现了意外错误：请重试；仍然不行时，请在设置的“日志”中查看详情");
    assert.equal(await h.bannerDetail(), evil);
    await h.page.evaluate(() => openLog());
    assert.equal(await untilText(h, "#log-content", evil + "\nline 2"), evil + "\nline 2");
    assert.equal(await h.page.evaluate(() => document.querySelectorAll("img").length), 1, "only the logo is an image");
    assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
  } finally {
    await h.close();
  }
});

test("update banner: shown only for a new version, opens its address, covered by messages", async () => {
  const none = await pages.open();
  try {
    await until(async () => (await none.calls("check_update")).length === 1, "check_update");
    assert.equal(await none.page.$("#update-banner"), null);
  } finally {
    await none.close();
  }
  const h = await pages.open({
    answers: { check_update: { value: { has_update: true, latest: "0.2.0", current: "0.1.0", url: "https://dl.example/n" } } },
  });
  try {
    await until(() => h.page.$("#update-banner"), "update banner");
    assert.equal(await h.text("#update-banner"), "发现新版本 0.2.0（当前 0.1.0），点击前往下载");
    await h.page.click("#update-banner");
    await until(async () => (await h.calls("open_site")).length === 1, "open_site");
    assert.deepEqual((await h.calls("open_site"))[0].args, { url: "https://dl.example/n" });
    await h.page.evaluate(() => showError("hello"));
    const top = await h.page.evaluate(() => document.elementFromPoint(200, 5).id);
    assert.equal(top, "error-banner");
  } finally {
    await h.close();
  }
});
