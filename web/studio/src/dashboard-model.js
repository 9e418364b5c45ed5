// The build dashboard page's state: what the application's messages make of it, and the
// messages the page sends. Pure functions only, so they run in the page and under node's
// test runner alike.

import { because } from "./studio-model.js";

// The site key of the dashboard's socket.
export const DASHBOARD_SITE = "__zenk-build__";

export function initialState() {
  return {
    connected: false,
    // The search text the list on screen must answer ("" for the plain list).
    wanted: "",
    projects: [],
    total: 0,
    titles: {},
    favicons: {},
    busy: {},
    models: [],
    // The agents the engine looked for ({id, installed}), once it has answered.
    agents: null,
    capabilities: [],
    providers: [],
    notice: "",
    // The studio engine as the application last reported it ({status, message}, the
    // studio page's rule: see engineOf).
    engine: { status: "unknown", message: "" },
  };
}

// The studio engine's state after a "devtools.status": a drop reports the error, then
// "disconnected", so the reason stays until the engine runs again.
export function engineOf(engine, msg) {
  const status = ["idle", "connecting", "open", "disconnected", "error"].includes(msg.status) ? msg.status : "unknown";
  const message = status === "open" ? "" : status === "error" ? (isText(msg.message) ? msg.message : "") : engine.message;
  return { status, message };
}

// Whether the engine is known not to run, with why.
function engineDown(engine) {
  return engine.status === "error" || engine.status === "disconnected" || ((engine.status === "idle" || engine.status === "connecting") && engine.message !== "");
}

const isText = (v) => typeof v === "string";

// Only web addresses are shown as links and icons.
export function webAddress(value) {
  if (!isText(value)) return null;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function project(entry) {
  if (!entry || typeof entry !== "object" || !isText(entry.name) || entry.name === "") return null;
  return {
    name: entry.name,
    url: isText(entry.url) ? entry.url : "",
    path: isText(entry.path) ? entry.path : "",
    busy: entry.busy === true,
    addressProblem: isText(entry.addressProblem) ? entry.addressProblem : "",
  };
}

// The list answers every dashboard page; a page keeps only the answer to its own search.
function answersWanted(state, msg) {
  return (isText(msg.query) ? msg.query : "") === state.wanted;
}

export function reduce(state, msg) {
  if (!msg || typeof msg !== "object") return state;
  switch (msg.type) {
    case "projects": {
      if (!answersWanted(state, msg)) return state;
      const projects = (Array.isArray(msg.projects) ? msg.projects : []).map(project).filter(Boolean);
      const busy = {};
      for (const p of projects) busy[p.name] = p.busy;
      return { ...state, projects, busy, total: Number.isInteger(msg.total) ? msg.total : projects.length };
    }
    case "project.title":
      if (!isText(msg.site) || !isText(msg.title)) return state;
      return { ...state, titles: { ...state.titles, [msg.site]: msg.title } };
    case "project.favicon": {
      const favicon = webAddress(msg.favicon);
      if (!isText(msg.site) || !favicon) return state;
      return { ...state, favicons: { ...state.favicons, [msg.site]: favicon } };
    }
    case "project.activity":
      if (!isText(msg.site)) return state;
      return { ...state, busy: { ...state.busy, [msg.site]: msg.busy === true } };
    case "models":
      return {
        ...state,
        models: (Array.isArray(msg.models) ? msg.models : []).filter(isText),
        capabilities: (Array.isArray(msg.capabilities) ? msg.capabilities : []).filter((c) => c && isText(c.id)),
        agents: (Array.isArray(msg.agents) ? msg.agents : []).filter((a) => a && isText(a.id)).map((a) => ({ id: a.id, installed: a.installed === true })),
      };
    case "devtools.status":
      return { ...state, engine: engineOf(state.engine, msg) };
    case "opencode.providers":
      return { ...state, providers: (Array.isArray(msg.all) ? msg.all : []).filter((p) => p && isText(p.id)).map((p) => p.id) };
    // The engine's own errors are the providers' box's state (dashboard-providers-model):
    // said there once, not again beside it.
    case "error": {
      const text = isText(msg.error) ? msg.error : isText(msg.message) ? msg.message : "";
      return text ? { ...state, notice: text } : state;
    }
    default:
      return state;
  }
}

// The request for the list of a search text: the plain list when it is empty.
export function listRequest(text) {
  const query = isText(text) ? text : "";
  return query === "" ? { type: "projects.list" } : { type: "projects.search", query };
}

// The state of a new search: the list on screen stays until its answer comes.
export function search(state, text) {
  return { ...state, wanted: isText(text) ? text : "" };
}

// What a project card shows. why: why a card has no link ("" when it has one).
export function projectCards(state) {
  return state.projects.map((p) => {
    const url = webAddress(p.url);
    const why = url ? "" : p.addressProblem || (p.url ? "No link: its address " + p.url + " is not a web address." : "No address: Zenk serves this project at no address yet.");
    return {
      name: p.name,
      title: state.titles[p.name] || p.name,
      url,
      why,
      path: p.path,
      favicon: state.favicons[p.name] || null,
      busy: state.busy[p.name] === true,
    };
  });
}

// The picker's groups: the models under the agent that runs them ("claude:opus" under
// "claude"), in the order the list names them, each with the label the agent gives it.
export function modelGroups(state) {
  const byId = new Map(state.capabilities.map((c) => [c.id, c]));
  const groups = [];
  for (const id of state.models) {
    const known = byId.get(id);
    const agent = known && isText(known.agent) ? known.agent : id.includes(":") ? id.slice(0, id.indexOf(":")) : "";
    let group = groups.find((g) => g.agent === agent);
    if (!group) groups.push((group = { agent, models: [] }));
    group.models.push({ id, label: known && isText(known.label) ? known.label : id });
  }
  return groups;
}

// "12 of 27 projects", "No project matches "x"", ...
export function summary(state) {
  if (state.projects.length === 0) return state.wanted ? `No project matches "${state.wanted}"` : "No projects yet";
  const noun = state.total === 1 ? "project" : "projects";
  return state.projects.length < state.total ? `${state.projects.length} of ${state.total} ${noun}` : `${state.total} ${noun}`;
}

// Why the model list is empty; "" while it lists models.
export function modelsNote(state) {
  if (state.models.length > 0) return "";
  // The engine lists the models: while it is down, that is the reason, whatever it said before.
  const engine = state.engine || { status: "unknown", message: "" };
  if (engineDown(engine)) return "No models: the studio engine is not running" + because(engine.message) + ".";
  if (state.agents === null) return "Waiting for the studio engine to list the models…";
  if (state.agents.length > 0 && state.agents.every((a) => !a.installed))
    return "No coding agent is installed (" + state.agents.map((a) => a.id).join(", ") + "): install one, then refresh.";
  return "Zenk's AI engine lists no models.";
}

export function modelMessage(model) {
  return { type: "settings.model.set", model: isText(model) ? model : "" };
}
