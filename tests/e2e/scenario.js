// Runs inside the real window's page (through the desktop test hook) and uses the page as a user
// would: it clicks the page's own elements and reads what the page shows. Every step is reported
// to the driver (tests/e2e/run) as one line "STEP JSON"; the driver checks the outside world
// (processes, the system proxy, the tray) and opens a gate when the page may go on.
(async () => {
  const GATES = "http://127.0.0.1:__BLOB_PORT__/gate/";
  const report = (step, value) =>
    window.webkit.messageHandlers.nimbrelTest.postMessage(step + " " + JSON.stringify(value));
  const byId = (id) => document.getElementById(id);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // A guard against hanging, not a timing check: the driver has its own limits as well.
  const waitFor = async (what, condition) => {
    for (let i = 0; i < 1200; i++) {
      if (condition()) return;
      await pause(100);
    }
    throw new Error("the page never showed: " + what);
  };
  // The page asks the real bridge for the gate's address until the driver has opened it.
  const gate = async (name) => {
    for (;;) {
      try {
        await invoke("user_info", { url: GATES + name });
        return;
      } catch (e) {
        await pause(200);
      }
    }
  };
  const nodeCards = () =>
    [...document.querySelectorAll("#node-list .node-card")].map((card) => ({
      name: card.querySelector(".node-name").textContent,
      flag: card.querySelector(".node-flag").textContent,
      // A node the core cannot speak has its reason where others have a latency.
      latency: (card.querySelector(".node-latency") || card.querySelector(".node-reason")).textContent,
      selected: card.classList.contains("selected"),
    }));
  const listSettled = (prefix) => () => {
    const cards = nodeCards();
    return (
      cards.length > 0 &&
      cards.every((c) => c.name.startsWith(prefix) && c.latency !== "测速中…") &&
      cards.some((c) => c.selected)
    );
  };
  const panel = () => ({
    label: byId("connect-label").textContent,
    node: byId("node-card-name").textContent,
    down: byId("speed-down").textContent,
    up: byId("speed-up").textContent,
    latency: byId("latency").textContent,
    total: byId("total-traffic").textContent,
    banner: byId("error-banner") ? byId("error-banner").querySelector(".banner-text").textContent : "",
  });

  try {
    // Start-up: the default subscription, measured, one node chosen.
    await waitFor("the default node list", () => nodeCards().length > 0 && listSettled("")());
    await waitFor("the update banner", () => byId("update-banner") !== null);
    report("startup", {
      nodes: nodeCards(),
      current: byId("node-card-name").textContent,
      update: byId("update-banner").textContent,
    });

    const connectEnded = () => !byId("btn-connect").disabled &&
      !byId("btn-connect").classList.contains("connecting") && byId("connect-label").textContent !== "连接中…";

    // Connect through the default subscription's node first.
    byId("btn-connect").click();
    await waitFor("the end of connecting", connectEnded);
    report("connected-default", panel());
    if (byId("connect-label").textContent !== "已连接") return;
    await gate("signin");

    // Sign in while connected: the account's subscription replaces the list, not the connection.
    byId("auth-entry").click();
    await waitFor("the sign-in form", () => !byId("auth-overlay").classList.contains("hidden"));
    byId("tab-login").click();
    byId("auth-email").value = "__EMAIL__";
    byId("auth-password").value = "__PASSWORD__";
    byId("auth-submit").click();
    const measured = (prefix) => () => {
      const cards = nodeCards();
      return cards.length > 0 && cards.every((c) => c.name.startsWith(prefix) && c.latency !== "测速中…");
    };
    await waitFor("the member node list", measured("会员-"));
    await waitFor("the member's usage", () => byId("usage-text").textContent !== "0 GB / 10 GB");
    const offer = byId("node-gone");
    const offered = offer && !offer.classList.contains("hidden");
    report("signed-in", {
      ...panel(),
      overlay_hidden: byId("auth-overlay").classList.contains("hidden"),
      sub_url: localStorage.getItem("subUrl"),
      email: localStorage.getItem("nbEmail"),
      nodes: nodeCards(),
      offer: offered ? offer.querySelector(".node-gone-switch").textContent : "",
      usage: byId("usage-text").textContent,
      expire: byId("member-expire").textContent,
    });
    await gate("switch");

    // Onto the account's nodes: the offered one, or (the same node under its new name) the marked card.
    if (offered) offer.querySelector(".node-gone-switch").click();
    else document.querySelector("#node-list .node-card.selected").click();
    // The old connection goes first, then the new one is made.
    await waitFor("the reconnect", () => byId("connect-label").textContent === "连接中…");
    await waitFor("the end of switching", connectEnded);
    report("connected", { ...panel(), nodes: nodeCards() });
    if (byId("connect-label").textContent !== "已连接") return;

    // The driver pushes traffic through the local proxy; the speed panel must show it.
    await waitFor("a download speed", () => parseFloat(byId("speed-down").textContent) > 0);
    report("speed", panel());

    // The driver hides the window and stops the connected node's server; the client moves on by
    // itself. Banners last a few seconds, so every one shown from here on is kept.
    const banners = [];
    new MutationObserver(() => {
      const banner = byId("error-banner");
      const text = banner ? banner.querySelector(".banner-text").textContent : "";
      if (text && banners[banners.length - 1] !== text) banners.push(text);
    }).observe(document.body, { childList: true });
    await gate("failover");
    // A hidden page may hold its timers: the notice shows once the window is back.
    await waitFor("the switch's banner", () => banners.some((text) => text.includes("已切换到")));
    report("failover", {
      ...panel(),
      banners,
      selected: nodeCards().filter((c) => c.selected).map((c) => c.name),
    });

    // Again with the window shown: the page says 切换中… while the client leaves the node.
    const seen = [];
    const look = () => {
      const text = byId("connect-label").textContent + " · " + byId("node-card-name").textContent;
      if (seen[seen.length - 1] !== text) seen.push(text);
    };
    const watcher = new MutationObserver(look);
    for (const id of ["connect-label", "node-card-name"]) {
      watcher.observe(byId(id), { childList: true, characterData: true, subtree: true });
    }
    look();
    const before = byId("node-card-name").textContent;
    await gate("failover-shown");
    await waitFor("the next node", () =>
      byId("node-card-name").textContent !== before && byId("connect-label").textContent === "已连接");
    watcher.disconnect();
    report("failover-shown", { ...panel(), seen });
    await gate("disconnect");

    byId("btn-connect").click();
    await waitFor("the disconnected look", () => byId("connect-label").textContent === "未连接");
    await pause(1500); // a late status answer must not refill the panel
    report("disconnected", panel());
    await gate("reconnect");

    byId("btn-connect").click();
    await waitFor("the end of reconnecting", () => !byId("btn-connect").disabled &&
      byId("connect-label").textContent !== "连接中…");
    report("reconnected", panel());
  } catch (e) {
    report("failed", String(e && e.message ? e.message : e));
  }
})();
