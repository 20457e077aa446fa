// ---- A long node list: regions from the names, groups that fold, search, sort, progress ----

// Each region: its flag, its name on the page, and how node names write it. Chinese names and
// flags anywhere, the two-letter codes in capitals and the English names as whole words.
const REGIONS = [
  { flag: "🇭🇰", name: "香港", zh: ["香港"], codes: ["HK"], en: ["hong ?kong"] },
  { flag: "🇯🇵", name: "日本", zh: ["日本", "东京", "大阪"], codes: ["JP"], en: ["japan", "tokyo", "osaka"] },
  { flag: "🇸🇬", name: "新加坡", zh: ["新加坡", "狮城"], codes: ["SG"], en: ["singapore"] },
  { flag: "🇺🇸", name: "美国", zh: ["美国", "洛杉矶", "硅谷", "纽约", "西雅图", "圣何塞"], codes: ["US", "USA"], en: ["united states", "america", "los angeles", "san jose", "seattle"] },
  { flag: "🇹🇼", name: "台湾", zh: ["台湾", "台北", "臺灣"], codes: ["TW"], en: ["taiwan", "taipei"] },
  { flag: "🇰🇷", name: "韩国", zh: ["韩国", "首尔", "韓國"], codes: ["KR"], en: ["korea", "seoul"] },
  { flag: "🇬🇧", name: "英国", zh: ["英国", "伦敦"], codes: ["UK", "GB"], en: ["united kingdom", "britain", "london"] },
  { flag: "🇩🇪", name: "德国", zh: ["德国", "法兰克福"], codes: ["DE"], en: ["germany", "frankfurt"] },
  { flag: "🇫🇷", name: "法国", zh: ["法国", "巴黎"], codes: ["FR"], en: ["france", "paris"] },
  { flag: "🇳🇱", name: "荷兰", zh: ["荷兰", "阿姆斯特丹"], codes: ["NL"], en: ["netherlands", "amsterdam"] },
  { flag: "🇨🇦", name: "加拿大", zh: ["加拿大"], codes: ["CA"], en: ["canada"] },
  { flag: "🇦🇺", name: "澳大利亚", zh: ["澳大利亚", "澳洲", "悉尼"], codes: ["AU"], en: ["australia", "sydney"] },
  { flag: "🇷🇺", name: "俄罗斯", zh: ["俄罗斯", "莫斯科"], codes: ["RU"], en: ["russia", "moscow"] },
  { flag: "🇮🇳", name: "印度", zh: ["印度"], codes: ["IN"], en: ["india"] },
  { flag: "🇹🇷", name: "土耳其", zh: ["土耳其"], codes: ["TR"], en: ["turkey"] },
  { flag: "🇲🇾", name: "马来西亚", zh: ["马来西亚"], codes: ["MY"], en: ["malaysia"] },
  { flag: "🇹🇭", name: "泰国", zh: ["泰国"], codes: ["TH"], en: ["thailand"] },
  { flag: "🇻🇳", name: "越南", zh: ["越南"], codes: ["VN"], en: ["vietnam"] },
  { flag: "🇵🇭", name: "菲律宾", zh: ["菲律宾"], codes: ["PH"], en: ["philippines"] },
  { flag: "🇮🇩", name: "印尼", zh: ["印尼", "印度尼西亚"], codes: ["ID"], en: ["indonesia"] },
  { flag: "🇲🇴", name: "澳门", zh: ["澳门"], codes: ["MO"], en: ["macao", "macau"] },
  { flag: "🇧🇷", name: "巴西", zh: ["巴西"], codes: ["BR"], en: ["brazil"] },
  { flag: "🇦🇷", name: "阿根廷", zh: ["阿根廷"], codes: ["AR"], en: ["argentina"] },
];
const OTHER_REGION = { flag: "🌐", name: "其他" };

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// One pattern per region; "印度尼西亚" before "印度", as the longer name wins at the same place.
const REGION_PATTERNS = REGIONS.map((r) => {
  const zh = [r.flag, ...r.zh].sort((a, b) => b.length - a.length).map(escapeRe);
  return {
    region: r,
    zh: new RegExp(zh.join("|")),
    code: new RegExp("(^|[^A-Za-z])(?:" + r.codes.join("|") + ")(?![A-Za-z])"),
    en: new RegExp("\\b(?:" + r.en.join("|") + ")\\b", "i"),
  };
});

// The region a name names, at its earliest mention (the longer name where two start there, so
// "印度尼西亚" is not "印度"); null when it names none.
function regionFromName(name) {
  let best = null;
  let at = Infinity;
  let length = 0;
  for (const p of REGION_PATTERNS) {
    for (const re of [p.zh, p.code, p.en]) {
      const m = re.exec(name);
      if (!m) continue;
      // The code's pattern takes the character before it along.
      const lead = re === p.code ? m[1].length : 0;
      const index = m.index + lead;
      const size = m[0].length - lead;
      if (index < at || (index === at && size > length)) {
        best = p.region;
        at = index;
        length = size;
      }
    }
  }
  return best;
}

// The name says where the node is; the server's rule (the flag the client gave) says it otherwise.
function regionOf(node) {
  const named = regionFromName(String(node.name || ""));
  if (named) return named;
  return REGIONS.find((r) => r.flag === node.flag) || { flag: node.flag || OTHER_REGION.flag, name: OTHER_REGION.name };
}

