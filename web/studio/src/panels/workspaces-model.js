// The workspaces panel's state, fed the application's messages: the site's workspaces
// ("workspace.list"), a creation's steps and its end, deletions, and the merge and base
// pull of the workspace this page is on, each with its progress and error. Pure;
// workspaces.js draws it.

export function initialState() {
  return { loaded: false, workspaces: [], parentSite: "", parentBranch: "", currentHost: null, defaultDatabase: null,
           creating: null, createError: "", created: null, deleting: [], merge: null, pull: null, error: "" };
}

const text = (v) => (typeof v === "string" ? v : "");
const CREATE_STEPS = { clone: "Creating the worktree…", link: "Setting up the site…" };

export function reduce(state, msg) {
  if (!msg || typeof msg.type !== "string") return state;
  const type = msg.type;
  switch (type) {
    case "workspace.list": {
      const workspaces = (Array.isArray(msg.workspaces) ? msg.workspaces : []).filter((w) => w && typeof w.host === "string");
      const hosts = new Set(workspaces.map((w) => w.host));
      return { ...state, loaded: true, workspaces, parentSite: text(msg.parentSite), parentBranch: text(msg.parentBranch),
               currentHost: typeof msg.currentHost === "string" ? msg.currentHost : null,
               defaultDatabase: msg.defaults && typeof msg.defaults.database === "string" ? msg.defaults.database : null,
               deleting: state.deleting.filter((h) => hosts.has(h)) };
    }
    case "workspace.creating":
      return { ...state, creating: text(msg.step) || "clone", createError: "", created: null };
    case "workspace.created":
      return { ...state, creating: null, createError: "",
               created: msg.workspace && typeof msg.workspace === "object" ? { host: text(msg.workspace.host), url: text(msg.workspace.url), queued: msg.promptQueued === true } : null };
    case "workspace.create_error":
      return { ...state, creating: null, createError: text(msg.message) || "The workspace could not be created." };
    case "workspace.deleted":
      // "Created …" no longer stands once that workspace is gone.
      return { ...state, deleting: state.deleting.filter((h) => h !== msg.host), workspaces: state.workspaces.filter((w) => w.host !== msg.host),
               created: state.created && state.created.host === msg.host ? null : state.created };
    case "error":
      // A failed deletion is told as a plain error; the workspace stays.
      return state.deleting.length ? { ...state, deleting: [], error: text(msg.message) } : state;
    default:
      break;
  }
  for (const [prefix, key, fallback] of [["workspace.merge.", "merge", "Merge failed"], ["workspace.pull_base.", "pull", "Update from main failed"]]) {
    if (!type.startsWith(prefix)) continue;
    const phase = type.slice(prefix.length);
    if (!["started", "stopped", "completed", "finished", "error"].includes(phase)) return state;
    return { ...state, [key]: { phase, message: phase === "error" ? (typeof msg.message === "string" ? msg.message : fallback) : "" } };
  }
  return state;
}

// Marks a workspace as being deleted (until the list or "workspace.deleted" says so).
export function deleting(state, host) {
  return { ...state, error: "", deleting: state.deleting.includes(host) ? state.deleting : [...state.deleting, host] };
}

export function createLine(state) {
  if (state.creating) return CREATE_STEPS[state.creating] || "Creating the workspace…";
  if (state.createError) return "Could not create the workspace: " + state.createError;
  if (state.created) return "Created " + state.created.host + (state.created.queued ? " — the agent's prompt is queued" : "");
  return "";
}

const PHASES = {
  merge: { started: "Merging into the main site…", stopped: "Merge stopped", completed: "Merged", finished: "Merge finished" },
  pull: { started: "Updating from main…", stopped: "Update stopped", completed: "Updated from main", finished: "Update finished" },
};

export function progressLine(state, key) {
  const p = state[key];
  if (!p) return "";
  if (p.phase === "error") return p.message;
  return PHASES[key][p.phase] || "";
}

// The message that creates a workspace: an agent prompt (run in the new workspace) and
// an agent to open there, each only when given.
export function createMessage({ prompt, agent, model, database, enterAgent }) {
  const msg = { type: "workspace.create" };
  if (prompt && prompt.trim()) {
    msg.prompt = { text: prompt.trim(), agent: agent || "claude" };
    if (model) msg.prompt.model = model;
  }
  if (database) msg.database = database;
  if (enterAgent) msg.enterAgent = { tool: agent || "claude" };
  return msg;
}

// The rows: the workspace, its branch and state, whether this page is on it, and whether
// it is being deleted.
export function rows(state) {
  return state.workspaces.map((w) => ({
    host: w.host, url: text(w.url), branch: text(w.branch),
    state: state.deleting.includes(w.host) ? "deleting…" : w.status === "provisioning" ? "setting up…" : w.busy ? "agent working" : "ready",
    current: state.currentHost === w.host, deleting: state.deleting.includes(w.host),
  }));
}
