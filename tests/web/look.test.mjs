// The look is part of the product: the design values of every view, read back as the browser
// computes them, and the dashboard's animations in each of its states.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { sharedBrowser, until, untilText, node, missingGlyphs, launch, openPage } from "./harness.mjs";

const pages = sharedBrowser();

const BLUE = "rgb(47, 124, 246)";
const BLUE_8 = "rgba(47, 124, 246, 0.08)";
const GREEN = "rgb(43, 196, 138)";
const TEXT = "rgb(31, 36, 48)";
const MUTED = "rgb(138, 145, 159)";
const BORDER = "rgb(232, 235, 240)";
const WHITE = "rgb(255, 255, 255)";
const BG = "rgb(245, 246, 248)";
const BLUE_GRADIENT = "linear-gradient(145deg, rgb(77, 148, 255), rgb(47, 124, 246))";
const FAINT = "rgba(0, 0, 0, 0.04) 0px 1px 4px 0px";

// [selector, CSS property, computed value]
const LOOK = [
  ["body", "background-color", BG],
  ["body", "color", TEXT],
  ["body", "font-family", '"PingFang SC", "Microsoft YaHei", "Segoe UI", "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif'],
  [".topbar", "padding", "18px 20px 8px"],
  [".logo", "width", "26px"],
  [".logo", "height", "26px"],
  [".logo", "border-radius", "8px"],
  [".brand-name", "font-size", "17px"],
  [".brand-name", "font-weight", "700"],
  [".connect-zone", "flex-grow", "6"],
  [".connect-zone", "row-gap", "14px"],
  [".connect-zone", "align-items", "center"],
  [".speed-zone", "flex-grow", "1.4"],
  [".speed-zone", "padding-bottom", "34px"],
  ["#btn-connect", "width", "128px"],
  ["#btn-connect", "height", "128px"],
  ["#btn-connect", "border-radius", "50%"],
  ["#btn-connect", "background-image", "linear-gradient(145deg, rgb(77, 148, 255), rgb(31, 98, 214))"],
  ["#btn-connect", "box-shadow", "rgba(47, 124, 246, 0.35) 0px 10px 28px 0px"],
  [".connect-ring", "top", "-8px"],
  [".connect-ring", "left", "-8px"],
  [".connect-ring", "border-top-width", "3px"],
  [".connect-core", "font-size", "42px"],
  [".connect-core", "color", WHITE],
  ["#connect-label", "font-size", "15px"],
  ["#connect-label", "font-weight", "600"],
  ["#connect-label", "color", MUTED],
  ["#node-current", "font-size", "13px"],
  ["#node-current", "color", BLUE],
  ["#node-current", "background-color", BLUE_8],
  ["#node-current", "padding", "6px 14px"],
  ["#node-current", "border-radius", "20px"],
  ["#node-card", "max-width", "300px"],
  ["#node-card", "background-color", WHITE],
  ["#node-card", "border-radius", "14px"],
  ["#node-card", "padding", "12px 16px"],
  ["#node-card", "border-top", "2px solid rgba(43, 196, 138, 0.45)"],
  ["#node-card .node-flag", "font-size", "26px"],
  ["#node-card-latency", "font-size", "16px"],
  ["#node-card-latency", "font-weight", "700"],
  ["#node-card-latency", "color", GREEN],
  [".node-chevron", "color", MUTED],
  ["#auth-entry", "font-size", "12px"],
  ["#auth-entry", "color", BLUE],
  ["#auth-entry", "text-decoration-line", "underline"],
  [".speed-panel", "background-color", WHITE],
  [".speed-panel", "padding", "14px 18px"],
  [".speed-panel", "border-radius", "14px"],
  ["#speed-down", "font-size", "26px"],
  ["#speed-down", "font-weight", "700"],
  ["#speed-down", "font-variant-numeric", "tabular-nums"],
  [".speed-arrow.down", "font-size", "15px"],
  [".speed-arrow.down", "font-weight", "700"],
  [".speed-arrow.down", "color", BLUE],
  [".speed-arrow.up", "color", GREEN],
  [".speed-unit", "font-size", "12px"],
  [".speed-unit", "color", MUTED],
  [".speed-sep", "color", BORDER],
  [".speed-sep", "margin", "0px 8px"],
  [".speed-meta", "margin-top", "10px"],
  [".speed-meta", "font-size", "12px"],
  [".speed-meta", "color", MUTED],
  ["#latency", "color", GREEN],
  ["#latency", "font-weight", "600"],
  [".bottom-nav", "background-color", WHITE],
  [".bottom-nav", "border-top", "1px solid " + BORDER],
  [".bottom-nav", "padding", "10px 16px"],
  [".nav-item:not(.active)", "font-size", "13px"],
  [".nav-item:not(.active)", "color", MUTED],
  [".nav-item:not(.active)", "flex-grow", "1"],
  [".nav-item.active", "color", BLUE],
  [".nav-item.active", "font-weight", "700"],

  ["#view-nodes .page-header", "padding", "16px 20px"],
  ["#view-nodes .page-header", "justify-content", "space-between"],
  ["#view-nodes .page-header", "font-size", "16px"],
  ["#view-nodes .page-header", "font-weight", "700"],
  ["#view-nodes .back-btn", "font-size", "26px"],
  ["#view-nodes .back-btn", "width", "30px"],
  ["#view-nodes .back-btn", "color", TEXT],
  ["#view-nodes .back-btn", "text-align", "left"],
  ["#view-nodes .back-btn", "border-top-style", "none"],
  ["#view-nodes .back-btn", "background-color", "rgba(0, 0, 0, 0)"],
  ["#node-refresh", "font-size", "18px"],
  ["#node-refresh", "color", BLUE],
  ["#node-list", "list-style-type", "none"],
  ["#node-list", "padding", "0px 16px"],
  ["#node-list", "overflow-y", "auto"],
  ["#node-list .node-card", "background-color", WHITE],
  ["#node-list .node-card", "column-gap", "12px"],
  ["#node-list .node-card", "border-radius", "14px"],
  ["#node-list .node-card", "padding", "14px 16px"],
  ["#node-list .node-card", "margin-bottom", "10px"],
  ["#node-list .node-card", "border-top", "2px solid rgba(0, 0, 0, 0)"],
  ["#node-list .node-card", "box-shadow", FAINT],
  ["#node-list .node-flag", "font-size", "24px"],
  ["#node-list .node-name", "font-size", "15px"],
  ["#node-list .node-name", "font-weight", "600"],
  ["#node-list .node-latency", "font-size", "14px"],
  ["#node-list .node-latency", "font-weight", "700"],
  ["#node-list .node-latency", "color", GREEN],

  [".member-card", "margin", "8px 16px 0px"],
  [".member-card", "padding", "20px"],
  [".member-card", "background-color", WHITE],
  [".member-card", "border-radius", "14px"],
  [".avatar", "font-size", "40px"],
  [".avatar", "margin-bottom", "10px"],
  ["#member-name", "font-size", "17px"],
  ["#member-name", "font-weight", "700"],
  ["#member-expire", "margin-top", "4px"],
  ["#member-expire", "font-size", "12px"],
  ["#member-expire", "color", MUTED],
  [".usage", "margin-top", "16px"],
  [".usage-bar", "height", "8px"],
  [".usage-bar", "border-radius", "4px"],
  [".usage-bar", "background-color", BG],
  ["#usage-fill", "background-image", "linear-gradient(90deg, rgb(47, 124, 246), rgb(43, 196, 138))"],
  ["#usage-text", "margin-top", "6px"],
  ["#usage-text", "font-size", "12px"],
  ["#usage-text", "color", MUTED],
  ["#usage-text", "text-align", "center"],
  [".member-actions", "padding", "20px 16px"],
  ["#btn-buy", "padding", "13px"],
  ["#btn-buy", "border-radius", "26px"],
  ["#btn-buy", "background-image", BLUE_GRADIENT],
  ["#btn-buy", "color", WHITE],
  ["#btn-buy", "font-size", "15px"],
  ["#btn-buy", "font-weight", "700"],
  ["#btn-buy", "box-shadow", "rgba(47, 124, 246, 0.3) 0px 6px 18px 0px"],

  [".settings-list", "padding-left", "16px"],
  [".settings-list", "padding-right", "16px"],
  [".settings-list", "overflow-y", "auto"],
  [".setting-item", "background-color", WHITE],
  [".setting-item", "border-radius", "12px"],
  [".setting-item", "padding", "14px 16px"],
  [".setting-item", "margin-bottom", "8px"],
  [".setting-item", "font-size", "14px"],
  [".setting-value", "font-size", "13px"],
  [".setting-value", "color", MUTED],
  ["#dev-suburl-text", "max-width", "180px"],
  ["#dev-suburl-text", "text-overflow", "ellipsis"],
  ["#dev-reset .setting-value", "color", "rgb(238, 34, 51)"],
  ["#sw-autostart", "width", "40px"],
  ["#sw-autostart", "height", "22px"],
  ["#sw-autostart", "border-radius", "11px"],
  ["#sw-autostart", "background-color", "rgb(223, 227, 234)"],
  ["#sw-tray", "background-color", BLUE],

  ["#log-overlay", "position", "fixed"],
  ["#log-overlay", "background-color", "rgba(0, 0, 0, 0.45)"],
  ["#log-overlay", "z-index", "1000"],
  ["#log-overlay", "justify-content", "center"],
  ["#log-overlay", "align-items", "center"],
  ["#log-overlay .log-box", "width", "88%"],
  ["#log-overlay .log-box", "max-height", "78%"],
  ["#log-overlay .log-box", "background-color", WHITE],
  ["#log-overlay .log-box", "border-radius", "12px"],
  ["#log-overlay .log-head", "padding", "10px 14px"],
  ["#log-overlay .log-head", "font-size", "14px"],
  ["#log-overlay .log-head", "font-weight", "600"],
  ["#log-overlay .log-head", "color", TEXT],
  ["#log-overlay .log-head", "border-bottom", "1px solid rgb(238, 238, 238)"],
  ["#log-clear", "border-top-style", "none"],
  ["#log-clear", "background-color", BLUE_8],
  ["#log-clear", "color", BLUE],
  ["#log-clear", "font-size", "12px"],
  ["#log-clear", "padding", "4px 12px"],
  ["#log-clear", "border-radius", "14px"],
  ["#log-clear", "margin-left", "8px"],
  ["#log-content", "font-size", "11px"],
  ["#log-content", "line-height", "16.5px"],
  ["#log-content", "color", "rgb(85, 85, 85)"],
  ["#log-content", "padding", "12px 14px"],
  ["#log-content", "overflow-y", "auto"],
  ["#log-content", "white-space", "pre-wrap"],
  ["#log-content", "overflow-wrap", "anywhere"],

  ["#auth-overlay .log-box", "max-width", "340px"],
  ["#tab-login", "margin-left", "0px"],
  ["#tab-register", "margin-left", "0px"],
  [".auth-form", "padding", "14px 16px"],
  [".auth-form", "row-gap", "10px"],
  ["#auth-email", "padding", "10px 12px"],
  ["#auth-email", "border-top", "1px solid rgb(221, 221, 221)"],
  ["#auth-email", "border-radius", "8px"],
  ["#auth-email", "font-size", "13px"],
  ["#auth-submit", "background-image", BLUE_GRADIENT],
  ["#auth-submit", "color", WHITE],
  ["#auth-submit", "font-size", "14px"],
  ["#auth-submit", "font-weight", "600"],
  ["#auth-submit", "padding", "11px"],
  ["#auth-submit", "border-radius", "8px"],
  ["#auth-logout", "background-color", "rgb(245, 234, 234)"],
  ["#auth-logout", "color", "rgb(221, 51, 51)"],
  ["#auth-logout", "font-size", "13px"],
  ["#auth-logout", "padding", "9px"],
  ["#auth-logout", "border-radius", "8px"],
  [".auth-note", "font-size", "11px"],
  [".auth-note", "color", "rgb(153, 136, 170)"],
  [".auth-note", "text-align", "center"],
];

