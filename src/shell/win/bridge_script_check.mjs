// The WebView2 page's bridge script, run as the runtime would run it at document creation, in a
// window whose chrome.webview is a stand-in. The exchanges come from the page's own test under
// wine: each request the page answered and the answer it posted back. Here the script must send
// those same requests for invoke(cmd, args) and settle each call with its answer.
//
//   node bridge_script_check.mjs <exchange file written by the page's test>

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const exchange = JSON.parse(readFileSync(process.argv[2], "utf8"));

/** A fresh window with the script run in it; `posted` collects what it sends to the host. */
function windowWithBridge() {
  const listeners = [];
  const posted = [];
  const context = {
    chrome: {
      webview: {
        addEventListener(type, listener) {
          if (type === "message") listeners.push(listener);
        },
        postMessage(message) {
          posted.push(message);
        },
      },
    },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(exchange.script, context);
  // What the runtime does with PostWebMessageAsString: a message event whose data is the string.
  const deliver = (text) => listeners.forEach((listener) => listener({ data: text }));
  return { window: context, posted, deliver };
}

function settled(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ err: error }),
  );
}

test("the script defines both global interfaces, which the page cannot replace", () => {
  const { window } = windowWithBridge();
  for (const name of ["nimbrel", "__nimbrel_internal__"]) {
    assert.equal(typeof window[name]?.invoke, "function", name);
    const before = window[name];
    try {
      window[name] = { invoke: () => "replaced" };
    } catch {
      // strict-mode pages get an error; either way the interface stays
    }
    assert.equal(window[name], before, `${name} stays the bridge's`);
  }
  assert.ok(Object.keys(window).includes("nimbrel"), "window.nimbrel is visible to the page");
});

test("each call goes out as the request the page answered and settles with its answer", async () => {
  const { window, posted, deliver } = windowWithBridge();
  assert.ok(exchange.exchanges.length > 0);
  for (const [index, { request, answer }] of exchange.exchanges.entries()) {
    const bridge = index % 2 === 0 ? window.nimbrel : window.__nimbrel_internal__;
    const call = settled(bridge.invoke(request.cmd, request.args));
    assert.equal(posted.length, index + 1, "one message per call");
    const sent = JSON.parse(posted[index]);
    assert.deepEqual({ cmd: sent.cmd, args: sent.args }, { cmd: request.cmd, args: request.args });
    // The page echoes whatever id the script chose.
    const reply = JSON.parse(answer);
    reply.id = sent.id;
    deliver(JSON.stringify(reply));
    const outcome = await call;
    if ("err" in reply) assert.deepEqual(outcome, { err: reply.err });
    else assert.deepEqual(outcome, { ok: reply.ok });
  }
});

test("answers find their own calls in any order; stray and broken answers are ignored", async () => {
  const { window, posted, deliver } = windowWithBridge();
  const first = settled(window.nimbrel.invoke("get_version"));
  const second = settled(window.nimbrel.invoke("get_tun_mode", {}));
  const [one, two] = posted.map((text) => JSON.parse(text));
  assert.deepEqual(one.args, {}, "no arguments go out as an empty object");
  assert.notEqual(one.id, two.id);

  deliver("not JSON");
  deliver(JSON.stringify({ id: `${one.id}-other`, ok: "stray" }));
  deliver(JSON.stringify({ id: two.id, ok: true }));
  deliver(JSON.stringify({ id: one.id, err: "failed" }));
  deliver(JSON.stringify({ id: one.id, ok: "answered twice" }));
  assert.deepEqual(await second, { ok: true });
  assert.deepEqual(await first, { err: "failed" });
});
