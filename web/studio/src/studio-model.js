// The studio page's state: what the messages of the application's socket make of it.
// Pure functions only, so they run in the page and under node's test runner alike.

export const BUNDLE_VERSION = "1.0.0";

export function initialState() {
  return {
    connected: false,
    ready: false,
    branch: "",
    isNonGit: false,
    sessions: [],
    currentSessionId: null,
    items: [],
    busy: false,
    files: [],
    changes: { diff: "", files: [], stats: {} },
    openFile: null,
    notice: "",
    // An error that stays on screen until dismissed ("" when none came).
    alert: "",
    committing: false,
    // The studio engine (the sidecar) as the application last reported it: status one
    // of "unknown" (nothing heard), "idle", "connecting", "open", "disconnected",
    // "error"; message: why it is not running, kept until it runs again.
    engine: { status: "unknown", message: "" },
    // The chat's error lines, which the application does not keep in a chat's history:
    // {sessionId, at (how many other lines came before it), text}.
    errors: [],
  };
}

const text = (v) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

// A history item of the application ({kind, text | name, args}) as a chat item.
export function historyItem(h) {
  switch (h && h.kind) {
    case "user": return { kind: "user", text: text(h.text) };
    case "agent": return { kind: "agent", text: text(h.text) };
    case "thinking": return { kind: "thinking", text: text(h.text) };
    case "tool": return { kind: "tool", name: text(h.name), args: h.args && typeof h.args === "object" ? h.args : {}, result: "" };
    case "system": return { kind: "system", text: text(h.text) };
    default: return null;
  }
}

// Whether a message about one chat session belongs to the one on screen.
function forCurrent(state, msg) {
  return typeof msg.sessionId !== "string" || msg.sessionId === "" || state.currentSessionId === null
    || msg.sessionId === state.currentSessionId;
}

