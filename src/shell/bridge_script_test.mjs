// The bridge script's common part, generated around a stand-in transport that hands this test the
// settle and fail it is given and records each request: the interface the page sees, the ids, and
// how answers and failures end each call.
//
//   node bridge_script_test.mjs <bridge_script_print>

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import vm from "node:vm";

const transport = `({settle, fail}) => {
  host.settle = settle;
  host.fail = fail;
  return (request) => {
    if (request.cmd === 'refused') throw new Error('host refused');
    host.posted.push(request);
  };
}`;
const script = execFileSync(process.argv[2], ["-"], { input: transport, encoding: "utf8" });

const kMismatch = "bridge: answer does not match the request";

/** A fresh window with the script run in it; `host` is the transport's side. */
function windowWithBridge() {
  const host = { posted: [] };
  const context = { host };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(script, context);
  return { window: context, host };
}

/** Values made in the window compared as plain data (they come from another realm). */
const plain = (value) => JSON.parse(JSON.stringify(value));

function settled(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ err: error }),
  );
}

test("the page sees two names for one frozen interface, and nothing else of the script", () => {
  const { window } = windowWithBridge();
  assert.deepEqual(Object.keys(window), ["host", "window", "nimbrel"]);
  assert.equal(window.__nimbrel_internal__, window.nimbrel);
  assert.ok(Object.isFrozen(window.nimbrel));
  for (const name of ["nimbrel", "__nimbrel_internal__"]) {
    const before = window[name];
    vm.runInContext(`window.${name} = {invoke: () => 'replaced'}; delete window.${name};`, window);
    assert.throws(
      () => vm.runInContext(`'use strict'; window.${name} = {};`, window),
      (error) => error.name === "TypeError",
    );
    vm.runInContext(`window.${name}.invoke = () => 'replaced';`, window);
    assert.equal(window[name], before, `${name} stays the bridge's`);
    assert.equal(typeof window[name].invoke, "function");
  }
  for (const inner of ["settle", "fail", "pending", "post", "invoke"]) {
    assert.equal(vm.runInContext(`typeof ${inner}`, window), "undefined", inner);
  }
});

test("each call posts {id, cmd, args} with an id of its own; no arguments are {}", () => {
  const { window, host } = windowWithBridge();
  window.nimbrel.invoke("get_version");
  window.__nimbrel_internal__.invoke("set_tun_mode", { enabled: true });
  window.nimbrel.invoke("get_tun_mode", undefined);
  const posted = plain(host.posted);
  assert.deepEqual(
    posted.map(({ cmd, args }) => ({ cmd, args })),
    [
      { cmd: "get_version", args: {} },
      { cmd: "set_tun_mode", args: { enabled: true } },
      { cmd: "get_tun_mode", args: {} },
    ],
  );
  assert.deepEqual(Object.keys(posted[0]), ["id", "cmd", "args"]);
  const ids = posted.map(({ id }) => id);
  assert.equal(new Set(ids).size, ids.length, "distinct ids");
});

test("an answer ends its own call: ok resolves with the value itself, err rejects with it", async () => {
  const { window, host } = windowWithBridge();
  const value = { nested: ["as", "sent"] };
  const cases = [
    { answer: (id) => ({ id, ok: value }), outcome: { ok: value } },
    { answer: (id) => ({ id, ok: null }), outcome: { ok: null } },
    { answer: (id) => ({ id }), outcome: { ok: undefined } },
    { answer: (id) => ({ id, err: "节点不可用" }), outcome: { err: "节点不可用" } },
    { answer: (id) => ({ id, ok: 1, err: "both" }), outcome: { err: "both" } },
    { answer: (id) => ({ id: id + 1, ok: 1 }), outcome: { err: kMismatch } },
    { answer: (id) => ({ id: String(id), ok: 1 }), outcome: { err: kMismatch } },
    { answer: () => ({ ok: 1 }), outcome: { err: kMismatch } },
    { answer: (id) => JSON.stringify({ id, ok: 1 }), outcome: { err: kMismatch } },
    { answer: () => null, outcome: { err: kMismatch } },
    { answer: () => 7, outcome: { err: kMismatch } },
  ];
  // All issued first, answered last to first.
  const calls = cases.map(() => settled(window.nimbrel.invoke("get_version")));
  const ids = host.posted.map(({ id }) => id);
  for (let i = cases.length - 1; i >= 0; --i) host.settle(ids[i], cases[i].answer(ids[i]));
  for (const [i, c] of cases.entries()) {
    const outcome = await calls[i];
    if ("ok" in c.outcome) assert.equal(outcome.ok, c.outcome.ok, `case ${i}`);
    else assert.deepEqual(outcome, c.outcome, `case ${i}`);
  }
});

test("a call ends once: later answers and answers for no call change nothing", async () => {
  const { window, host } = windowWithBridge();
  const first = settled(window.nimbrel.invoke("get_version"));
  const second = settled(window.nimbrel.invoke("get_version"));
  const [one, two] = host.posted.map(({ id }) => id);
  host.settle(one, { id: one, ok: "first" });
  host.settle(one, { id: one, ok: "again" });
  host.fail(one, "too late");
  host.settle(two + 100, { id: two + 100, ok: "nobody's" });
  host.settle(undefined, { ok: "no id" });
  host.fail(two + 100, "nobody's");
  host.settle(two, { id: two, ok: "second" });
  assert.deepEqual(await first, { ok: "first" });
  assert.deepEqual(await second, { ok: "second" });
});

test("the host's failures reject the call: as given from fail, as text when post throws", async () => {
  const { window, host } = windowWithBridge();
  const failed = settled(window.nimbrel.invoke("get_version"));
  const error = new Error("handler gone");
  host.fail(host.posted[0].id, error);
  assert.equal((await failed).err, error);

  const refused = await settled(window.nimbrel.invoke("refused"));
  assert.deepEqual(refused, { err: "Error: host refused" });
  // The bridge carries on.
  const after = settled(window.nimbrel.invoke("get_version"));
  const { id } = host.posted.at(-1);
  host.settle(id, { id, ok: "v0.1.0" });
  assert.deepEqual(await after, { ok: "v0.1.0" });
});
