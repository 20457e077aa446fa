import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const focusedId = (h) => h.page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.className));
const outline = (h, sel) => h.page.$eval(sel, (el) => getComputedStyle(el).outlineStyle + " " + getComputedStyle(el).outlineWidth);

// Tabs forward until `sel` has the focus; fails when a whole round never reaches it.
async function tabTo(h, sel) {
  for (let i = 0; i < 80; i++) {
    await h.page.keyboard.press("Tab");
    if (await h.page.evaluate((s) => document.activeElement === document.querySelector(s), sel)) return;
  }
  throw new Error("Tab never reached " + sel);
}

test("keyboard: switches and rows take the focus with a visible ring and work with Space and Enter", async () => {
  const h = await pages.open();
  try {
    await until(async () => (await h.calls("get_autostart")).length === 1, "start-up");
    await h.page.click(".bottom-nav [data-view=settings]");
    for (const [sel, role] of [["#sw-autostart", "switch"], ["#sw-tray", "switch"], ["#menu-log", "button"], ["#menu-mode", "button"]]) {
      assert.equal(await h.page.$eval(sel, (el) => [el.tabIndex, el.getAttribute("role")].join()), "0," + role, sel);
    }
    await tabTo(h, "#sw-autostart");
    assert.equal(await outline(h, "#sw-autostart"), "solid 2px", "focus is visible");
    assert.equal(await h.page.$eval("#sw-autostart", (el) => el.getAttribute("aria-checked")), "false");
    await h.page.keyboard.press("Space");
    await until(() => h.hasClass("#sw-autostart", "on"), "Space flips the switch");
    assert.deepEqual((await h.calls("set_autostart"))[0].args, { enabled: true });
    await until(async () => (await h.page.$eval("#sw-autostart", (el) => el.getAttribute("aria-checked"))) === "true", "aria-checked follows");
    assert.equal((await h.page.evaluate(() => window.scrollY)), 0, "Space does not scroll");

    await tabTo(h, "#menu-log");
    await h.page.keyboard.press("Enter");
    await until(() => h.visible("#log-overlay"), "Enter opens the log");
    await h.page.keyboard.press("Escape");
    await until(async () => !(await h.visible("#log-overlay")), "Esc closes it");

    await tabTo(h, "#menu-mode");
    await h.page.keyboard.press("Enter");
    await until(() => h.visible("#picker-overlay"), "the chooser");
    assert.equal(await h.page.evaluate(() => document.activeElement.dataset.value), "smart", "focus on the chosen value");
    await h.page.keyboard.press("Tab");
    await h.page.keyboard.press("Enter");
    await until(async () => (await h.calls("set_proxy_mode")).length === 1, "chosen with the keyboard");
    assert.deepEqual((await h.calls("set_proxy_mode"))[0].args, { mode: "global" });

    // A mouse click leaves no ring.
    await h.page.click("#sw-tray");
    assert.match(await outline(h, "#sw-tray"), /^none /);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("keyboard: node cards are reached and chosen with Enter", async () => {
  const nodes = [node("香港-01", "hk.example"), node("日本-01", "jp.example")];
  const h = await pages.open({ answers: { fetch_nodes_cmd: { value: nodes }, ping_node: { value: 30 } } });
  try {
    await until(async () => (await h.calls("ping_node")).length === 2, "probes");
    await h.page.click(".bottom-nav [data-view=nodes]");
    await until(() => h.page.$$eval("#node-list .node-card", (els) => els.length === 2 && els.every((e) => e.tabIndex === 0)), "cards reachable");
    await tabTo(h, "#node-list .node-card:nth-child(2)");
    await h.page.keyboard.press("Enter");
    await until(() => h.hasClass("#node-list .node-card:nth-child(2)", "selected"), "chosen");
    assert.equal(await h.page.evaluate(() => window.nimbrelPage.state.currentNode.name), "日本-01");
  } finally {
    await h.close();
  }
});

test("keyboard: Enter in the sign-in form submits it, Esc closes the overlay", async () => {
  const h = await pages.open({ answers: { nb_login: { value: { email: "a@b.c", subscribe_url: "https://s.example/sub" } } } });
  try {
    await h.page.click("#auth-entry");
    await h.page.fill("#auth-email", "a@b.c");
    await h.page.fill("#auth-password", "pw");
    await h.page.focus("#auth-password");
    await h.page.keyboard.press("Enter");
    await until(async () => (await h.calls("nb_login")).length === 1, "submitted");
    assert.deepEqual((await h.calls("nb_login"))[0].args, { email: "a@b.c", password: "pw" });
    await until(async () => !(await h.visible("#auth-overlay")), "closed on success");

    await h.page.click("#auth-entry");
    assert.equal(await h.visible("#auth-overlay"), true);
    await h.page.keyboard.press("Escape");
    await until(async () => !(await h.visible("#auth-overlay")), "Esc closes");
    // Enter in an empty form says what is missing, as the button does.
    await h.page.click("#auth-entry");
    await h.page.fill("#auth-email", "");
    await h.page.focus("#auth-email");
    await h.page.keyboard.press("Enter");
    assert.equal(await until(() => h.banner() .then((b) => b === "⚠ 请填写邮箱和密码" && b), "banner"), "⚠ 请填写邮箱和密码");
    assert.equal((await h.calls("nb_login")).length, 1);
  } finally {
    await h.close();
  }
});
