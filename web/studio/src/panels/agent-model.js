// The agent panel's state beyond the chat: the model catalogue as the application's AI
// engine lists it ("models", grouped by agent with the same rule as the build
// dashboard), the connected providers, the last answer of the agent (for the clipboard),
// a tool update waiting, and whether the site has no git repository yet. Pure.
import { initialState as catalogueState, modelGroups, modelsNote, reduce as catalogueReduce } from "../dashboard-model.js";

export { modelGroups, modelsNote };

export function initialState(chosen = "") {
  return { ...catalogueState(), chosen, lastAnswer: "", update: null, nonGit: false };
}

export function reduce(state, msg) {
  if (!msg || typeof msg.type !== "string") return state;
  switch (msg.type) {
    case "models":
    case "opencode.providers":
      return { ...state, ...pick(catalogueReduce(state, msg), msg.type === "models" ? ["models", "capabilities", "agents"] : ["providers"]) };
    case "agent.message":
      return typeof msg.text === "string" && msg.text.trim() ? { ...state, lastAnswer: msg.text } : state;
    case "devtools.update":
      return { ...state, update: { tool: String(msg.tool || ""), version: String(msg.version || ""), state: String(msg.state || "") } };
    case "session.non_git":
      return { ...state, nonGit: true };
    case "repo.git_initialized":
      return { ...state, nonGit: false };
    default:
      return state;
  }
}

function pick(object, keys) {
  return Object.fromEntries(keys.map((k) => [k, object[k]]));
}

// The chosen model, when the catalogue still lists it.
export function chosenModel(state) {
  return state.models.includes(state.chosen) ? state.chosen : "";
}

// "An update of zenk-devtools-helper to 1.4.0 is ready" while a downloaded tool update
// waits to be applied; what became of it afterwards.
export function updateLine(update) {
  if (!update) return "";
  const what = update.tool + (update.version ? " " + update.version : "");
  switch (update.state) {
    case "pending": return "An update of " + what + " is ready";
    case "applied": return "Updated " + what;
    case "failed": return "The update of " + what + " failed and was rolled back";
    default: return "";
  }
}