export function reduce(state, msg) {
  const s = { ...state };
  const type = text(msg && msg.type);
  switch (type) {
    case "session.ready":
      s.ready = true;
      s.branch = text(msg.branch);
      s.isNonGit = msg.isNonGit === true;
      return s;
    case "session.non_git":
      s.isNonGit = msg.isNonGit === true;
      return s;
    case "session.list":
      s.sessions = Array.isArray(msg.sessions) ? msg.sessions.filter((x) => x && typeof x.id === "string") : [];
      if (typeof msg.currentSessionId === "string") s.currentSessionId = msg.currentSessionId;
      return s;
    case "session.focus":
      if (typeof msg.sessionId === "string") s.currentSessionId = msg.sessionId;
      return s;
    case "session.renamed":
      s.sessions = s.sessions.map((x) => (x.id === msg.sessionId ? { ...x, name: text(msg.name) } : x));
      return s;
    case "session.deleted":
      s.sessions = s.sessions.filter((x) => x.id !== msg.sessionId);
      s.errors = s.errors.filter((e) => e.sessionId !== msg.sessionId);
      if (s.currentSessionId === msg.sessionId) { s.currentSessionId = null; s.items = []; }
      return s;
    case "history.replay":
      // A replay sent without a chat id (the application's form for pages it does not
      // address per chat) is the history of the chat it just focused: the chat stays.
      // An explicit null means no chat is open.
      if ("sessionId" in msg) s.currentSessionId = typeof msg.sessionId === "string" ? msg.sessionId : null;
      // An error that came before any chat was on screen belongs to the first one shown.
      if (s.currentSessionId !== null) s.errors = s.errors.map((e) => (e.sessionId === null ? { ...e, sessionId: s.currentSessionId } : e));
      s.items = withErrors((Array.isArray(msg.messages) ? msg.messages : []).map(historyItem).filter(Boolean), s.errors, s.currentSessionId);
      return s;
    case "devtools.status": {
      const status = ["idle", "connecting", "open", "disconnected", "error"].includes(msg.status) ? msg.status : "unknown";
      // A drop reports the error, then "disconnected": the reason stays until the engine runs.
      const message = status === "open" ? "" : status === "error" ? text(msg.message) : state.engine.message;
      s.engine = { status, message };
      return s;
    }
    case "chat.user_message":
      if (!forCurrent(s, msg)) return state;
      s.items = [...s.items, { kind: "user", text: text(msg.text) }];
      return s;
    case "agent.message":
      if (!forCurrent(s, msg)) return state;
      s.items = [...s.items, { kind: "agent", text: text(msg.text) }];
      return s;
    case "agent.thinking":
      if (!forCurrent(s, msg)) return state;
      s.items = [...s.items, { kind: "thinking", text: text(msg.text) }];
      return s;
    case "agent.tool_use":
      if (!forCurrent(s, msg)) return state;
      s.items = [...s.items, { kind: "tool", id: text(msg.id), name: text(msg.name), args: msg.args || {}, result: "" }];
      return s;
    case "agent.tool_result": {
      if (!forCurrent(s, msg)) return state;
      const id = text(msg.id);
      s.items = s.items.map((it) => (it.kind === "tool" && it.id === id ? { ...it, result: text(msg.result) } : it));
      return s;
    }
    case "agent.system_prompt":
      if (!forCurrent(s, msg)) return state;
      if (text(msg.label)) s.items = [...s.items, { kind: "system", text: text(msg.label) }];
      return s;
    case "agent.plan_approval":
      s.items = [...s.items, { kind: "plan", approvalId: text(msg.approvalId), text: text(msg.plan), answered: false }];
      return s;
    case "ask_user.question": {
      const q = Array.isArray(msg.questions) && msg.questions[0] && typeof msg.questions[0] === "object" ? msg.questions[0] : {};
      const options = (Array.isArray(q.options) ? q.options : []).map((o) => text(o && typeof o === "object" ? o.label : o)).filter(Boolean);
      s.items = [...s.items, { kind: "question", questionId: text(msg.questionId), text: text(q.question), options, answered: false }];
      return s;
    }
    case "interaction.cleared":
      s.items = s.items.map((it) => (it.kind === "question" || it.kind === "plan" ? { ...it, answered: true } : it));
      return s;
    case "agent.plan_responded":
      s.items = s.items.map((it) => (it.kind === "plan" && it.approvalId === text(msg.approvalId) ? { ...it, answered: true } : it));
      return s;
    case "agent.started":
      if (!forCurrent(s, msg)) return state;
      s.busy = true;
      return s;
    case "agent.completed":
    case "agent.cleared":
      if (!forCurrent(s, msg)) return state;
      s.busy = false;
      if (type === "agent.cleared") {
        s.items = [];
        s.errors = s.errors.filter((e) => e.sessionId !== s.currentSessionId);
      }
      return s;
    case "worktree.busy":
      s.busy = msg.busy === true;
      return s;
    case "files":
      s.files = Array.isArray(msg.files) ? msg.files.filter((f) => typeof f === "string") : [];
      return s;
    case "changes":
      s.changes = {
        diff: text(msg.diff),
        files: Array.isArray(msg.files) ? msg.files : [],
        stats: msg.stats && typeof msg.stats === "object" ? msg.stats : {},
        commitsAhead: Number.isInteger(msg.commitsAhead) ? msg.commitsAhead : null,
      };
      return s;
    case "file.contents":
      s.openFile = { path: text(msg.path), content: text(msg.content), baseContent: typeof msg.baseContent === "string" ? msg.baseContent : null, saved: true };
      return s;
    case "file.saved":
      if (s.openFile && s.openFile.path === text(msg.path)) s.openFile = { ...s.openFile, saved: true };
      s.notice = "Saved " + text(msg.path);
      return s;
    case "repo.commit.started":
      s.committing = true;
      return s;
    case "repo.commit.completed":
    case "repo.commit.finished":
      s.committing = false;
      s.notice = type === "repo.commit.completed" ? "Committed." : "The commit run ended.";
      return s;
    case "repo.commit.error":
    case "repo.discard.error":
    case "error":
    case "session.error":
    case "workspace.merge.error":
      s.committing = false;
      s.alert = text(msg.message) || text(msg.error) || "Something went wrong.";
      if (type === "error" && forCurrent(s, msg)) {
        s.errors = [...s.errors, { sessionId: s.currentSessionId, at: s.items.filter((it) => it.kind !== "error").length, text: s.alert }];
        s.items = [...s.items, { kind: "error", text: s.alert }];
      }
      return s;
    case "repo.discard.completed":
      s.notice = "Changes discarded.";
      return s;
    // An agent asks for a tool the application does not answer itself: the person on
    // the page answers it or declines.
    case "host.tool.call": {
      const callId = typeof msg.callId === "number" ? String(msg.callId) : text(msg.callId);
      if (!callId || s.items.some((x) => x.kind === "hostcall" && x.callId === callId)) return state;
      s.items = [...s.items, { kind: "hostcall", callId, name: text(msg.name) || "?", args: msg.args ?? null, answered: false }];
      return s;
    }
    // The application's own word to every page of the site (a site being served now, an
    // answer to Accept or Decline): shown in the chat and as a notice.
    case "system":
      if (!text(msg.message)) return state;
      s.notice = text(msg.message);
      s.items = [...s.items, { kind: "system", text: text(msg.message) }];
      return s;
    default:
      return state;
  }
}

// A chat's replayed lines with the error lines this page saw in it, each back after the
// lines that came before it.
function withErrors(items, errors, sessionId) {
  const mine = errors.filter((e) => e.sessionId === sessionId);
  if (mine.length === 0) return items;
  const out = [];
  let next = 0;
  items.forEach((item, i) => {
    while (next < mine.length && mine[next].at <= i) out.push({ kind: "error", text: mine[next++].text });
    out.push(item);
  });
  while (next < mine.length) out.push({ kind: "error", text: mine[next++].text });
  return out;
}

// A reason as the end of a sentence: its own full stop, if it has one, ends it.
export function because(reason) {
  const r = text(reason).trim();
  return r === "" ? "" : ": " + r.replace(/[.!]+$/, "");
}

