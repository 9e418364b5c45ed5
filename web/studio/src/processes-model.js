// The Processes panel's rules: what the runner messages of the application make of the
// four runners (the framework's dev command, Vite, the log tail, the queue worker), what
// each one's state reads as, and why one failed. Pure functions, run by node's test
// runner as well as by the page.

// The runners in the order they are shown. terminal: the sidecar terminal whose output
// the application sends as "term.data" (the dev command's comes as "dev.output" instead).
export const RUNNERS = [
  { id: "dev", title: "Dev command", start: "dev.start", stop: "dev.stop", terminal: null },
  { id: "vite", title: "Vite", start: "vite.start", stop: "vite.stop", terminal: "vite" },
  { id: "logs", title: "Log tail", start: "logs.start", stop: "logs.stop", terminal: "dunfy-logs" },
  { id: "queue", title: "Queue worker", start: "queue.start", stop: "queue.stop", terminal: "queue-listen" },
];

export const AUTOSTART_MODES = [
  { mode: "default", label: "Follow the default" },
  { mode: "on", label: "Always" },
  { mode: "off", label: "Never" },
];

export function initialProcesses() {
  return {
    dev: null,      // the last "dev.status" (without its type), null until one came
    vite: null,     // {state, packageManager}
    logs: null,     // {running}
    queue: null,    // {running}
    exits: {},      // runner id → the exit code its terminal last reported
    asked: {},      // runner id → "start" | "stop" while a request waits for its status
    stopped: {},    // runner id → true once the person asked it to stop, until it is started again
    autostart: null, // {mode, default, enabled}
  };
}

const runnerOfTerminal = (terminalId) => RUNNERS.find((r) => r.terminal && r.terminal === terminalId) || null;

export function reduceProcesses(state, msg) {
  const type = msg && typeof msg.type === "string" ? msg.type : "";
  const settle = (id) => { const asked = { ...state.asked }; delete asked[id]; return asked; };
  switch (type) {
    case "dev.status":
      return { ...state, asked: settle("dev"), dev: {
        available: msg.available === true, running: msg.running === true, bootFailed: msg.bootFailed === true,
        externalVite: msg.externalVite === true, processes: Array.isArray(msg.processes) ? msg.processes.filter((p) => p && typeof p === "object") : [],
        exitCode: Number.isInteger(msg.exitCode) ? msg.exitCode : null,
      } };
    case "vite.status": {
      const vite = { state: typeof msg.state === "string" ? msg.state : "not_applicable", packageManager: typeof msg.packageManager === "string" ? msg.packageManager : "" };
      let exits = vite.state === "running_owned" ? { ...state.exits, vite: undefined } : state.exits;
      // A run that failed on its own says so with its state; its terminal's exit follows.
      if (Number.isInteger(msg.exitCode) && msg.exitCode !== 0 && !state.stopped.vite) exits = { ...exits, vite: msg.exitCode };
      return { ...state, asked: settle("vite"), vite, exits };
    }
    case "dunfy.status":
    case "queue.status": {
      const id = type === "dunfy.status" ? "logs" : "queue";
      const running = msg.running === true;
      const exits = running ? { ...state.exits, [id]: undefined } : state.exits;
      return { ...state, asked: settle(id), [id]: { running }, exits };
    }
    case "term.exited": {
      const runner = runnerOfTerminal(msg.terminalId);
      if (!runner) return state;
      // A runner the person stopped ends by its signal: that is no failure.
      const code = Number.isInteger(msg.exitCode) && !state.stopped[runner.id] ? msg.exitCode : 0;
      return { ...state, exits: { ...state.exits, [runner.id]: code } };
    }
    case "autostart.status":
      return { ...state, autostart: { mode: typeof msg.mode === "string" ? msg.mode : "default", default: msg.default === true, enabled: msg.enabled === true } };
    default:
      return state;
  }
}

// What a request to start or stop a runner waits for.
export function asking(state, id, what) {
  return { ...state, asked: { ...state.asked, [id]: what }, stopped: { ...state.stopped, [id]: what === "stop" } };
}

