// The layout at the window's default and minimum sizes, measured: nothing runs out of its place,
// the connect button keeps its place through a connection, and the update banner hides no control.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sharedBrowser, until, untilText, node, shot } from "./harness.mjs";

const pages = sharedBrowser();

const SIZES = [
  [360, 480],
  [400, 528],
];
const N = node("香港-01 IEPL 专线", "hk.example", { flag: "🇭🇰" });
const LONG_EMAIL = "a.rather.long.name.for.a.mailbox@subdomain.example-company.com";
const FAST = { connected: true, latency_ms: 48, up_speed: 12345.6, down_speed: 98765.4, total_mb: 99999.9, node_name: N.name };
const UPDATE = { has_update: true, latest: "0.2.0", current: "0.1.0", url: "https://dl.example/n" };

// Runs in the page: every way the dashboard's content can leave its place, as readable lines.
function dashboardOverflow() {
  const box = (sel) => document.querySelector(sel).getBoundingClientRect();
  const out = [];
  const inside = (what, r, c, slack = 0.5) => {
    if (r.left < c.left - slack || r.right > c.right + slack || r.top < c.top - slack || r.bottom > c.bottom + slack) {
      out.push(`${what} [${r.left},${r.right}]x[${r.top},${r.bottom}] outside [${c.left},${c.right}]x[${c.top},${c.bottom}]`);
    }
  };
  const panel = box(".speed-panel");
  const ps = getComputedStyle(document.querySelector(".speed-panel"));
  const content = {
    left: panel.left + parseFloat(ps.paddingLeft),
    right: panel.right - parseFloat(ps.paddingRight),
    top: panel.top,
    bottom: panel.bottom,
  };
  for (const el of document.querySelectorAll(".speed-row > *, .speed-meta > *")) {
    inside(`speed panel item "${el.textContent}"`, el.getBoundingClientRect(), content);
  }
  const win = { left: 0, right: innerWidth, top: 0, bottom: innerHeight };
  inside("speed panel", panel, win);
  // The link is no wider than the node card and stays on one line.
  const entry = box("#auth-entry");
  const card = box("#node-card");
  inside("account link", entry, { left: card.left, right: card.right, top: 0, bottom: innerHeight });
  const lineHeight = parseFloat(getComputedStyle(document.querySelector("#auth-entry")).fontSize) * 2;
  if (entry.height >= lineHeight) out.push(`account link is ${entry.height}px high: more than one line`);
  // Top to bottom, each part below the one before.
  const order = [".topbar", "#btn-connect", "#connect-label", "#node-card", "#auth-entry", ".speed-panel", ".bottom-nav"];
  // The offer to leave a node gone from the list stays on its card.
  const offer = document.getElementById("node-gone");
  if (offer && !offer.classList.contains("hidden")) {
    const cs = getComputedStyle(document.querySelector("#node-card"));
    inside("offer", box("#node-gone"), {
      left: card.left + parseFloat(cs.paddingLeft),
      right: card.right - parseFloat(cs.paddingRight),
      top: card.top,
      bottom: card.bottom,
    });
  }
  for (let i = 1; i < order.length; i++) {
    if (box(order[i]).top < box(order[i - 1]).bottom - 0.5) out.push(`${order[i]} overlaps ${order[i - 1]}`);
  }
  inside("navigation", box(".bottom-nav"), win);
  if (document.documentElement.scrollWidth > innerWidth) out.push(`page ${document.documentElement.scrollWidth}px wide`);
  return out;
}

for (const [width, height] of SIZES) {
  test(`${width}×${height}: five-digit speeds and a long e-mail fit; the button stays put through a connection`, async () => {
    const h = await pages.open({
      storage: { nbEmail: LONG_EMAIL },
      answers: { fetch_nodes_cmd: { value: [N] }, ping_node: { value: 30 }, connect: { hold: true }, status: { value: FAST } },
    });
    try {
      await h.page.setViewportSize({ width, height });
      await untilText(h, "#node-card-name", N.name);
      const button = () => h.page.$eval("#btn-connect", (b) => [b.getBoundingClientRect().left, b.getBoundingClientRect().top]);
      const place = { disconnected: await button() };

      await h.page.click("#btn-connect");
      await until(async () => (await h.heldCount("connect")) === 1, "connect call");
      place.connecting = await button();
      await h.release("connect", { value: null });
      await untilText(h, "#speed-down", "98765.4");
      assert.equal(await h.text("#speed-up"), "12345.6");
      place.connected = await button();
      assert.deepEqual(await h.page.evaluate(dashboardOverflow), []);
      // The address is cut, the words around it are whole.
      assert.equal(await h.text("#auth-entry"), "账号：" + LONG_EMAIL + "（点击可切换/退出）");
      assert.ok(await h.page.$eval("#auth-entry .auth-email", (e) => e.scrollWidth > e.clientWidth), "address not cut");
      await shot(h.page, `layout-${width}x${height}-connected`);

      await h.page.click("#btn-connect");
      await untilText(h, "#connect-label", "未连接");
      place.disconnectedAgain = await button();
      assert.deepEqual(await h.page.evaluate(dashboardOverflow), []);
      for (const [state, at] of Object.entries(place)) assert.deepEqual(at, place.disconnected, state);
    } finally {
      await h.close();
    }
  });
}

