// The pages' one socket to the application, through the page's own origin: a token is
// minted for every connection, a dropped socket reconnects after a pause that grows to
// five seconds, and a message sent while disconnected is refused with a notice. A token
// the site refuses is shown with the site's reason, and asked for again only when the
// refusal may pass (the studio not running yet).
import { socketUrl, tokenRefusal } from "./studio-model.js";

const $ = (id) => document.getElementById(id);

export function setStatus(text) {
  $("status").textContent = text;
}

export function showNotice(text) {
  const n = $("notice");
  n.textContent = text;
  n.hidden = !text;
  clearTimeout(showNotice.timer);
  if (text) showNotice.timer = setTimeout(() => { n.hidden = true; }, 5000);
}

// tokenPath: where the token is minted; siteOf(minted): the site the socket is for;
// onOpen, onMessage(msg), onClose: the page's own handling.
export function connectToZenk({ tokenPath, siteOf, onOpen, onMessage, onClose }) {
  let socket = null;
  let retry = 0;

  function scheduleReconnect() {
    retry = Math.min(retry + 1, 5);
    setTimeout(connect, 1000 * retry);
  }

  async function connect() {
    setStatus("Connecting…");
    let minted;
    try {
      // The Referer names this page to the minter where the browser sends no fetch
      // metadata (pages served over http).
      const res = await fetch(tokenPath, { credentials: "same-origin", cache: "no-store", referrerPolicy: "same-origin" });
      if (!res.ok) {
        let body = null;
        try { body = await res.json(); } catch { body = null; }
        const refusal = tokenRefusal(res.status, body);
        setStatus(refusal.text);
        if (refusal.retry) scheduleReconnect();
        return;
      }
      minted = await res.json();
    } catch (e) {
      setStatus("Zenk is not reachable (" + e.message + ")");
      return scheduleReconnect();
    }
    let opened = false;
    socket = new WebSocket(socketUrl(location, minted.token, siteOf(minted)));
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
    socket.addEventListener("close", () => {
      setStatus(opened ? "Disconnected" : "Zenk refused the studio socket of this page");
      onClose();
      scheduleReconnect();
    });
  }

  connect();
  return {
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
