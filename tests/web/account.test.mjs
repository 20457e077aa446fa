import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText } from "./harness.mjs";

const pages = sharedBrowser();

const RECORD = { email: "user@example.com", subscribe_url: "https://svc.example/s/0123" };

async function fill(h, mode, email, pw, pw2 = "") {
  await h.page.click("#auth-entry");
  await h.page.click(mode === "register" ? "#tab-register" : "#tab-login");
  await h.page.fill("#auth-email", email);
  await h.page.fill("#auth-password", pw);
  if (mode === "register") await h.page.fill("#auth-password2", pw2);
  await h.page.click("#auth-submit");
}

test("the overlay shows its mode: title, tabs, second field, button text", async () => {
  const h = await pages.open();
  try {
    assert.equal(await h.visible("#auth-overlay"), false);
    await h.page.click("#auth-entry");
    const look = () =>
      h.page.evaluate(() => [
        document.getElementById("auth-title").textContent,
        document.getElementById("auth-submit").textContent,
        getComputedStyle(document.getElementById("auth-password2")).display !== "none",
        getComputedStyle(document.getElementById("tab-login")).backgroundColor,
        getComputedStyle(document.getElementById("tab-register")).backgroundColor,
      ]);
    const grey = "rgb(238, 238, 238)";
    const blue = "rgba(47, 124, 246, 0.08)";
    assert.deepEqual(await look(), ["登录Nimbrel账号", "登录", false, blue, grey]);
    await h.page.click("#tab-register");
    assert.deepEqual(await look(), ["注册Nimbrel账号", "注册", true, grey, blue]);
    await h.page.click("#tab-login");
    assert.deepEqual(await look(), ["登录Nimbrel账号", "登录", false, blue, grey]);
    assert.equal(await h.visible("#auth-logout"), false, "no sign-out without a stored e-mail");
    await h.page.click("#auth-close");
    assert.equal(await h.visible("#auth-overlay"), false);
  } finally {
    await h.close();
  }
});

test("validation happens in order and before any command", async () => {
  const cases = [
    { mode: "login", email: "  ", pw: "12345678", msg: "请填写邮箱和密码" },
    { mode: "login", email: "a@b.c", pw: "", msg: "请填写邮箱和密码" },
    { mode: "register", email: "a@b.c", pw: "", pw2: "", msg: "请填写邮箱和密码" },
    { mode: "register", email: "a@b.c", pw: "1234567", pw2: "7654321", msg: "密码至少 8 位" },
    { mode: "register", email: "a@b.c", pw: "12345678", pw2: "12345679", msg: "两次密码不一致" },
  ];
  const h = await pages.open();
  try {
    for (const c of cases) {
      await fill(h, c.mode, c.email, c.pw, c.pw2);
      assert.equal(await h.banner(), "⚠ " + c.msg, JSON.stringify(c));
      await h.page.click("#auth-close");
    }
    assert.equal((await h.calls("nb_login")).length + (await h.calls("nb_register")).length, 0);
  } finally {
    await h.close();
  }
});

test("sign-in trims the e-mail, sends a short password, stores the account and reloads", async () => {
  const h = await pages.open({ answers: { nb_login: { hold: true } } });
  try {
    await until(async () => (await h.calls("user_info")).length === 1, "start-up");
    await fill(h, "login", "  user@example.com \t", "abc");
    assert.equal(await h.text("#auth-submit"), "请稍候…");
    assert.equal(await h.page.$eval("#auth-submit", (b) => b.disabled), true);
    assert.deepEqual((await h.calls("nb_login"))[0].args, { email: "user@example.com", password: "abc" });
    await h.release("nb_login", { value: RECORD });
    assert.equal(await until(() => h.banner(), "banner"), "账号已登录，订阅已自动配置");
    // A success is no warning.
    assert.equal(await h.bannerKind(), "notice");
    assert.deepEqual(await h.storage(), { subUrl: RECORD.subscribe_url, nbSubUrl: RECORD.subscribe_url, nbEmail: RECORD.email });
    assert.equal(await h.visible("#auth-overlay"), false);
    assert.equal(await h.text("#auth-entry"), "账号：user@example.com（点击可切换/退出）");
    assert.equal(await h.text("#auth-submit"), "登录");
    assert.equal(await h.page.$eval("#auth-submit", (b) => b.disabled), false);
    await until(async () => (await h.calls("user_info")).length === 2, "member refresh after the node load");
    assert.deepEqual((await h.calls("fetch_nodes_cmd"))[1].args, { url: RECORD.subscribe_url });
    assert.deepEqual((await h.calls("user_info"))[1].args, { url: RECORD.subscribe_url });
    const order = (await h.calls()).map((c) => c.cmd);
    assert.ok(order.lastIndexOf("fetch_nodes_cmd") < order.lastIndexOf("user_info"));
    await h.page.click("#auth-entry");
    assert.equal(await h.visible("#auth-logout"), true);
  } finally {
    await h.close();
  }
});

