// The widget in the served pages of a site while the studio is on: the "Edit with Zenk"
// badge, whose panel shows the site's processes (the dev command's, Vite, the log tail,
// the queue worker) with their state, last output line and Stop/Start, and opens the
// site's studio page; and the reports of the page's loads and requests to the page
// context intake. It lives in a shadow root of its own, so the site's styles and its own
// never meet, and it adds no global names: loader.js imports it after the page has
// loaded and calls mount().
import { contextReport, initialState, ownPath, processRows, reduce } from "./widget-model.js";

const STYLE = `
:host { all: initial; }
* { box-sizing: border-box; }
.wrap { position: fixed; right: 16px; bottom: 16px; z-index: 2147483647; font: 13px/1.4 system-ui, sans-serif;
        --bg: #ffffff; --panel: #f5f6f8; --line: #d5d9e0; --text: #1b1f27; --muted: #5d6678; --accent: #3552d4; }
@media (prefers-color-scheme: dark) {
  .wrap { --bg: #101318; --panel: #171b22; --line: #2a303b; --text: #e6e9ef; --muted: #8c95a6; --accent: #7c9cff; }
}
button, a.open { font: inherit; color: var(--text); background: var(--panel); border: 1px solid var(--line);
                 border-radius: 6px; padding: 3px 10px; cursor: pointer; text-decoration: none; }
button:focus-visible, a.open:focus-visible { outline: 2px solid var(--accent); outline-offset: 1px; }
.badge { display: block; margin-left: auto; border-radius: 16px; padding: 6px 14px; background: var(--bg); color: var(--accent);
         font-weight: 600; box-shadow: 0 2px 8px rgba(0,0,0,.3); }
.panel { width: 360px; max-height: 60vh; overflow: auto; margin-bottom: 8px; background: var(--bg); color: var(--text);
         border: 1px solid var(--line); border-radius: 10px; box-shadow: 0 6px 24px rgba(0,0,0,.3); padding: 10px; }
.panel[hidden] { display: none; }
.head { display: flex; align-items: center; gap: 8px; margin-bottom: 8px; }
.head strong { flex: 1; }
.muted { color: var(--muted); }
ul { list-style: none; margin: 0 0 10px; padding: 0; }
li { display: grid; grid-template-columns: 1fr auto; gap: 2px 8px; padding: 6px 0; border-top: 1px solid var(--line); }
.name { font-weight: 600; }
.state { color: var(--muted); font-weight: normal; margin-left: 6px; }
.last { grid-column: 1 / 3; font: 12px ui-monospace, monospace; color: var(--muted); white-space: nowrap; overflow: hidden;
        text-overflow: ellipsis; }
.open { display: inline-block; color: var(--accent); }
`;

// Reports the page's load and the requests it makes of its own origin (their statuses
// read from the browser's timing entries, so nothing of the page is wrapped).
function reportLoads() {
  const post = (fields) => {
    const body = JSON.stringify(contextReport({ host: location.host, url: location.href, title: document.title, ...fields }));
    fetch("/__zenk/ai-context", { method: "POST", headers: { "Content-Type": "application/json" }, body,
                                  credentials: "same-origin", keepalive: true }).catch(() => {});
  };
  const nav = performance.getEntriesByType("navigation")[0];
  post({ path: location.pathname + location.search, status: nav && nav.responseStatus ? nav.responseStatus : 200, pageLoad: true });
  if (typeof PerformanceObserver !== "function") return;
  const own = (path) => path !== null && !path.startsWith("/zenk-studio/") && !path.startsWith("/__zenk/");
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.initiatorType !== "fetch" && entry.initiatorType !== "xmlhttprequest") continue;
      const path = ownPath(entry.name, location.origin);
      if (!own(path)) continue;
      post({ method: "GET", path, status: entry.responseStatus || 0 });
    }
  }).observe({ type: "resource", buffered: false });
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  node.append(...children);
  return node;
}

