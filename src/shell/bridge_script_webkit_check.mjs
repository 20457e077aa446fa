// The bridge script as the WebKitGTK shell installs it, run in a window whose message handler
// "nimbrel" is a stand-in: postMessage copies the request as WebKit does (structured clone) and
// gives a promise of the shell's reply, which this test settles. The shell builds each reply as a
// value, so the script must use it as one: no reply is ever run as script.
//
//   node bridge_script_webkit_check.mjs <bridge_script_print>

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import vm from "node:vm";

const script = execFileSync(process.argv[2], ["webkit"], { encoding: "utf8" });

const kMismatch = "bridge: answer does not match the request";

/** A fresh window with the script run in it; `requests` collects what reached the handler. */
function windowWithBridge() {
  const requests = [];
  const handler = {
    postMessage(message) {
      const copy = structuredClone(message);
      return new Promise((resolve, reject) => requests.push({ message: copy, resolve, reject }));
    },
  };
  const context = { webkit: { messageHandlers: { nimbrel: handler } } };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(script, context);
  return { window: context, requests };
}

function settled(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ err: error }),
  );
}

test("requests reach the handler as objects; each reply's value is its own call's result", async () => {
  const { window, requests } = windowWithBridge();
  const first = settled(window.nimbrel.invoke("set_tun_mode", { enabled: true }));
  const second = settled(window.__nimbrel_internal__.invoke("get_version"));
  assert.equal(requests.length, 2);
  const [one, two] = requests;
  assert.equal(typeof one.message, "object", "posted as an object, not as text");
  assert.deepEqual(one.message, { id: one.message.id, cmd: "set_tun_mode", args: { enabled: true } });
  assert.deepEqual(two.message, { id: two.message.id, cmd: "get_version", args: {} });
  assert.notEqual(one.message.id, two.message.id);

  const version = { text: "v0.1.0" };
  two.resolve({ id: two.message.id, ok: version });
  one.resolve({ id: one.message.id, ok: null });
  assert.equal((await second).ok, version, "the reply's own value");
  assert.deepEqual(await first, { ok: null });
});

test("a reply is a value: script inside it never runs, and a reply for another call rejects", async () => {
  const cases = [
    { reply: (id) => ({ id, ok: "globalThis.ran = 'ok'" }), outcome: { ok: "globalThis.ran = 'ok'" } },
    { reply: (id) => ({ id, err: "'); globalThis.ran = 'err'; ('" }), outcome: { err: "'); globalThis.ran = 'err'; ('" } },
    { reply: (id) => `({id: ${id}, ok: (globalThis.ran = 'text')})`, outcome: { err: kMismatch } },
    { reply: (id) => JSON.stringify({ id, ok: "parsed" }), outcome: { err: kMismatch } },
    { reply: (id) => ({ id: id + 1, ok: "another call's" }), outcome: { err: kMismatch } },
    { reply: () => ({ ok: "no id" }), outcome: { err: kMismatch } },
    { reply: () => null, outcome: { err: kMismatch } },
  ];
  for (const [index, c] of cases.entries()) {
    const { window, requests } = windowWithBridge();
    const call = settled(window.nimbrel.invoke("get_version"));
    const [{ message, resolve }] = requests;
    resolve(c.reply(message.id));
    assert.deepEqual(await call, c.outcome, `case ${index}`);
    assert.equal(window.ran, undefined, `case ${index}: nothing of the reply ran`);
  }
});

test("the handler's failures reject the call; the bridge carries on", async () => {
  const { window, requests } = windowWithBridge();
  const failed = settled(window.nimbrel.invoke("get_version"));
  const error = new Error("the handler went away");
  requests[0].reject(error);
  assert.equal((await failed).err, error);

  // WebKit cannot copy a function: postMessage throws, and the call rejects with its text.
  const refused = await settled(window.nimbrel.invoke("set_tun_mode", { enabled: () => true }));
  assert.equal(typeof refused.err, "string");
  assert.match(refused.err, /^DataCloneError/);

  const after = settled(window.nimbrel.invoke("get_tun_mode"));
  const { message, resolve } = requests.at(-1);
  assert.equal(message.cmd, "get_tun_mode");
  resolve({ id: message.id, ok: false });
  assert.deepEqual(await after, { ok: false });
});