// Why a process ended, in words: the shell's codes for a program it could not find or run.
export function exitReason(code) {
  if (code === 127) return "a program it needs was not found (exit code 127)";
  if (code === 126) return "a program it needs could not be run (exit code 126)";
  if (code > 128 && code < 160) return "it was ended by signal " + (code - 128) + " (exit code " + code + ")";
  return "it exited with code " + code;
}

// The last lines a terminal showed, without its colour and cursor codes.
export function lastLines(text, count = 5) {
  const plain = String(text || "")
    .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, "")
    .replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "")
    .replace(/\x1b[()][0-9A-Za-z]/g, "")
    .replace(/\r\n?/g, "\n");
  return plain.split("\n").map((l) => l.trimEnd()).filter((l) => l.trim() !== "").slice(-count);
}

const view = (label, tone, canStart, canStop, why = "") => ({ label, tone, canStart, canStop, why });

// How one runner reads: {label, tone: "ok" | "warn" | "bad" | "idle", canStart, canStop,
// why: what went wrong or why it cannot run ("" when nothing)}.
export function describe(state, id) {
  const asked = state.asked[id];
  const exit = state.exits[id];
  if (id === "dev") {
    const d = state.dev;
    if (!d) return view("Waiting for Zenk", "idle", false, false);
    if (d.running && d.bootFailed) return view("Failed to start", "bad", false, true, "The dev command printed no process events after it started" + (d.exitCode !== null ? "; " + exitReason(d.exitCode) : "") + ".");
    if (d.running) return view(asked === "stop" ? "Stopping…" : "Running", asked === "stop" ? "warn" : "ok", false, asked !== "stop");
    if (asked === "start") return view("Starting…", "warn", false, false);
    const stoppedByHand = state.stopped.dev === true;
    const failedProcess = stoppedByHand ? null : d.processes.find((p) => p.state === "failed" || (Number.isInteger(p.exitCode) && p.exitCode !== 0));
    const failed = d.bootFailed || (!stoppedByHand && d.exitCode !== null && d.exitCode !== 0) || failedProcess !== undefined && failedProcess !== null;
    if (!d.available) {
      if (failed) return view("Failed", "bad", false, false, "It failed: " + exitReason(d.exitCode ?? exit ?? 1) + ".");
      if (d.externalVite) return view("Not available", "idle", false, false, "Vite already runs outside Zenk for this site.");
      const other = ownRunner(state);
      return view("Not available", "idle", false, false, other
        ? other + " runs on its own; stop it to run the dev command, which starts it with the rest."
        : "This site has no dev command in its package.json / composer.json.");
    }
    if (d.bootFailed) return view("Failed to start", "bad", true, false, "The dev command ended before it started its processes" + (d.exitCode !== null ? ": " + exitReason(d.exitCode) : "") + ".");
    if (failed) {
      const code = d.exitCode !== null && d.exitCode !== 0 ? d.exitCode : failedProcess && Number.isInteger(failedProcess.exitCode) ? failedProcess.exitCode : 1;
      const who = failedProcess && typeof failedProcess.label === "string" ? "its process " + failedProcess.label + " failed: " : "";
      return view("Failed", "bad", true, false, "The dev command stopped because " + who + exitReason(code) + ".");
    }
    return view("Stopped", "idle", true, false);
  }
  if (id === "vite") {
    const v = state.vite;
    if (!v) return view("Waiting for Zenk", "idle", false, false);
    // Vite's terminal reports its exit before the application reports the state that
    // follows: a non-zero exit of a run nobody stopped is a failure from that moment.
    const failedExit = asked !== "start" && exit !== undefined && exit !== 0 && (v.state === "running_owned" || v.state === "stopped");
    if (failedExit) return view("Failed", "bad", true, false, "Vite stopped because " + exitReason(exit) + ".");
    switch (v.state) {
      case "running_owned": return view(asked === "stop" ? "Stopping…" : "Running", asked === "stop" ? "warn" : "ok", false, asked !== "stop");
      case "running_external": return view("Running outside Zenk", "ok", false, false, "Another Vite serves this site; Zenk does not stop it.");
      case "failed": return view("Failed", "bad", true, false, exit !== undefined ? "Vite stopped because " + exitReason(exit) + "." : "Vite exited with an error or did not come up in time.");
      case "stopped": return asked === "start" ? view("Starting…", "warn", false, false) : view("Stopped", "idle", true, false);
      default: return view("Not used", "idle", false, false, "This project has no Vite configuration with a dev script.");
    }
  }
  const r = state[id];
  if (!r) return view("Waiting for Zenk", "idle", false, false);
  if (r.running) return view(asked === "stop" ? "Stopping…" : "Running", asked === "stop" ? "warn" : "ok", false, asked !== "stop");
  if (asked === "start") return view("Starting…", "warn", false, false);
  if (exit !== undefined && exit !== 0) return view("Failed", "bad", true, false, "It stopped because " + exitReason(exit) + ".");
  return view("Stopped", "idle", true, false);
}