const styleOf = (h, sel, prop) =>
  h.page.$eval(sel, (e, p) => getComputedStyle(e).getPropertyValue(p), prop);

test("design values of every view", async () => {
  const h = await pages.open({
    storage: { nbEmail: "a@b.c" },
    // The first card is the one measured, the second (faster) one is chosen.
    answers: {
      fetch_nodes_cmd: { value: [node("东京-01", "tokyo.example"), node("香港-02", "hk.example")] },
      ping_node: (a) => ({ value: a.server === "hk.example" ? 20 : 30 }),
    },
  });
  try {
    await until(async () => (await h.calls("check_update")).length === 1, "start-up");
    await untilText(h, "#node-list .node-latency", "30 ms");
    const wrong = [];
    for (const [sel, prop, want] of LOOK) {
      const got = await styleOf(h, sel, prop);
      if (got !== want) wrong.push(`${sel} ${prop}: ${got} (want ${want})`);
    }
    assert.deepEqual(wrong, []);
  } finally {
    await h.close();
  }
});

// The interface is Chinese: on a machine without a CJK font every label would be a row of boxes.
// Every view's text (hidden ones too), the account link, node names and a message are drawn.
test("Chinese text is drawn with real glyphs, not missing-glyph boxes", async () => {
  const h = await pages.open({
    storage: { nbEmail: "用户@example.com" },
    answers: { fetch_nodes_cmd: { value: [node("香港-01 专线", "hk.example"), node("日本-东京", "jp.example")] } },
  });
  try {
    await untilText(h, "#node-card-name", "香港-01 专线");
    await h.page.evaluate(() => showError("连接失败: 隧道不可达"));
    const { checked, problems } = await missingGlyphs(h.page);
    assert.deepEqual(problems, []);
    assert.ok(checked >= 100, `only ${checked} characters checked`);
  } finally {
    await h.close();
  }
});

