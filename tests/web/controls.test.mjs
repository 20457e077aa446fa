import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const optionTexts = (h) => h.page.$$eval("#picker-options .picker-option", (els) => els.map((e) => [e.textContent, e.classList.contains("chosen")]));

test("proxy mode: shows the client's mode, a choice is kept by the client, a refusal says why", async () => {
  const h = await pages.open({ answers: { get_proxy_mode: { value: "global" } } });
  try {
    await h.page.click(".bottom-nav [data-view=settings]");
    assert.equal(await untilText(h, "#mode-value", "全局 ▾"), "全局 ▾");
    await h.page.click("#menu-mode");
    assert.equal(await h.visible("#picker-overlay"), true);
    assert.equal(await h.text("#picker-title"), "代理模式");
    assert.deepEqual(await optionTexts(h), [["智能分流", false], ["全局", true]]);
    await h.page.click("#picker-options [data-value=smart]");
    assert.equal(await h.visible("#picker-overlay"), false);
    await until(async () => (await h.calls("set_proxy_mode")).length === 1, "set_proxy_mode");
    assert.deepEqual((await h.calls("set_proxy_mode"))[0].args, { mode: "smart" });
    assert.equal(await untilText(h, "#mode-value", "智能分流 ▾"), "智能分流 ▾");
    assert.equal(await h.banner(), "⚠ 代理模式：智能分流");

    // The same mode again asks nothing.
    await h.page.click("#menu-mode");
    await h.page.click("#picker-options [data-value=smart]");
    assert.equal((await h.calls("set_proxy_mode")).length, 1);

    // Refused: the row shows what the client holds.
    await h.set("set_proxy_mode", { error: "无法保存设置(settings.json)：No space left on device" });
    await h.set("get_proxy_mode", { value: "smart" });
    await h.page.click("#menu-mode");
    await h.page.click("#picker-options [data-value=global]");
    assert.equal(await until(async () => ((await h.banner()) || "").startsWith("⚠ 设置失败") && h.banner(), "banner"), "⚠ 设置失败: 无法保存设置(settings.json)：No space left on device");
    assert.equal(await h.text("#mode-value"), "智能分流 ▾");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("proxy mode while connected: the client reconnects on the same node, the page neither disconnects nor connects", async () => {
  const N = node("香港-01", "hk.example");
  const up = { connected: true, latency_ms: 20, up_speed: 0, down_speed: 0, total_mb: 0, node_name: N.name };
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: [N] }, ping_node: { value: 20 }, status: { value: up }, set_proxy_mode: { hold: true } } });
  try {
    await until(async () => (await h.calls("ping_node")).length === 1, "probe");
    await h.page.click("#btn-connect");
    await until(async () => (await h.calls("connect")).length === 1, "connect");
    await until(() => h.page.evaluate(() => window.nimbrelPage.state.connected), "connected");
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#menu-mode");
    await h.page.click("#picker-options [data-value=global]");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 正在切换到全局模式…");
    await until(async () => (await h.heldCount("set_proxy_mode")) === 1, "held");
    await h.release("set_proxy_mode", { value: null });
    assert.equal(await untilText(h, "#mode-value", "全局 ▾"), "全局 ▾");
    assert.equal((await h.calls("disconnect")).length, 0);
    assert.equal((await h.calls("connect")).length, 1);
  } finally {
    await h.close();
  }
});

test("proxy mode: the window coming back asks the client again (the tray may have changed it)", async () => {
  const h = await pages.open();
  try {
    await until(async () => (await h.calls("get_proxy_mode")).length === 1, "start-up");
    await h.set("get_proxy_mode", { value: "global" });
    await h.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(await untilText(h, "#mode-value", "全局 ▾"), "全局 ▾");
  } finally {
    await h.close();
  }
});

