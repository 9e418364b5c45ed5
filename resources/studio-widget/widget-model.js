// The state rules of the widget that served pages carry: the site's processes as the
// application reports them (the dev command's processes, Vite, the log tail and the
// queue worker), each with its state, its last output line and the message that starts
// or stops it, and the reports of page loads and requests for the page context intake.
// Pure functions; zenk-ai.js draws them.

// The terminals whose output belongs to a process row (the dev command's own output
// comes as "dev.output" by process label, and as "dev.replay" to a page that attaches).
const TERMINAL_ROWS = { "vite": "vite", "dunfy-logs": "logs", "queue-listen": "queue" };

export function initialState() {
  return { dev: null, vite: null, logs: null, queue: null, last: {} };
}

// The last non-empty line of a chunk of terminal output, without its escape sequences.
export function lastLine(text, previous = "") {
  const plain = String(text).replace(/\u001b\[[0-9;?]*[ -\/]*[@-~]/g, "").replace(/\u001b\][^\u0007]*\u0007/g, "");
  const lines = plain.split(/\r?\n|\r/).map((l) => l.trim()).filter((l) => l !== "");
  return lines.length ? lines[lines.length - 1] : previous;
}

export function reduce(state, msg) {
  if (!msg || typeof msg.type !== "string") return state;
  switch (msg.type) {
    case "dev.status":
      return { ...state, dev: { available: msg.available === true, running: msg.running === true, bootFailed: msg.bootFailed === true,
                                exitCode: typeof msg.exitCode === "number" ? msg.exitCode : null,
                                processes: Array.isArray(msg.processes) ? msg.processes.filter((p) => p && typeof p.label === "string") : [] } };
    case "dev.output":
      if (typeof msg.label !== "string") return state;
      return { ...state, last: { ...state.last, ["dev:" + msg.label]: lastLine(msg.text || "", state.last["dev:" + msg.label]) } };
    case "dev.replay": {
      // The buffered output of a process, sent to a page that attaches while it runs.
      if (typeof msg.label !== "string" || !Array.isArray(msg.lines)) return state;
      const text = msg.lines.map((l) => (l && typeof l.text === "string" ? l.text : "")).join("\n");
      return { ...state, last: { ...state.last, ["dev:" + msg.label]: lastLine(text, state.last["dev:" + msg.label]) } };
    }
    case "vite.status":
      return { ...state, vite: { state: String(msg.state || "stopped") } };
    case "dunfy.status":
      return { ...state, logs: { running: msg.running === true } };
    case "queue.status":
      return { ...state, queue: { running: msg.running === true } };
    case "term.data": {
      const row = TERMINAL_ROWS[msg.terminalId];
      if (!row) return state;
      return { ...state, last: { ...state.last, [row]: lastLine(msg.data || "", state.last[row]) } };
    }
    default:
      return state;
  }
}

// The rows of the panel: {key, name, state, last, running, action: {label, message}}.
export function processRows(state) {
  const rows = [];
  const dev = state.dev;
  if (dev && (dev.available || dev.running)) {
    if (dev.processes.length) {
      for (const p of dev.processes) {
        rows.push({ key: "dev:" + p.label, name: p.label, state: processState(p), last: state.last["dev:" + p.label] || "",
                    running: dev.running, action: dev.running ? { label: "Stop", message: { type: "dev.stop" } }
                                                              : { label: "Start", message: { type: "dev.start" } } });
      }
    } else {
      rows.push({ key: "dev", name: "Dev command", state: dev.running ? "starting" : dev.bootFailed ? "failed to start" : exited(dev.exitCode),
                  last: "", running: dev.running,
                  action: dev.running ? { label: "Stop", message: { type: "dev.stop" } } : { label: "Start", message: { type: "dev.start" } } });
    }
  }
  // The session's Vite states: not_applicable (no row), stopped, running_owned,
  // running_external (started elsewhere: nothing to stop here) and failed.
  if (state.vite && state.vite.state !== "not_applicable") {
    const s = state.vite.state;
    const running = s === "running_owned" || s === "running_external";
    const action = s === "running_external" ? null
      : running ? { label: "Stop", message: { type: "vite.stop" } } : { label: "Start", message: { type: "vite.start" } };
    const shown = { running_owned: "running", running_external: "running (started elsewhere)" }[s] || s;
    rows.push({ key: "vite", name: "Vite", state: shown, last: state.last.vite || "", running, action });
  }
  const tails = [["logs", "Logs", { type: "logs.start" }, { type: "logs.stop" }],
                 ["queue", "Queue", { type: "queue.start" }, { type: "queue.stop" }]];
  for (const [key, name, start, stop] of tails) {
    if (!state[key]) continue;
    const running = state[key].running;
    rows.push({ key, name, state: running ? "running" : "stopped", last: state.last[key] || "", running,
                action: running ? { label: "Stop", message: stop } : { label: "Start", message: start } });
  }
  return rows;
}

function processState(p) {
  if (p.state === "exited" && typeof p.exitCode === "number") return "exited (" + p.exitCode + ")";
  if (p.state === "restarting" && typeof p.attempt === "number") return "restarting (" + p.attempt + (typeof p.max === "number" ? "/" + p.max : "") + ")";
  return String(p.state || "unknown");
}

function exited(code) {
  return typeof code === "number" ? "exited (" + code + ")" : "stopped";
}

// The report of a page load or of a request the page made, for "/ai-context": the site
// the page is served for, what the page is, the request with its status and, for a
// server error (5xx), the error with its request.
export function contextReport({ host, url, title, method = "GET", path, status = 0, pageLoad = false }) {
  const site = String(host || "").toLowerCase().split(":")[0];
  const request = { method, path, status, pageLoad };
  const report = { site, context: { url, title }, request };
  if (status >= 500) report.error = { status, message: "HTTP " + status + " for " + method + " " + path, request: { method, path } };
  return report;
}

// The path (with its query) of a URL of the page's own origin, or null for another origin.
export function ownPath(url, origin) {
  let u;
  try { u = new URL(url, origin); } catch { return null; }
  return u.origin === origin ? u.pathname + u.search : null;
}
