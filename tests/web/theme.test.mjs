import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node } from "./harness.mjs";

const pages = sharedBrowser();

const look = (h) => h.page.evaluate(() => document.documentElement.dataset.theme || "light");
const bodyBackground = (h) => h.page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function pick(h, value) {
  await h.page.click(".bottom-nav [data-view=settings]");
  await h.page.click("#menu-theme");
  await h.page.click(`#picker-options [data-value=${value}]`);
}

test("appearance: light at first, dark on request, kept across a restart", async () => {
  const h = await pages.open();
  try {
    await h.page.click(".bottom-nav [data-view=settings]");
    assert.equal(await h.text("#theme-value"), "浅色 ▾");
    assert.equal(await bodyBackground(h), "rgb(245, 246, 248)");
    await h.page.click("#menu-theme");
    assert.deepEqual(
      await h.page.$$eval("#picker-options .picker-option", (els) => els.map((e) => e.textContent)),
      ["浅色", "深色", "跟随系统"]
    );
    await h.page.click("#picker-options [data-value=dark]");
    await until(async () => (await look(h)) === "dark", "dark");
    assert.equal(await h.text("#theme-value"), "深色 ▾");
    assert.equal(await bodyBackground(h), "rgb(18, 20, 25)");
    assert.equal((await h.storage()).nbTheme, "dark");
    assert.equal((await h.calls("get_system_theme")).length, 0, "a fixed choice asks nobody");

    await h.page.reload();
    await until(async () => (await look(h)) === "dark", "dark after the restart");
    assert.equal(await h.text("#theme-value"), "深色 ▾");
    await pick(h, "light");
    await until(async () => (await look(h)) === "light", "light again");
  } finally {
    await h.close();
  }
});

test("appearance: 跟随系统 follows the client's answer, asks again when the window comes back, and falls back to the webview's", async () => {
  const h = await pages.open({ answers: { get_system_theme: { value: "dark" } } });
  try {
    await pick(h, "system");
    await until(async () => (await look(h)) === "dark", "the desktop's dark");
    assert.equal(await h.text("#theme-value"), "跟随系统 ▾");
    await h.set("get_system_theme", { value: "light" });
    await h.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await until(async () => (await look(h)) === "light", "the desktop's light");

    await h.set("get_system_theme", { error: "command get_system_theme not found" });
    await h.page.emulateMedia({ colorScheme: "dark" });
    await until(async () => (await look(h)) === "dark", "the webview's dark");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// WCAG's contrast of each text against what lies under it (colours behind half-transparent layers
// mixed in); gradients are left out.
function contrasts(checks) {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const background = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) {
        layers.push(c);
        if (c.a >= 1) break;
      }
    }
    return layers.reduceRight((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
  };
  const lum = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  return checks.map(([sel]) => {
    const el = document.querySelector(sel);
    const fg = over(parse(getComputedStyle(el).color), background(el));
    const [a, b] = [lum(fg), lum(background(el))].sort((x, y) => y - x);
    return [sel, Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100];
  });
}

// Body texts ("body") reach 4.5:1 in both looks; every text reaches in the dark look at least
// the contrast the light look gives it (whose secondary greys the design fixes), or 7:1.
const CHECKS = [
  [".brand-name", "body"],
  ["#connect-label", "secondary"],
  ["#node-current", "secondary"],
  ["#speed-down", "body"],
  [".speed-unit", "secondary"],
  [".nav-item", "secondary"],
  [".nav-item.active", "secondary"],
  [".setting-item span", "body"],
  [".setting-value", "secondary"],
  ["#dev-reset .setting-value", "secondary"],
  ["#auth-title", "body"],
  [".log-btn", "secondary"],
  ["#tab-register", "secondary"],
  [".auth-note", "secondary"],
  ["#auth-logout", "secondary"],
  ["#log-content", "body"],
  [".node-name", "body"],
  [".node-latency", "secondary"],
  [".node-kind", "secondary"],
  ["#node-updated", "secondary"],
  ["#node-update", "secondary"],
  ["#suburl-current", "secondary"],
  ["#suburl-status", "secondary"],
  ["#suburl-force", "secondary"],
  [".node-gone-switch", "secondary"],
];

test("appearance: both looks keep every checked text above the same contrast rule", async () => {
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: [node("香港-01", "hk.example")] }, ping_node: { value: 20 } },
    storage: { nbEmail: "a@b.c" },
  });
  try {
    await until(async () => (await h.calls("ping_node")).length === 1, "node list");
    // Everything measured is laid out at once: the views and overlays are shown for the look.
    await h.page.evaluate(() => {
      document.querySelectorAll(".view, .overlay, #dev-zone").forEach((v) => {
        v.classList.remove("hidden");
        v.classList.add("active");
      });
      document.getElementById("tab-login").classList.remove("inactive");
      document.getElementById("tab-register").classList.add("inactive");
      switchOffer(); // the offer to leave a node gone from the list, made when first needed
    });
    const measure = async (theme) => {
      await h.page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      return h.page.evaluate(contrasts, CHECKS);
    };
    const light = await measure("light");
    const dark = await measure("dark");
    for (const [i, [sel, kind]] of CHECKS.entries()) {
      const [l, d] = [light[i][1], dark[i][1]];
      if (kind === "body") {
        assert.ok(l >= 4.5 && d >= 4.5, `${sel}: ${l}:1 light, ${d}:1 dark, needs 4.5:1`);
      }
      assert.ok(d >= Math.min(l, 7), `${sel}: ${d}:1 dark is below its ${l}:1 light (or 7:1)`);
    }
  } finally {
    await h.close();
  }
});