test("registration success says the same; failures keep storage and name the action", async () => {
  const h = await pages.open({
    storage: { subUrl: "https://old.example/s/1" },
    answers: { nb_register: { value: RECORD }, nb_login: { error: "邮箱或密码错误" } },
  });
  try {
    await fill(h, "login", "x@y.z", "whatever");
    assert.equal(await until(() => h.banner(), "banner"), "⚠ 登录失败：邮箱或密码错误");
    assert.deepEqual(await h.storage(), { subUrl: "https://old.example/s/1" });
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.customSubUrl), "https://old.example/s/1");
    assert.equal(await h.visible("#auth-overlay"), true);
    assert.equal(await h.text("#auth-submit"), "登录");

    await h.set("nb_register", { error: "http status: 500" });
    await h.page.click("#tab-register");
    await h.page.fill("#auth-password", "longenough");
    await h.page.fill("#auth-password2", "longenough");
    await h.page.click("#auth-submit");
    await untilText(h, "#error-banner .banner-text", "⚠ 注册失败：服务器暂时出错（HTTP 500）：请稍后重试");
    assert.equal(await h.bannerDetail(), "http status: 500");
    assert.equal(await h.text("#auth-submit"), "注册");
    assert.deepEqual(await h.storage(), { subUrl: "https://old.example/s/1" });

    await h.set("nb_register", { value: RECORD });
    await h.page.click("#auth-submit");
    await untilText(h, "#error-banner .banner-text", "账号已登录，订阅已自动配置");
    assert.deepEqual((await h.calls("nb_register")).at(-1).args, { email: "x@y.z", password: "longenough" });
    assert.deepEqual(await h.storage(), { subUrl: RECORD.subscribe_url, nbSubUrl: RECORD.subscribe_url, nbEmail: RECORD.email });
  } finally {
    await h.close();
  }
});

test("sign-out forgets the account locally and goes back to the default subscription", async () => {
  const h = await pages.open({
    storage: { subUrl: RECORD.subscribe_url, nbSubUrl: RECORD.subscribe_url, nbEmail: RECORD.email, other: "kept" },
  });
  try {
    await until(async () => (await h.calls("user_info")).length === 1, "start-up");
    await h.page.click("#auth-entry");
    await h.page.click("#auth-logout");
    assert.equal(await h.banner(), "已退出登录");
    assert.deepEqual(await h.storage(), { other: "kept" });
    assert.equal(await h.page.evaluate(() => nimbrelPage.state.customSubUrl), "");
    assert.equal(await h.visible("#auth-overlay"), false);
    assert.equal(await h.text("#auth-entry"), "登录 / 注册Nimbrel账号");
    await h.page.click("#auth-entry");
    assert.equal(await h.visible("#auth-logout"), false);
    await until(async () => (await h.calls("user_info")).length === 2, "member refresh");
    assert.deepEqual((await h.calls("fetch_nodes_cmd")).at(-1).args, { url: null });
    assert.deepEqual((await h.calls("user_info")).at(-1).args, { url: null });
    assert.deepEqual(
      (await h.calls()).filter((c) => c.cmd.startsWith("nb_")),
      [],
      "nothing tells the backend"
    );
  } finally {
    await h.close();
  }
});