function addBadge() {
  const host = el("div");
  host.setAttribute("data-zenk-studio-badge", "");
  const root = host.attachShadow({ mode: "open" });
  const badge = el("button", { type: "button", className: "badge", textContent: "Edit with Zenk" });
  badge.setAttribute("aria-expanded", "false");
  badge.setAttribute("aria-controls", "zenk-panel");
  const status = el("span", { className: "muted", textContent: "" });
  const close = el("button", { type: "button", textContent: "×", title: "Close" });
  close.setAttribute("aria-label", "Close");
  const list = el("ul");
  const empty = el("p", { className: "muted", textContent: "No processes for this site yet." });
  const open = el("a", { className: "open", href: "/zenk-studio/?from=badge", textContent: "Open in Zenk Studio" });
  const panel = el("section", { id: "zenk-panel", className: "panel", hidden: true },
                   el("div", { className: "head" }, el("strong", { textContent: "Zenk Studio" }), status, close), list, empty, open);
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", "Zenk Studio");
  root.append(el("style", { textContent: STYLE }), el("div", { className: "wrap" }, panel, badge));
  document.body.append(host);

  let state = initialState();
  let socket = null;
  let retry = 0;

  const send = (msg) => socket && socket.readyState === WebSocket.OPEN && (socket.send(JSON.stringify(msg)), true);

  function render() {
    const rows = processRows(state);
    list.replaceChildren(...rows.map((row) => {
      const item = el("li", {}, el("span", { className: "name", textContent: row.name },
                                   el("span", { className: "state", textContent: row.state })));
      item.dataset.process = row.key;
      if (row.action) {
        const button = el("button", { type: "button", textContent: row.action.label });
        button.addEventListener("click", () => send(row.action.message));
        item.append(button);
      } else {
        item.append(el("span"));
      }
      item.append(el("span", { className: "last", textContent: row.last, title: row.last }));
      return item;
    }));
    empty.hidden = rows.length > 0;
  }

  async function connect() {
    if (panel.hidden) return;
    status.textContent = "Connecting…";
    let minted;
    try {
      const res = await fetch("/zenk-studio/token", { credentials: "same-origin", cache: "no-store", referrerPolicy: "same-origin" });
      minted = await res.json();
      if (!res.ok) throw new Error(minted && minted.error ? minted.error : "status " + res.status);
    } catch (e) {
      status.textContent = "Zenk is not reachable (" + e.message + ")";
      retry = Math.min(retry + 1, 5);
      return setTimeout(connect, 1000 * retry);
    }
    // The site's own origin carries the socket on to the application (wss:// for https pages).
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/__zenk/ai/ws?site="
                           + encodeURIComponent(minted.site) + "&token=" + encodeURIComponent(minted.token));
    socket.addEventListener("open", () => {
      retry = 0;
      status.textContent = "";
      send({ type: "session.hello" });
      send({ type: "dev.status.request" });
      send({ type: "vite.status.request" });
    });
    socket.addEventListener("message", (event) => {
      try { state = reduce(state, JSON.parse(event.data)); } catch { return; }
      render();
    });
    socket.addEventListener("close", () => {
      socket = null;
      status.textContent = "Disconnected";
      retry = Math.min(retry + 1, 5);
      setTimeout(connect, 1000 * retry);
    });
  }

  function toggle(show) {
    panel.hidden = !show;
    badge.setAttribute("aria-expanded", String(show));
    if (show && !socket) connect();
    if (show) (panel.querySelector("button") || open).focus();
    else badge.focus();
  }
  badge.addEventListener("click", () => toggle(panel.hidden));
  close.addEventListener("click", () => toggle(false));
  panel.addEventListener("keydown", (e) => { if (e.key === "Escape") toggle(false); });
  render();
}

export function mount() {
  if (window.top !== window) return;
  if (location.pathname === "/zenk-studio" || location.pathname.startsWith("/zenk-studio/")) return;
  reportLoads();
  addBadge();
}
