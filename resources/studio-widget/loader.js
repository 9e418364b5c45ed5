// What served pages load (nginx puts it into their head): the widget's own entry module,
// the file the widget updater checks for in every installed version, imported once the
// page has loaded. A widget that does not load or mount is reported, so the application
// can offer to turn the badge off for the site.
function report(reason, error) {
  const message = String((error && error.message) || error).slice(0, 300);
  fetch("/__zenk/studio/badge-failed", { method: "POST", headers: { "Content-Type": "application/json" },
                                         body: JSON.stringify({ reason, message }), keepalive: true }).catch(() => {});
}

function start() {
  import("./zenk-ai.js").then((widget) => {
    try { widget.mount(); } catch (e) { report("mount", e); }
  }, (e) => report("import", e));
}

if (document.readyState === "complete") start();
else window.addEventListener("load", start, { once: true });