// Each header control: the view it is in, how to get there, and what a click on it does.
const CONTROLS = [
  { view: "dashboard", sel: "#view-dashboard .logo" },
  { view: "dashboard", sel: "#view-dashboard .brand-name" },
  { view: "nodes", sel: "#view-nodes .page-title" },
  { view: "nodes", sel: "#node-refresh", job: "refresh" },
  { view: "nodes", sel: "#node-update", job: "refresh" },
  { view: "nodes", sel: "#view-nodes .back-btn", job: "back" },
  { view: "member", sel: "#view-member .page-title" },
  { view: "member", sel: "#view-member .back-btn", job: "back" },
  { view: "settings", sel: "#view-settings .page-title" },
  { view: "settings", sel: "#view-settings .back-btn", job: "back" },
];

test("with an update announced, every header control is in sight and a click on it does its own job", async () => {
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: [N] }, ping_node: { value: 30 }, check_update: { value: UPDATE } },
  });
  try {
    await h.page.setViewportSize({ width: 360, height: 480 });
    await until(() => h.page.$("#update-banner"), "update banner");
    await untilText(h, "#node-card-name", N.name);
    const bannerBottom = await h.page.$eval("#update-banner", (b) => b.getBoundingClientRect().bottom);
    assert.ok(bannerBottom > 20, `banner ${bannerBottom}px high`);

    for (const c of CONTROLS) {
      await h.page.evaluate((v) => switchView(v), c.view);
      // The control's own centre hits the control, and all of it is below the banner.
      const at = await h.page.$eval(c.sel, (el) => {
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        return { x, y, top: r.top, hit: el.contains(document.elementFromPoint(x, y)) };
      });
      assert.ok(at.hit, `${c.sel}: something else is drawn over its centre`);
      assert.ok(at.top >= bannerBottom, `${c.sel} starts at ${at.top}px, under the banner (${bannerBottom}px)`);

      const fetches = (await h.calls("fetch_nodes_cmd")).length;
      await h.page.mouse.click(at.x, at.y);
      if (c.job === "back") await until(() => h.hasClass("#view-dashboard", "active"), `${c.sel} back to the dashboard`);
      if (c.job === "refresh") {
        await until(async () => (await h.calls("fetch_nodes_cmd")).length > fetches, `${c.sel} refreshing`);
      }
      if (!c.job) assert.equal(await h.hasClass(`#view-${c.view}`, "active"), true, `${c.sel} left its view`);
      assert.deepEqual(await h.calls("open_site"), [], `${c.sel} opened the download site`);
    }

    // The views sit below the banner, and the dashboard still fits under it.
    await h.page.evaluate(() => switchView("dashboard"));
    assert.equal(await h.page.$eval("#app", (a) => a.getBoundingClientRect().top), bannerBottom);
    assert.deepEqual(await h.page.evaluate(dashboardOverflow), []);
    await shot(h.page, "layout-360x480-update-banner");
    // The banner keeps its own job, and a message still covers it.
    await h.page.click("#update-banner");
    await until(async () => (await h.calls("open_site")).length === 1, "open_site from the banner");
    await h.page.evaluate(() => showError("hello"));
    assert.equal(await h.page.evaluate(() => document.elementFromPoint(180, 5).id), "error-banner");
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test("the offer to leave a node gone from the list fits the smallest window", async () => {
  const other = node("会员-新加坡-专线-超长名称-01", "sg.example", { flag: "🇸🇬" });
  const h = await pages.open({
    storage: { nbEmail: LONG_EMAIL },
    answers: { fetch_nodes_cmd: { value: [N] }, ping_node: { value: 30 }, status: { value: FAST } },
  });
  try {
    await h.page.setViewportSize({ width: 360, height: 480 });
    await untilText(h, "#node-card-name", N.name);
    await h.page.click("#btn-connect");
    await untilText(h, "#connect-label", "已连接");
    await h.set("fetch_nodes_cmd", { value: [other] });
    await h.page.evaluate(() => loadNodes());
    await until(() => h.visible("#node-gone"), "the offer");
    await h.page.evaluate(() => document.getElementById("error-banner")?.remove());
    await new Promise((r) => setTimeout(r, 300)); // the card's fade-in
    assert.deepEqual(await h.page.evaluate(dashboardOverflow), []);
    await shot(h.page, "layout-360x480-node-gone");
  } finally {
    await h.close();
  }
});
