// The one message protocol of every studio page (the studio page, the build dashboard):
// one socket to the application through the page's own origin, with a token minted for
// every connection.
//
// How a page uses it:
//   const zenk = openProtocol({ tokenPath: "/zenk-studio/token", hello: (minted) => ({ type: "session.hello", … }) });
//   zenk.send(type, payload)   sends {type, ...payload}; false (and a notice) while disconnected
//   zenk.on(type, handler)     handler(msg) for every message of that type ("*": every message);
//                              returns a function that removes the handler
//   zenk.onOpen(handler)       runs after every connection, the first and each one after a
//                              reload or a dropped socket, once the hello is sent: a panel asks
//                              for its state here ("….status.request"), and the session
//                              replays it. That is how every panel survives a reload.
//   zenk.onClose(handler)      runs when the socket drops (the protocol reconnects by itself)
//   zenk.connected, zenk.site  whether the socket is open; the site it is for
//
// Three failures are told apart, each in its own words (connectionWords): Zenk refused
// the page (its token or its socket: shown with the reason, not asked again), Zenk is not
// reachable (nothing answers, or nginx answers 502 for it) and a dropped connection. The
// last two are retried after a pause that grows to five seconds.
import { connectionWords, socketFailure, socketProbeUrl, socketUrl, tokenRefusal } from "./studio-model.js";

const $ = (id) => document.getElementById(id);

export function setStatus(text) {
  const el = $("status");
  if (el) el.textContent = text;
}

// A passing word (saved, discarded): gone after five seconds.
export function showNotice(text) {
  const n = $("notice");
  if (!n) return;
  n.textContent = text;
  n.hidden = !text;
  clearTimeout(showNotice.timer);
  if (text) showNotice.timer = setTimeout(() => { n.hidden = true; }, 5000);
}

// An error that matters stays on screen until the person dismisses it or what it is
// about is resolved (resolveError with the same key). A new error of a key replaces
// the one shown for it.
export function showError(key, text) {
  const box = $("errors");
  if (!box) return showNotice(text);
  const existing = [...box.children].find((e) => e.dataset.key === key);
  const item = existing || document.createElement("div");
  item.className = "error-note";
  item.dataset.key = key;
  item.replaceChildren();
  const words = document.createElement("span");
  words.textContent = text;
  const dismiss = document.createElement("button");
  dismiss.type = "button";
  dismiss.className = "dismiss";
  dismiss.textContent = "Dismiss";
  dismiss.setAttribute("aria-label", "Dismiss: " + text);
  dismiss.addEventListener("click", () => item.remove());
  item.append(words, dismiss);
  if (!existing) box.append(item);
}

export function resolveError(key) {
  const box = $("errors");
  if (!box) return;
  for (const e of [...box.children]) if (e.dataset.key === key) e.remove();
}

// The socket itself. tokenPath: where the token is minted; siteOf(minted): the site the
// socket is for; onOpen, onMessage(msg), onClose: the page's own handling.
export function connectToZenk({ tokenPath, siteOf, onOpen, onMessage, onClose }) {
  let socket = null;
  let retry = 0;

  function scheduleReconnect() {
    retry = Math.min(retry + 1, 5);
    setTimeout(connect, 1000 * retry);
  }

  // What a failure reads as, and a new attempt when it may pass.
  function failed(kind, detail) {
    const words = connectionWords(kind, detail);
    setStatus(words.text);
    if (words.retry) scheduleReconnect();
  }

  async function connect() {
    // A page that lost its connection keeps saying so while it tries again.
    if (retry === 0) setStatus("Connecting…");
    let minted;
    try {
      // The Referer names this page to the minter where the browser sends no fetch
      // metadata (pages served over http).
      const res = await fetch(tokenPath, { credentials: "same-origin", cache: "no-store", referrerPolicy: "same-origin" });
      if (!res.ok) {
        let body = null;
        try { body = await res.json(); } catch { body = null; }
        const refusal = tokenRefusal(res.status, body);
        return failed(refusal.retry ? "unreachable" : "refused", refusal);
      }
      minted = await res.json();
    } catch (e) {
      return failed("unreachable", { text: "Zenk is not reachable (" + e.message + ")" });
    }
    let opened = false;
    const site = siteOf(minted);
    socket = new WebSocket(socketUrl(location, minted.token, site));
    socket.addEventListener("open", () => {
      opened = true;
      retry = 0;
      onOpen();
    });
    socket.addEventListener("message", (event) => {
      let msg;
      try { msg = JSON.parse(event.data); } catch { return; }
      onMessage(msg);
    });
    socket.addEventListener("close", async () => {
      socket = null;
      if (opened) {
        onClose();
        return failed("dropped");
      }
      // A browser does not tell a page why its socket failed. The same address asked
      // without a token does: nginx answers 502 while Zenk is down, Zenk itself answers
      // with a refusal.
      let status = 0;
      try {
        status = (await fetch(socketProbeUrl(location, site), { cache: "no-store", credentials: "same-origin" })).status;
      } catch {
        status = 0;
      }
      failed(socketFailure(status), { status });
    });
  }

  connect();
  return {
    get open() { return socket !== null && socket.readyState === WebSocket.OPEN; },
    send(msg) {
      if (socket && socket.readyState === WebSocket.OPEN) {
        socket.send(JSON.stringify(msg));
        return true;
      }
      showNotice("Not connected to Zenk — trying again…");
      return false;
    },
  };
}

// The protocol on top of the socket: typed sends, handlers per message type, and the
// hooks that re-ask for state after every connection.
export function openProtocol({ tokenPath, hello, siteOf = (minted) => minted.site || location.hostname }) {
  const handlers = new Map();
  const openers = [];
  const closers = [];
  let socket = null;
  let minted = null;
  const api = {
    site: location.hostname,
    get connected() { return socket !== null && socket.open; },
    send(type, payload = {}) {
      if (!socket) { showNotice("Not connected to Zenk — trying again…"); return false; }
      return socket.send({ ...payload, type });
    },
    on(type, handler) {
      if (!handlers.has(type)) handlers.set(type, new Set());
      handlers.get(type).add(handler);
      return () => handlers.get(type).delete(handler);
    },
    onOpen(handler) {
      openers.push(handler);
      // A panel mounted after the socket opened still asks for its state.
      if (api.connected) handler();
    },
    onClose(handler) { closers.push(handler); },
  };
  const dispatch = (msg) => {
    for (const key of [msg && msg.type, "*"]) {
      for (const h of handlers.get(key) || []) {
        try { h(msg); } catch (e) { console.error("studio: a handler of " + key + " failed", e); }
      }
    }
  };
  socket = connectToZenk({
    tokenPath,
    siteOf: (m) => { minted = m; api.site = siteOf(m); return api.site; },
    onOpen: () => {
      if (hello) socket.send(hello(minted));
      for (const h of openers) h();
    },
    onMessage: dispatch,
    onClose: () => { for (const h of closers) h(); },
  });
  return api;
}
