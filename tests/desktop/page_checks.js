// Runs in the real window after each load (nimbrel-testshell's NIMBREL_TEST_SCRIPT) and reports
// what the bridge answered, one line per check, to the test through `nimbrelTest`.
(async () => {
  const report = (name, value) =>
    window.webkit.messageHandlers.nimbrelTest.postMessage(name + ' ' + JSON.stringify(value));
  const settle = async (promise) => {
    try {
      return {ok: await promise};
    } catch (e) {
      return {err: e};
    }
  };
  report('version', await settle(window.nimbrel.invoke('get_version', {})));
  report('internal-version', await settle(window.__nimbrel_internal__.invoke('get_version')));
  report('unknown', await settle(window.nimbrel.invoke('Status', {})));
  report('bad-args', await settle(window.nimbrel.invoke('ping_node', {server: 'h', port: 70000})));
  // Posted past the page interface, as a faulty or hostile script would: still answered.
  const raw = async (message) => {
    const answer = await window.webkit.messageHandlers.nimbrel.postMessage(message);
    return [answer.id, answer.err];
  };
  report('malformed-object', await settle(raw('not a request')));
  report('malformed-cmd', await settle(raw({id: 9, cmd: 1})));
  // Issued together, answered in order: each get sees the set issued just before it.
  const together = await Promise.all([
    settle(window.nimbrel.invoke('set_tun_mode', {enabled: true})),
    settle(window.nimbrel.invoke('get_tun_mode')),
    settle(window.nimbrel.invoke('set_tun_mode', {enabled: false})),
    settle(window.nimbrel.invoke('get_tun_mode')),
  ]);
  report('in-order', together);
  report('system-theme', await settle(window.nimbrel.invoke('get_system_theme', {})));
  // missingGlyphs comes from tests/web/missing_glyphs.js, put in front of this file by the test.
  const glyphs = missingGlyphs();
  report('glyphs-checked', glyphs.checked);
  report('glyph-problems', glyphs.problems);
  report('stored', localStorage.getItem('nimbrel-desktop-test'));
  localStorage.setItem('nimbrel-desktop-test', 'written-by-' + document.location.href);
  report('done', true);
  // The first frame with the page's content and fonts: two animation frames after they are ready.
  await document.fonts.ready;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  report('painted', true);
})();