// What the header says of the studio engine: "" until the application has said anything.
export function engineLine(engine) {
  switch (engine.status) {
    case "open": return "Studio engine running";
    case "idle":
    case "connecting":
      return engine.message ? "Studio engine not running: " + engine.message + " — trying again…" : "Studio engine starting…";
    case "disconnected":
    case "error":
      return "Studio engine not running" + (engine.message ? ": " + engine.message : "");
    default:
      return "";
  }
}

// What a part of the page that works through the studio engine says while the engine
// does not run ("" while it runs, or before the application said anything): what —
// "The terminal", "Opening and saving files" …
export function engineNeeded(engine, what) {
  if (engine.status === "open" || engine.status === "unknown") return "";
  return what + " needs the studio engine, which is not running" + because(engine.message) + ".";
}

// A unified diff split per file, each line tagged add, del, hunk, meta or context.
export function parseUnifiedDiff(diff) {
  const files = [];
  let current = null;
  for (const line of text(diff).split("\n")) {
    if (line.startsWith("diff --git ")) {
      const m = / b\/(.*)$/.exec(line);
      current = { path: m ? m[1] : line.slice(11), lines: [] };
      files.push(current);
      continue;
    }
    if (!current) continue;
    let kind = "context";
    if (line.startsWith("+++") || line.startsWith("---") || line.startsWith("index ") || line.startsWith("new file")
        || line.startsWith("deleted file") || line.startsWith("similarity") || line.startsWith("rename ")
        || line.startsWith("old mode") || line.startsWith("new mode") || line.startsWith("Binary files")) kind = "meta";
    else if (line.startsWith("@@")) kind = "hunk";
    else if (line.startsWith("+")) kind = "add";
    else if (line.startsWith("-")) kind = "del";
    current.lines.push({ kind, text: line });
  }
  return files;
}

// The socket URL for a minted token: same origin, so https pages use wss.
export function socketUrl(location, token, site) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return scheme + "//" + location.host + "/__zenk/ai/ws?site=" + encodeURIComponent(site) + "&token=" + encodeURIComponent(token);
}

// What the page says when the site refuses it a socket token ({error} from the minter),
// and whether asking again may help: a refusal of this page (4xx) stays, an
// unavailable studio (5xx) may come up.
export function tokenRefusal(status, body) {
  const why = body && typeof body === "object" && typeof body.error === "string" && body.error ? body.error : "";
  if (status >= 400 && status < 500)
    return { text: "Zenk refused this page" + (why ? ": " + why : "") + " (status " + status + ")", retry: false };
  return { text: "Zenk is not reachable" + (why ? ": " + why : "") + " (status " + status + ")", retry: true };
}

// The socket's address asked as a plain request without a token: what answers it tells a
// refusal (Zenk answers) from Zenk being down (nginx answers 502).
export function socketProbeUrl(location, site) {
  return location.protocol + "//" + location.host + "/__zenk/ai/ws?site=" + encodeURIComponent(site);
}

// A socket that never opened, by the status its address answered a plain request with
// (0: no answer at all).
export function socketFailure(status) {
  return status === 0 || (status >= 502 && status <= 504) ? "unreachable" : "refused";
}

// What the page's status line says about its connection to Zenk, and whether the page
// tries again: "refused" (Zenk said no to this page: its token or its socket; asking
// again does not change that), "unreachable" (nothing or a gateway answered) and
// "dropped" (an open connection ended). detail: {text} of a token answer, or {status}
// of a socket's address.
export function connectionWords(kind, detail = {}) {
  const status = Number.isInteger(detail.status) && detail.status > 0 ? " (status " + detail.status + ")" : "";
  switch (kind) {
    case "refused":
      return { text: detail.text || "Zenk refused the studio socket of this page" + status, retry: false };
    case "unreachable":
      return { text: (detail.text || "Zenk is not reachable" + status) + " — trying again…", retry: true };
    default:
      return { text: "The connection to Zenk was lost — reconnecting…", retry: true };
  }
}

// The prompt message for what the user typed.
export function promptMessage(state, textValue, options) {
  const msg = { type: "prompt", text: textValue, agent: options.agent || "claude", planMode: options.planMode === true,
                context: { url: options.url || "" }, images: [] };
  if (options.model) msg.model = options.model;
  if (state.currentSessionId) msg.sessionId = state.currentSessionId;
  return msg;
}

// A usage event of a page. The application records only the studio's own page events
// and their known properties; each carries the page bundle's version.
export function analyticsMessage(event, props = {}) {
  return { type: "analytics.track", event, props: { ...props, widget_version: BUNDLE_VERSION } };
}

// The answer to an agent's host tool call: the text the person typed, or, declined, an
// error the agent reads.
export function hostToolResponse(call, answer) {
  if (answer === null) return { type: "host.tool.response", callId: call.callId, success: false, error: "Declined on the studio page." };
  return { type: "host.tool.response", callId: call.callId, success: true, content: [{ type: "text", text: answer }] };
}