// The same measurement in a browser that is shown no font able to write Chinese must see the boxes.
test("the missing-glyph measurement sees the boxes when no Chinese font is there", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nimbrel-fonts-"));
  const conf = path.join(dir, "fonts.conf");
  fs.writeFileSync(
    conf,
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
       <include>/etc/fonts/fonts.conf</include>
       <selectfont><rejectfont><pattern><patelt name="lang"><string>zh-cn</string></patelt></pattern></rejectfont></selectfont>
     </fontconfig>`
  );
  const browser = await launch({ ...process.env, FONTCONFIG_FILE: conf });
  try {
    const h = await openPage(browser, pages.server());
    await until(async () => (await h.calls("check_update")).length === 1, "start-up");
    const { problems } = await missingGlyphs(h.page);
    const boxed = problems.filter((p) => p.includes("missing-glyph box")).join("");
    for (const ch of "未连接节点设置") assert.ok(boxed.includes(ch), `${ch} not seen as a box: ${JSON.stringify(problems)}`);
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// name, duration, iteration count, timing: the computed parts of an element's animation.
const animationOf = (h, sel) =>
  h.page.$eval(sel, (e) => {
    const s = getComputedStyle(e);
    return [s.animationName, s.animationDuration, s.animationIterationCount, s.animationTimingFunction].join(" ");
  });

// The extreme keyframe values of the running animations of an element.
const keyframes = (h, sel) =>
  h.page.$eval(sel, (e) => e.getAnimations().flatMap((a) => a.effect.getKeyframes()));

test("dashboard animations: connecting spins and breathes, connected pulses, the card fades in", async () => {
  const N = node("东京-01", "tokyo.example");
  // The poll keeps finding the connection up, so a slow run never sees the dashboard fall back.
  const up = { connected: true, latency_ms: 30, up_speed: 0, down_speed: 0, total_mb: 0, node_name: N.name };
  const h = await pages.open({
    answers: { fetch_nodes_cmd: { value: [N] }, ping_node: { value: 30 }, connect: { hold: true }, status: { value: up } },
  });
  try {
    await untilText(h, "#node-card-name", N.name);
    assert.equal(await animationOf(h, ".connect-ring"), "none 0s 1 ease");

    await h.page.click("#btn-connect");
    await until(async () => (await h.heldCount("connect")) === 1, "connect call");
    assert.equal(await animationOf(h, ".connect-ring"), "ring-spin 1s infinite linear");
    assert.equal(await animationOf(h, ".connect-core"), "core-breathe 1.2s infinite ease-in-out");
    assert.deepEqual(
      [await styleOf(h, ".connect-ring", "border-top-color"), await styleOf(h, ".connect-ring", "border-left-color")],
      ["rgba(0, 0, 0, 0)", "rgba(255, 255, 255, 0.55)"]
    );
    const breathe = (await keyframes(h, ".connect-core")).map((k) => Number(k.opacity));
    assert.equal(Math.min(...breathe), 0.45);
    assert.equal(breathe.at(0), 1);
    assert.equal(breathe.at(-1), 1);

    await h.release("connect", { value: null });
    await untilText(h, "#connect-label", "已连接");
    assert.equal(await animationOf(h, ".connect-ring"), "ring-pulse 2s infinite steps(3)");
    assert.equal(await animationOf(h, ".connect-core"), "none 0s 1 ease");
    assert.equal(await animationOf(h, "#node-card"), "card-in 0.25s 1 ease-out");
    assert.equal(await styleOf(h, "#btn-connect", "background-image"), "linear-gradient(145deg, rgb(63, 221, 160), rgb(31, 174, 116))");
    assert.equal(await styleOf(h, "#connect-label", "color"), GREEN);

    // The ring starts 8 px outside the 128 px button and ends 16 px further out on every side.
    const ringWidth = Number.parseFloat(await styleOf(h, ".connect-ring", "width"));
    const pulse = await keyframes(h, ".connect-ring");
    const scaleOf = (t) => Number(/scale\(([\d.]+)\)/.exec(t)[1]);
    assert.equal(ringWidth, 144);
    assert.equal(Math.round(ringWidth * scaleOf(pulse.at(0).transform)), 144);
    assert.equal(Math.round(ringWidth * scaleOf(pulse.at(-1).transform)), 176);
    // It fades out as it goes, along the ease-out curve: the keyframes between the ends are that
    // curve's points, and steps() only lowers the frame rate between them.
    const easeOut = (x) => {
      const bezier = (t, a, b) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3;
      let lo = 0, hi = 1;
      for (let i = 0; i < 50; i++) {
        const mid = (lo + hi) / 2;
        if (bezier(mid, 0, 0.58) < x) lo = mid;
        else hi = mid;
      }
      return bezier(lo, 0, 1);
    };
    assert.ok(pulse.length >= 5, "enough keyframes to follow the curve: " + pulse.length);
    for (const k of pulse) {
      const want = easeOut(k.computedOffset);
      const grown = (ringWidth * scaleOf(k.transform) - 144) / 32;
      assert.ok(Math.abs(grown - want) < 0.002, `offset ${k.computedOffset}: grown ${grown}, ease-out ${want}`);
      assert.ok(Math.abs(1 - Number(k.opacity) - want) < 0.002, `offset ${k.computedOffset}: opacity ${k.opacity}`);
    }
    // The fade-in runs once and may be over before this line on a slow machine: read the rule of
    // the animation the card names instead of the running animation.
    const rise = await h.page.$eval("#node-card", (e) => {
      const name = getComputedStyle(e).animationName;
      const rule = [...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .find((r) => r instanceof CSSKeyframesRule && r.name === name);
      return rule ? [...rule.cssRules].map((k) => [k.keyText, k.style.opacity, k.style.transform]) : [];
    });
    assert.deepEqual(rise, [["0%", "0", "translateY(6px)"], ["100%", "1", "translateY(0px)"]]);

    // The knob of a switch slides from 2 px to 20 px in 0.2 s.
    const knob = (sel) => h.page.$eval(sel, (e) => {
      const s = getComputedStyle(e, "::after");
      return [s.width, s.top, s.left, s.transitionProperty, s.transitionDuration].join(" ");
    });
    assert.equal(await knob("#sw-autostart"), "18px 2px 2px left 0.2s");
    assert.equal(await knob("#sw-tray"), "18px 2px 20px left 0.2s");

    // The message banner fades out over 0.4 s.
    await h.page.evaluate(() => showError("x"));
    assert.deepEqual(
      [await styleOf(h, "#error-banner", "transition-property"), await styleOf(h, "#error-banner", "transition-duration")],
      ["opacity", "0.4s"]
    );
  } finally {
    await h.close();
  }
});
