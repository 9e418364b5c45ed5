// The dumps panel's state, fed the application's dumps feed: the site's captured payloads
// (a snapshot on subscribing, then one "dumps.payload" each), "dumps.cleared", and the
// settings of "dumps.status". Pure; dumps.js draws it.

// The newest are kept; the application keeps the full list in its Dumps window.
export const KEEP = 500;

export function initialState(subscribed = true) {
  return { subscribed, dumps: [], status: null, activity: 0 };
}

const text = (v) => (typeof v === "string" ? v : "");

export function reduce(state, msg) {
  if (!msg || typeof msg.type !== "string") return state;
  switch (msg.type) {
    case "dumps.snapshot":
      return { ...state, dumps: (Array.isArray(msg.dumps) ? msg.dumps : []).filter(isDump).slice(-KEEP) };
    case "dumps.payload":
      if (!isDump(msg.dump) || state.dumps.some((d) => d.id && d.id === msg.dump.id)) return state;
      return { ...state, dumps: [...state.dumps, msg.dump].slice(-KEEP) };
    case "dumps.cleared":
      return { ...state, dumps: [] };
    case "dumps.status":
      return { ...state, status: { enabled: msg.enabled === true, preserve: msg.preserveLogs === true,
                                   minQueryDuration: typeof msg.minQueryDuration === "number" ? msg.minQueryDuration : 0 } };
    case "dumps.activity":
      return { ...state, activity: state.activity + 1 };
    default:
      return state;
  }
}

function isDump(d) {
  return d !== null && typeof d === "object" && !Array.isArray(d);
}

// What a payload is, as the Dumps window names its kinds.
export function kindOf(dump) {
  const t = text(dump.payload_type).toLowerCase();
  const n = text(dump.payload_name).toLowerCase();
  if (t === "dump" || n === "dump") return "dump";
  if (t === "executed_query" || n === "query") return "query";
  if (n === "job") return "job";
  if (n === "request" || n === "response") return n;
  if (t === "log" || n === "log") return "log";
  if (t.startsWith("cache_")) return "cache";
  return t || n || "payload";
}

// Where a payload was made, as the editor opens it: {path, line, text} with the path
// relative to the site's folder and the line from "file:line"; null when the payload
// names no place, and a place without a path when it lies outside the site (the editor
// opens the site's own files only).
export function placeOf(dump) {
  const location = text(dump.location).replace(/\\/g, "/");
  if (!location) return null;
  const m = /^(.*):(\d+)$/.exec(location);
  const file = m ? m[1] : location;
  const line = m ? Number(m[2]) : null;
  const root = text(dump.site_path).replace(/\\/g, "/").replace(/\/+$/, "");
  const inside = root !== "" && file.startsWith(root + "/") ? file.slice(root.length + 1) : null;
  const path = inside !== null && inside !== "" && !inside.split("/").includes("..") ? inside : null;
  return { path, line: line && line > 0 ? line : null, text: path === null ? location : path + (line ? ":" + line : "") };
}

// One line per payload, newest first: {id, kind, title, detail, where, place}.
export function entries(state) {
  return [...state.dumps].reverse().map((d) => {
    const data = d.data && typeof d.data === "object" ? d.data : null;
    const kind = kindOf(d);
    let title = text(d.label);
    if (!title && data) {
      // A dump's value as the command line prints it; a request's method, address and status.
      if (kind === "dump") title = text(data.cli_content);
      else if (kind === "query") title = text(data.sql) || text(data.query);
      else if (kind === "log") title = text(data.message);
      else if (kind === "request" || kind === "response")
        title = [text(data.Method || data.method), text(data.URI || data.uri || data.url), data.Status ?? data.status ?? ""].filter((x) => x !== "").join(" ");
    }
    let detail = "";
    if (kind === "query" && data && typeof data.time === "number") detail = data.time.toFixed(2) + " ms";
    const body = data ?? d.content ?? d.value;
    if (!title) title = body === undefined ? kind : typeof body === "string" ? body : JSON.stringify(body);
    const place = placeOf(d);
    return { id: text(d.id), kind, title: title.length > 300 ? title.slice(0, 300) + "…" : title, detail, where: place ? place.text : "", place };
  });
}

// The feed's state line.
export function statusLine(state) {
  if (!state.subscribed) return "Paused — new dumps are not shown";
  if (state.status && !state.status.enabled) return "Zenk is not capturing dumps (turn it on in the Dumps window)";
  const n = state.dumps.length;
  return n === 0 ? "No dumps yet — dump() something in this site's code" : n + (n === 1 ? " payload" : " payloads");
}