test("tray icon switch: shows what the client keeps and flips only when the client agrees", async () => {
  const h = await pages.open({ answers: { get_tray_icon: { value: false } } });
  try {
    await until(async () => (await h.calls("get_tray_icon")).length === 1, "start-up");
    await until(async () => !(await h.hasClass("#sw-tray", "on")), "off as the client says");
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#sw-tray");
    await until(() => h.hasClass("#sw-tray", "on"), "switch on");
    assert.deepEqual((await h.calls("set_tray_icon"))[0].args, { enabled: true });
    await h.set("set_tray_icon", { error: "无法保存设置(settings.json)：Read-only file system" });
    await h.page.click("#sw-tray");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 设置失败: 无法保存设置(settings.json)：Read-only file system");
    assert.deepEqual((await h.calls("set_tray_icon"))[1].args, { enabled: false });
    assert.equal(await h.hasClass("#sw-tray", "on"), true);
  } finally {
    await h.close();
  }
});

test("local proxy: both listeners shown, each copied on a click, on one line when the row is wide enough", async () => {
  const h = await pages.open();
  try {
    await h.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await h.page.click(".bottom-nav [data-view=settings]");
    assert.equal((await h.text("#menu-local-proxy .setting-value")).trim(), "HTTP 127.0.0.1:10809 · SOCKS5 127.0.0.1:10808");
    const clipboard = () => h.page.evaluate(() => navigator.clipboard.readText());
    await h.page.click("#copy-http");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 已复制 HTTP 代理地址 127.0.0.1:10809");
    assert.equal(await clipboard(), "127.0.0.1:10809");
    await h.page.click("#copy-socks");
    await until(async () => (await h.banner()) === "⚠ 已复制 SOCKS5 代理地址 127.0.0.1:10808", "second banner");
    assert.equal(await clipboard(), "127.0.0.1:10808");

    // 400 px is too narrow for one line: one listener per line, each inside the row.
    const fits = () =>
      h.page.evaluate(() => {
        const row = document.getElementById("menu-local-proxy").getBoundingClientRect();
        return ["copy-http", "copy-socks"].every((id) => {
          const b = document.getElementById(id).getBoundingClientRect();
          return b.left >= row.left && b.right <= row.right;
        });
      });
    assert.equal(await h.hasClass(".local-proxy", "stacked"), true);
    assert.equal(await fits(), true);
    await h.page.setViewportSize({ width: 640, height: 528 });
    await until(async () => !(await h.hasClass(".local-proxy", "stacked")), "one line");
    assert.equal(await h.visible("#menu-local-proxy .dot"), true);
    assert.equal(await fits(), true);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("a connection the tray made while the window was away shows when it comes back, and its notices with it", async () => {
  const N = [node("香港-01", "hk.example"), node("日本-01", "jp.example")];
  const down = { connected: false, latency_ms: 0, up_speed: 0, down_speed: 0, total_mb: 0, node_name: "" };
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: N }, ping_node: { value: 20 }, status: { value: down } } });
  try {
    await until(async () => (await h.calls("ping_node")).length === 2, "probes");
    await h.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await until(async () => (await h.calls("get_current_node")).length >= 1, "asked");
    assert.equal(await h.page.evaluate(() => window.nimbrelPage.state.connected), false);
    assert.equal((await h.calls("status")).length, 0, "no status request (it would rewrite the tray)");

    await h.set("get_current_node", { value: N[1] });
    await h.set("status", { value: { ...down, connected: true, latency_ms: 30, node_name: "日本-01" } });
    await h.set("take_notices", { value: ["节点 香港-01 无响应，已切换到 日本-01"] });
    await h.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await until(() => h.page.evaluate(() => window.nimbrelPage.state.connected), "connected");
    assert.equal(await untilText(h, "#node-card-name", "日本-01"), "日本-01");
    assert.equal(await until(() => h.banner(), "notice"), "⚠ 节点 香港-01 无响应，已切换到 日本-01");
    await until(() => h.hasClass("#btn-connect", "connected"), "the button shows it");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
