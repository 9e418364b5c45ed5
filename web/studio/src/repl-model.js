// The REPL panel's rules: its list of runs, what a "yerrow.result" makes of the run it
// answers, and stepping through earlier snippets. Pure functions.

export const MAX_RUNS = 50;

// A run started: {code, state: "running", at}. The oldest runs beyond the limit go.
export function startRun(runs, code, at) {
  return [...runs, { code, state: "running", at }].slice(-MAX_RUNS);
}

const str = (v) => (typeof v === "string" ? v : v === undefined || v === null ? "" : typeof v === "object" ? JSON.stringify(v) : String(v));

// A result lands on the newest run still waiting; one nobody here waited for (another
// page's run) is added as a run of its own. A new run replaces a running one, whose
// entry gets no result: it is closed as replaced.
export function applyResult(runs, msg, at) {
  const result = msg && msg.success === true
    ? { state: "done", output: str(msg.data && msg.data.output), result: str(msg.data && msg.data.result), php: str(msg.data && msg.data.php), error: "" }
    : { state: "error", output: str(msg && msg.partial), result: "", php: "", error: str(msg && msg.error) || "The snippet failed." };
  let index = -1;
  for (let i = runs.length - 1; i >= 0; i--) if (runs[i].state === "running") { index = i; break; }
  if (index < 0) return [...runs, { code: "(run from another page)", at, ...result }].slice(-MAX_RUNS);
  return runs.map((r, i) => (i === index ? { ...r, ...result } : i < index && r.state === "running" ? { ...r, state: "error", error: "Replaced by the next run." } : r));
}

// The snippet one step up (dir -1, older) or down (+1, newer) from index (null: the
// input, below the newest). Null when there is nothing further that way.
export function historyStep(runs, index, dir) {
  const from = index === null ? runs.length : index;
  const next = from + dir;
  if (next < 0 || next >= runs.length) return dir > 0 && index !== null ? { index: null, code: "" } : null;
  return { index: next, code: runs[next].code };
}

// When the application says nothing runs, runs still waiting here will get no result
// (the page was away when it came, or the run was stopped before it started).
export function settleStale(runs) {
  return runs.some((r) => r.state === "running")
    ? runs.map((r) => (r.state === "running" ? { ...r, state: "error", error: "No result reached this page." } : r))
    : runs;
}
