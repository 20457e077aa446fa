// Shared fixture of the browser tests: a static server for web/, Debian's
// Chromium driven by playwright-core, and a scripted fake of the shell's bridge.
import http from "node:http";
import { before, after } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(here, "../../web");
export const ARTEFACTS = path.join(here, "test-results");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
};

// The page's one script, joined from its parts in file-name order as the build joins them.
export function pageScript() {
  const dir = path.join(WEB_DIR, "script");
  return fs
    .readdirSync(dir)
    .filter((name) => name.endsWith(".js"))
    .sort()
    .map((name) => fs.readFileSync(path.join(dir, name), "utf8") + "\n")
    .join("");
}

export function startServer() {
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, "http://127.0.0.1").pathname;
    if (urlPath === "/main.js") {
      res.writeHead(200, { "Content-Type": TYPES[".js"] }).end(pageScript());
      return;
    }
    const name = urlPath === "/" ? "index.html" : urlPath.slice(1);
    const file = path.join(WEB_DIR, name);
    if (!file.startsWith(WEB_DIR + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}

export function launch(env = process.env) {
  return chromium.launch({
    env,
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// What the fake backend answers unless a test says otherwise.
export const DEFAULT_ANSWERS = {
  get_version: { value: "v0.1.0" },
  fetch_nodes_cmd: { value: [] },
  ping_node: { value: 0 },
  connect: { value: null },
  disconnect: { value: null },
  status: { value: { connected: false, latency_ms: 0, up_speed: 0, down_speed: 0, total_mb: 0, node_name: "" } },
  get_autostart: { value: false },
  set_autostart: { value: null },
  get_tun_mode: { value: false },
  set_tun_mode: { value: null },
  get_auto_switch: { value: true },
  set_auto_switch: { value: null },
  take_notices: { value: [] },
  user_info: { value: { upload: 0, download: 0, total: 0, expire: 0 } },
  check_update: { value: { has_update: false, latest: "0.1.0", current: "0.1.0", url: "https://nimbrel.invalid" } },
  open_site: { value: null },
  read_log: { value: "" },
  clear_log: { value: null },
  nb_login: { error: "no answer scripted" },
  nb_register: { error: "no answer scripted" },
  nb_send_code: { value: null },
};

// A node as the bridge carries it: the eight keys, its id (from its connection fields, never its
// name), then whatever the test adds.
export function node(name, server, extra = {}) {
  const n = { name, flag: "🇯🇵", server, port: 443, uuid: "u-" + server, sni: "", proto: "vless", cipher: "", ...extra };
  return { id: `${n.proto}:${n.server}:${n.port}:${n.uuid}`, ...n };
}

// Runs inside the page before its own script. An answer is {value}, {error},
// {hold: true} (pending until released from the test) or {fn: source} whose
// function gets (args, calls) and returns one of the others.
function installFake({ answers, storage, mode }) {
  if (storage && !sessionStorage.getItem("__seeded")) {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    sessionStorage.setItem("__seeded", "1");
  }
  const table = { ...answers };
  const calls = [];
  const held = [];
  function settle(a, resolve, reject) {
    if (a && Object.prototype.hasOwnProperty.call(a, "error")) reject(a.error);
    else resolve(a ? a.value : undefined);
  }
  function invoke(cmd, args) {
    calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    let a = table[cmd];
    if (a === undefined) return Promise.reject("command " + cmd + " not found");
    if (a.fn) a = (0, eval)("(" + a.fn + ")")(args, calls);
    return new Promise((resolve, reject) => {
      if (a.hold) held.push({ cmd, args, resolve, reject });
      else if (a.delay) setTimeout(() => settle(a, resolve, reject), a.delay);
      else settle(a, resolve, reject);
    });
  }
  window.__fake = {
    calls,
    held,
    set(cmd, a) {
      table[cmd] = a;
    },
    // Answers the oldest held call of cmd.
    release(cmd, a) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error("nothing held for " + cmd);
      const [h] = held.splice(i, 1);
      settle(a, h.resolve, h.reject);
    },
  };
  if (mode === "public") window.nimbrel = { invoke };
  if (mode === "internal") window.__nimbrel_internal__ = { invoke };
}

function serialiseAnswers(answers) {
  const out = {};
  for (const [k, v] of Object.entries(answers)) out[k] = typeof v === "function" ? { fn: v.toString() } : v;
  return out;
}

/**
 * Opens the page at 400 × 528 in a fresh context (own local storage).
 * opts: answers (per command), storage (seeded once), mode ("public",
 * "internal" or "none"), clock (install Playwright's fake clock), timezoneId.
 */
export async function openPage(browser, server, opts = {}) {
  const context = await browser.newContext({
    viewport: { width: 400, height: 528 },
    timezoneId: opts.timezoneId || "UTC",
    locale: "zh-CN",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.addInitScript(installFake, {
    answers: serialiseAnswers({ ...DEFAULT_ANSWERS, ...(opts.answers || {}) }),
    storage: opts.storage || null,
    mode: opts.mode || "public",
  });
  const t0 = Date.parse("2025-01-01T00:00:00Z");
  if (opts.clock) await page.clock.install({ time: t0 });
  await page.goto(server.url);
  // The installed clock still flows by itself; stop it so only runFor moves time.
  if (opts.clock) await page.clock.pauseAt(t0 + 60_000);
  const h = {
    page,
    context,
    errors,
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd || null),
    set: (cmd, a) => page.evaluate(([c, x]) => window.__fake.set(c, x), [cmd, typeof a === "function" ? { fn: a.toString() } : a]),
    release: (cmd, a) => page.evaluate(([c, x]) => window.__fake.release(c, x), [cmd, a]),
    heldCount: (cmd) => page.evaluate((c) => window.__fake.held.filter((x) => x.cmd === c).length, cmd),
    text: (sel) => page.locator(sel).first().textContent(),
    hasClass: (sel, cls) => page.$eval(sel, (el, c) => el.classList.contains(c), cls),
    visible: (sel) => page.locator(sel).first().isVisible(),
    // The banner's message; its kind ("error" or "notice") and the original text behind 详情.
    banner: () => page.evaluate(() => document.querySelector("#error-banner .banner-text")?.textContent ?? null),
    bannerKind: () => page.evaluate(() => document.getElementById("error-banner")?.className ?? null),
    bannerDetail: () => page.evaluate(() => document.querySelector("#error-banner .banner-detail")?.textContent ?? null),
    storage: () => page.evaluate(() => ({ ...localStorage })),
    close: () => context.close(),
  };
  return h;
}

/** Polls fn in node until it returns a truthy value; fails with the last value after a generous cap. */
export async function until(fn, what) {
  let last;
  for (let i = 0; i < 500; i++) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("gave up waiting for " + what + "; last value: " + JSON.stringify(last));
}

/** Waits until the element's text equals want, then returns it. */
export async function untilText(h, sel, want) {
  let got;
  await until(async () => (got = await h.text(sel)) === want, `${sel} to read ${JSON.stringify(want)} (got ${JSON.stringify(got)})`).catch(
    () => {}
  );
  return got;
}

const GLYPH_CHECK = fs.readFileSync(path.join(here, "missing_glyphs.js"), "utf8");

/** The page's CJK characters drawn as missing-glyph boxes: {checked, problems} (missing_glyphs.js). */
export async function missingGlyphs(page) {
  await page.addScriptTag({ content: GLYPH_CHECK });
  return page.evaluate(() => missingGlyphs());
}

export function shot(page, name) {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  return page.screenshot({ path: path.join(ARTEFACTS, name + ".png") });
}

// One static server and one browser shared by the tests of a file, closed after the last one.
export function sharedBrowser() {
  let server, browser;
  before(async () => {
    server = await startServer();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });
  return { open: (opts) => openPage(browser, server, opts), server: () => server };
}
