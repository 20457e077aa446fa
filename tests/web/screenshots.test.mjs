// One picture per view at the window's size, kept in tests/web/test-results/
// for a reviewer to look at; they are not compared pixel by pixel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node, shot } from "./harness.mjs";

const pages = sharedBrowser();

const NODES = [
  node("香港-01 IEPL", "hk1.example", { flag: "🇭🇰" }),
  node("日本-东京-02", "jp2.example", { flag: "🇯🇵" }),
  node("新加坡-03", "sg3.example", { flag: "🇸🇬" }),
  node("美国-洛杉矶-04", "us4.example", { flag: "🇺🇸" }),
  node("台湾-05", "tw5.example", { flag: "🇹🇼" }),
];
const MS = { "hk1.example": 62, "jp2.example": 48, "sg3.example": 0, "us4.example": 180, "tw5.example": 75 };
const GiB = 1024 ** 3;

test("every view, for the eye", async () => {
  const h = await pages.open({
    storage: { subUrl: "https://svc.example/s/0123456789abcdef", nbEmail: "user@example.com" },
    answers: {
      fetch_nodes_cmd: { value: NODES },
      ping_node: { fn: `(a) => ({ value: ${JSON.stringify(MS)}[a.server] })` },
      user_info: { value: { upload: 1.2 * GiB, download: 3.1 * GiB, total: 10 * GiB, expire: 1767139200 } },
      status: { value: { connected: true, latency_ms: 51, up_speed: 12.4, down_speed: 356.8, total_mb: 128.4, node_name: "日本-东京-02" } },
      read_log: { value: "[connect] NodeInfo { name: \"日本-东京-02\", server: \"jp2.example\", uuid: \"***\" }\n[connect] config written\n[connect] tunnel ok\n" },
    },
  });
  try {
    await untilText(h, "#node-card-name", "日本-东京-02");
    await until(async () => (await h.text("#usage-text")) !== "0 GB / 10 GB", "member data");
    await shot(h.page, "dashboard-disconnected");

    await h.set("connect", { hold: true });
    await h.page.click("#btn-connect");
    await until(async () => (await h.heldCount("connect")) === 1, "connect");
    await shot(h.page, "dashboard-connecting");
    await h.release("connect", { value: null });
    await untilText(h, "#connect-label", "已连接");
    await untilText(h, "#speed-down", "356.8");
    await shot(h.page, "dashboard-connected");

    await h.page.click("#node-card");
    await shot(h.page, "nodes");
    await h.page.click("#view-nodes .back-btn");

    await h.page.click(".bottom-nav [data-view=member]");
    await shot(h.page, "member");

    await h.page.click("#view-member .back-btn");
    await h.page.click(".bottom-nav [data-view=settings]");
    await shot(h.page, "settings");
    for (let i = 0; i < 5; i++) await h.page.click("#menu-about");
    await until(() => h.visible("#dev-zone"), "developer zone");
    await h.page.evaluate(() => document.getElementById("error-banner").remove());
    await h.page.$eval(".settings-list", (e) => (e.scrollTop = e.scrollHeight));
    await shot(h.page, "settings-developer");

    await h.page.click("#menu-log");
    await untilText(h, "#log-content", "[connect] NodeInfo { name: \"日本-东京-02\", server: \"jp2.example\", uuid: \"***\" }\n[connect] config written\n[connect] tunnel ok\n");
    await shot(h.page, "log-overlay");
    await h.page.click("#log-close");

    await h.page.click("#view-settings .back-btn");
    await h.page.click("#auth-entry");
    await shot(h.page, "auth-login");
    await h.page.click("#tab-register");
    await shot(h.page, "auth-register");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("a node list of every kind, for the eye", async () => {
  const kinds = [
    node("香港-01 IEPL", "hk1.example", { flag: "🇭🇰", proto: "vmess", transport: "ws", security: "tls", cipher: "auto" }),
    node("日本-东京-02", "jp2.example", { proto: "vless", security: "reality", flow: "xtls-rprx-vision" }),
    node("新加坡-03 Hy2", "sg3.example", { flag: "🇸🇬", proto: "hysteria2", security: "tls" }),
    node("美国-洛杉矶-04", "us4.example", { flag: "🇺🇸", proto: "trojan", transport: "grpc", security: "tls" }),
    node("台湾-05", "tw5.example", { flag: "🇹🇼", proto: "ss", cipher: "2022-blake3-aes-128-gcm" }),
    node("韩国-06 XHTTP", "kr6.example", { flag: "🇰🇷", proto: "vless", unsupported: "不支持：xhttp 传输" }),
    node("德国-07 TUIC", "de7.example", { flag: "🇩🇪", proto: "tuic", security: "tls" }),
    node("英国-08", "uk8.example", { flag: "🇬🇧", proto: "vmess", unsupported: "不支持：mKCP 传输" }),
    node("荷兰-09", "nl9.example", { flag: "🇳🇱", proto: "socks" }),
  ];
  const ms = { "hk1.example": 62, "jp2.example": 48, "sg3.example": 35, "us4.example": 180, "tw5.example": 0, "de7.example": 91, "nl9.example": 75 };
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: kinds }, ping_node: { fn: `(a) => ({ value: ${JSON.stringify(ms)}[a.server] })` } },
  });
  try {
    await untilText(h, "#node-card-name", "新加坡-03 Hy2");
    await h.page.click(".bottom-nav [data-view=nodes]");
    await shot(h.page, "nodes-kinds");
    await h.page.$eval("#node-list", (e) => (e.scrollTop = e.scrollHeight));
    await shot(h.page, "nodes-kinds-end");
    await h.page.click("#node-list .node-card:nth-child(6)");
    await until(() => h.banner(), "the reason");
    await shot(h.page, "nodes-kinds-unsupported-clicked");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("banners, for the eye", async () => {
  const h = await pages.open({
    answers: { check_update: { value: { has_update: true, latest: "0.2.0", current: "0.1.0", url: "https://dl.example" } } },
  });
  try {
    await until(() => h.page.$("#update-banner"), "update banner");
    await shot(h.page, "banner-update");
    await h.page.evaluate(() => showFailure("连接失败: ", "连接失败：隧道不可达，请检查节点或网络", true));
    await shot(h.page, "banner-message");
    await h.page.evaluate(() => showFailure("订阅加载失败: ", "SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate"));
    await h.page.click("#error-banner .banner-more");
    await shot(h.page, "banner-failure-details");
    await h.page.evaluate(() => showNotice("账号已登录，订阅已自动配置"));
    await shot(h.page, "banner-notice");
  } finally {
    await h.close();
  }
  const none = await pages.open({ mode: "none" });
  try {
    await until(() => none.banner(), "missing-interface banner");
    await shot(none.page, "banner-no-interface");
  } finally {
    await none.close();
  }
});

test("what the client is doing, for the eye", async () => {
  const h = await pages.open({
    storage: { subUrl: "https://svc.example/s/member/0123456789abcdef", nbSubUrl: "https://svc.example/s/member/0123456789abcdef", nbEmail: "user@example.com" },
    answers: {
      fetch_nodes_cmd: { value: NODES },
      ping_node: { fn: `(a) => ({ value: ${JSON.stringify(MS)}[a.server] })` },
      status: { value: { connected: true, latency_ms: 48, up_speed: 1, down_speed: 20, total_mb: 3, node_name: "日本-东京-02" } },
    },
  });
  try {
    await untilText(h, "#node-card-name", "日本-东京-02");
    await shot(h.page, "chooser-disconnected");
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.set("status", { value: { connected: true, latency_ms: 0, up_speed: 0, down_speed: 0, total_mb: 3, node_name: "日本-东京-02", no_answer: true, switching: true } });
    await untilText(h, "#connect-label", "切换中…");
    await shot(h.page, "dashboard-switching");
    await h.set("status", { value: { connected: true, latency_ms: 48, up_speed: 1, down_speed: 20, total_mb: 3, node_name: "日本-东京-02" } });
    await untilText(h, "#connect-label", "已连接");
    await h.set("fetch_nodes_cmd", { value: [node("会员-香港", "m-hk.example", { flag: "🇭🇰" }), node("会员-日本", "m-jp.example")] });
    await h.page.evaluate(() => loadNodes());
    await until(() => h.visible("#node-gone"), "the offer");
    await h.page.evaluate(() => document.getElementById("error-banner")?.remove());
    await shot(h.page, "dashboard-node-gone");
    await h.page.click(".bottom-nav [data-view=settings]");
    await h.page.click("#menu-suburl");
    await h.page.fill("#suburl-input", "https://svc.example/missing");
    await h.set("fetch_nodes_cmd", { error: "http status: 404" });
    await h.page.click("#suburl-save");
    await until(() => h.visible("#suburl-force"), "仍然保存");
    await shot(h.page, "subscription-dialog");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
  const failed = await pages.open({ answers: { fetch_nodes_cmd: { error: "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9" } } });
  try {
    await until(() => failed.page.$("#node-retry"), "the empty state");
    await failed.page.click(".bottom-nav [data-view=nodes]");
    await failed.page.evaluate(() => document.getElementById("error-banner")?.remove());
    await shot(failed.page, "nodes-empty");
  } finally {
    await failed.close();
  }
});