// The runner other than the dev command that Zenk runs for the site, by its title, or "".
function ownRunner(state) {
  if (state.vite && state.vite.state === "running_owned") return "Vite";
  if (state.logs && state.logs.running) return "The log tail";
  if (state.queue && state.queue.running) return "The queue worker";
  return "";
}

// A start that came back not running: the application refused it.
export function refused(before, after, id) {
  return before.asked[id] === "start" && !(id in after.asked) && describe(after, id).canStart;
}

// The dev command's processes as rows: label, state, and what the state means.
export function devRows(state) {
  const d = state.dev;
  if (!d) return [];
  return d.processes.map((p) => {
    const label = typeof p.label === "string" ? p.label : "?";
    let detail = "";
    if (p.state === "restarting" && Number.isInteger(p.attempt)) detail = "attempt " + p.attempt + (Number.isInteger(p.max) ? " of " + p.max : "");
    else if (Number.isInteger(p.exitCode)) detail = exitReason(p.exitCode);
    else if (Number.isInteger(p.pid)) detail = "pid " + p.pid;
    return { label, state: typeof p.state === "string" ? p.state : "", command: typeof p.command === "string" ? p.command : "", detail };
  });
}

// The auto-start line: what the site's mode means with the default.
export function autostartText(a) {
  if (!a) return "";
  const effective = a.mode === "on" ? true : a.mode === "off" ? false : a.default;
  const base = a.mode === "default" ? "Follows the default (" + (a.default ? "on" : "off") + ")" : a.mode === "on" ? "Always on" : "Always off";
  if (effective && !a.enabled) return base + "; the studio is off, so nothing starts by itself.";
  return base + (effective ? ": the dev servers start with the site's first page request." : ": the dev servers start only by hand.");
}

// The per-kind switches of the dev command and Vite. The application keeps one auto-start
// mode per site and reports only that: a kind switched off sets the site's mode to
// "Never" (both kinds stop starting by themselves), and switching it on again brings a
// site that a switch turned off back to the default once no kind is off. So each switch
// shows whether auto-start is in effect for the site now, and says what it does.
export const AUTOSTART_KINDS = [
  { kind: "dev", title: "Dev command", noun: "the dev command", type: "dev.autostart.set" },
  { kind: "vite", title: "Vite", noun: "Vite", type: "vite.autostart.set" },
];

export function kindSwitch(a, kind) {
  const k = AUTOSTART_KINDS.find((x) => x.kind === kind);
  if (!k || !a) return { checked: false, disabled: true, title: "" };
  const effective = a.mode === "on" ? true : a.mode === "off" ? false : a.default === true;
  const title = effective
    ? "Switching " + k.noun + " off sets this site to Never: neither the dev command nor Vite starts by itself."
    : a.mode === "off"
      ? "Switching it on brings a site that a switch turned off back to the default, once no kind is off; a site set to Never above stays Never."
      : "Auto-start is off by default; choose Always above to start the dev servers with the site.";
  return { checked: effective, disabled: false, title };
}
