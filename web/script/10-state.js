"use strict";

// The service origin for the shop link. The build replaces this literal with
// the configured NIMBREL_SERVICE_ORIGIN when it embeds the page; the literal is
// the build's own default, so an unreplaced page still agrees with the backend.
const SERVICE_ORIGIN = "https://nimbrel.invalid";

const FALLBACK_VERSION = "v0.1.0";
const NO_BRIDGE_TEXT = "脚本接口未注入";

// Everything the page remembers between events, in one place; the tests read it through
// window.nimbrelPage.
const state = {
  connected: false,
  // A disconnect awaits its answer (a TUN core's stop waits for the user's consent).
  disconnecting: false,
  currentNode: null,
  // Whether the current node came from the probe round rather than the user's click: only such a
  // node may give way to the next fastest when its connect fails.
  pickedAutomatically: false,
  // The node list on show.
  shownNodes: [],
  // The latency round of the node list on show, while it runs.
  round: null,
  statusTimer: null,
  // A tick that finds the previous poll unanswered is skipped: polls never pile up in the backend.
  statusInFlight: false,
  // What the client did by itself (failover) is fetched with every poll and while connecting.
  noticeTimer: null,
  pulseRestTimer: null,
  customSubUrl: readStore("subUrl") || "",
  authMode: "login",
  // "smart" or "global", as the client keeps it.
  proxyMode: "smart",
  // The settings row's width the local proxy's listeners were last fitted to.
  localProxyWidth: -1,
  aboutClicks: 0,
};
window.nimbrelPage = { state };

const $ = (id) => document.getElementById(id);

// Storage can be unavailable (private modes, blocked origins); the page still works.
function readStore(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function writeStore(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    console.error(e);
  }
}

function removeStore(key) {
  try {
    localStorage.removeItem(key);
  } catch (e) {
    console.error(e);
  }
}