// Lists longer than this are shown in region groups.
const GROUPS_FROM = 12;

const listState = { sortByLatency: false, query: "", folded: new Set(), arranging: false, timer: null };

// The latency a card sorts by: a card not measured yet, one without an answer and one the core
// cannot speak sort last.
function sortingLatency(card) {
  const ms = cardLatency(card);
  return ms > 0 ? ms : Infinity;
}

// The flag the client gave stays in the card's data; the card shows the region's.
function cardRegion(card) {
  const flag = card.querySelector(".node-flag");
  if (card.dataset.flag === undefined) card.dataset.flag = flag.textContent;
  const region = regionOf({ name: card.querySelector(".node-name").textContent, flag: card.dataset.flag });
  if (flag.textContent !== region.flag) flag.textContent = region.flag;
  return region;
}

function groupHead(region, cards) {
  const head = document.createElement("li");
  head.className = "node-group";
  head.dataset.region = region.name;
  head.tabIndex = 0;
  head.setAttribute("role", "button");
  const folded = listState.folded.has(region.name);
  head.setAttribute("aria-expanded", folded ? "false" : "true");
  head.classList.toggle("folded", folded);
  const answered = cards.filter((c) => sortingLatency(c) < Infinity).length;
  head.textContent = region.flag + " " + region.name + " (" + cards.length + ")";
  const best = Math.min(...cards.map(sortingLatency));
  const side = document.createElement("span");
  side.className = "node-group-side";
  side.textContent = (answered ? best + " ms · " : "") + (folded ? "▸" : "▾");
  head.appendChild(side);
  head.addEventListener("click", () => {
    if (listState.folded.has(region.name)) listState.folded.delete(region.name);
    else listState.folded.add(region.name);
    arrangeNodeList();
  });
  return head;
}

// Lays the cards out: by region in the order the list first names them (by each region's fastest
// node when sorting by latency), the cards of a region by latency when asked, the ones the search
// leaves out and those of a folded region hidden. The cards themselves stay the same elements.
function arrangeNodeList() {
  const list = $("node-list");
  listState.arranging = true;
  list.querySelectorAll(".node-group").forEach((g) => g.remove());
  const cards = [...list.querySelectorAll(".node-card")];
  const groups = new Map();
  cards.forEach((card, i) => {
    if (card.dataset.order === undefined) card.dataset.order = String(i);
    const region = cardRegion(card);
    if (!groups.has(region.name)) groups.set(region.name, { region, cards: [] });
    groups.get(region.name).cards.push(card);
  });
  const byOrder = (a, b) => Number(a.dataset.order) - Number(b.dataset.order);
  const byLatency = (a, b) => sortingLatency(a) - sortingLatency(b) || byOrder(a, b);
  const ordered = [...groups.values()];
  for (const g of ordered) g.cards.sort(listState.sortByLatency ? byLatency : byOrder);
  if (listState.sortByLatency) {
    ordered.sort((a, b) => sortingLatency(a.cards[0]) - sortingLatency(b.cards[0]) || byOrder(a.cards[0], b.cards[0]));
  } else {
    ordered.sort((a, b) => byOrder(a.cards[0], b.cards[0]));
  }
  const query = listState.query.trim().toLowerCase();
  const matches = (card, region) =>
    !query || card.querySelector(".node-name").textContent.toLowerCase().includes(query) || region.name.includes(query);
  // A short list reads at a glance; one region needs no heading either.
  const headed = ordered.length > 1 && cards.length > GROUPS_FROM;
  for (const g of ordered) {
    const shown = g.cards.filter((c) => matches(c, g.region));
    if (headed && shown.length) list.appendChild(groupHead(g.region, shown));
    const folded = headed && listState.folded.has(g.region.name);
    for (const card of g.cards) {
      card.classList.toggle("filtered", !shown.includes(card) || folded);
      list.appendChild(card);
    }
  }
  showRoundProgress(cards);
  listState.arranging = false;
}

// "测速中 120/320" while a round runs: the cards that have their answer out of those measured
// (a node the core cannot speak is never probed).
function showRoundProgress(cards) {
  const progress = $("node-progress");
  const measured = cards.map((c) => c.querySelector(".node-latency")).filter(Boolean);
  const done = measured.filter((l) => l.textContent !== "测速中…").length;
  const running = measured.length > 0 && done < measured.length;
  progress.classList.toggle("hidden", !running);
  progress.textContent = running ? "测速中 " + done + "/" + measured.length : "";
}

// Latencies arrive one by one: the list is laid out again at most every 150 ms.
function scheduleArrange() {
  if (listState.timer !== null) return;
  listState.timer = setTimeout(() => {
    listState.timer = null;
    arrangeNodeList();
  }, 150);
}

function installNodeGroups() {
  $("node-search").addEventListener("input", (e) => {
    listState.query = e.target.value;
    arrangeNodeList();
  });
  $("node-sort").addEventListener("click", () => {
    listState.sortByLatency = !listState.sortByLatency;
    $("node-sort").classList.toggle("on", listState.sortByLatency);
    $("node-sort").setAttribute("aria-pressed", String(listState.sortByLatency));
    arrangeNodeList();
  });
  new MutationObserver(() => {
    if (!listState.arranging) scheduleArrange();
  }).observe($("node-list"), { childList: true, subtree: true, characterData: true });
}
