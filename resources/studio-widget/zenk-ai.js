// Put into the served pages of a site while the studio is on: the studio badge, which
// opens the site's studio page. "/zenk-studio" itself, answered by the site, is sent on
// to the studio page that nginx serves from the widget's folder.
(function () {
  if (window.top !== window || window.__ZENK_STUDIO_LOADER__) return;
  window.__ZENK_STUDIO_LOADER__ = true;
  if (location.pathname === "/zenk-studio") {
    location.replace("/zenk-studio/" + location.search);
    return;
  }
  if (location.pathname.startsWith("/zenk-studio/")) return;

  function addBadge() {
    const host = document.createElement("div");
    host.setAttribute("data-zenk-studio-badge", "");
    host.style.cssText = "position:fixed;right:16px;bottom:16px;z-index:2147483647;";
    const root = host.attachShadow({ mode: "closed" });
    const link = document.createElement("a");
    link.href = "/zenk-studio/?from=badge";
    link.title = "Open Zenk Studio for this site";
    link.textContent = "Z";
    link.setAttribute("aria-label", "Open Zenk Studio");
    const style = document.createElement("style");
    style.textContent = "a{display:flex;align-items:center;justify-content:center;width:40px;height:40px;border-radius:50%;"
      + "background:#101318;color:#7c9cff;font:600 18px system-ui,sans-serif;text-decoration:none;"
      + "box-shadow:0 2px 8px rgba(0,0,0,.35);border:1px solid #2a303b}a:hover{color:#fff}";
    root.append(style, link);
    document.body.append(host);
  }
  if (document.body) addBadge();
  else document.addEventListener("DOMContentLoaded", addBadge, { once: true });
})();
