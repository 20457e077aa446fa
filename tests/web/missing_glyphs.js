// Runs inside the page (the browser tests and the real window alike). Draws every distinct CJK
// character the page shows, in the font of an element that shows it, and reports the ones drawn
// as a missing-glyph box: like a code point no font has, blank, or exactly like another
// character (missing glyphs all share one box). Returns {checked, problems}.
function missingGlyphs() {
  const CJK = /[\p{Script=Han}\u3001-\u303f\uff01-\uffee]/u;
  const NO_FONT_HAS_IT = "\u{10fffd}";
  const SIZE = 32;
  const fonts = new Map(); // font -> Set of characters
  const add = (text, el) => {
    const s = getComputedStyle(el);
    const font = `${s.fontStyle} ${s.fontWeight} ${SIZE}px ${s.fontFamily}`;
    for (const ch of text) {
      if (!CJK.test(ch)) continue;
      if (!fonts.has(font)) fonts.set(font, new Set());
      fonts.get(font).add(ch);
    }
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement && n.parentElement.tagName !== "SCRIPT") add(n.data, n.parentElement);
  }
  document.querySelectorAll("[placeholder]").forEach((el) => add(el.placeholder, el));

  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = SIZE * 1.5;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (font, ch) => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = font;
    ctx.fillText(ch, SIZE * 0.25, SIZE * 1.125);
    const alpha = ctx.getImageData(0, 0, canvas.width, canvas.height).data.filter((_, i) => i % 4 === 3);
    return { ink: alpha.some((a) => a > 0), key: alpha.join(",") };
  };

  let checked = 0;
  const problems = [];
  for (const [font, chars] of fonts) {
    const missing = draw(font, NO_FONT_HAS_IT).key;
    const seen = new Map(); // image -> character
    const bad = { "draw nothing": "", "draw the missing-glyph box": "", "draw exactly like another": "" };
    for (const ch of chars) {
      checked += 1;
      const { ink, key } = draw(font, ch);
      if (!ink) bad["draw nothing"] += ch;
      else if (key === missing) bad["draw the missing-glyph box"] += ch;
      else if (seen.has(key)) bad["draw exactly like another"] += ch + "=" + seen.get(key) + " ";
      seen.set(key, ch);
    }
    for (const [what, list] of Object.entries(bad)) {
      if (list) problems.push(`${font}: ${what}: ${list.trim()}`);
    }
  }
  return { checked, problems };
}
