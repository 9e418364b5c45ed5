// The build dashboard's AI providers: the engine's provider list with what is connected,
// and signing in to one with an API key or through the provider's own page (OAuth, with
// or without a code to paste back), and signing out. The messages go to the engine as
// they are; its answers come back to every dashboard page. Pure functions, run by node's
// test runner as well as by the page.

import { because } from "./studio-model.js";

const isText = (v) => typeof v === "string";
const GENERIC_ERROR = "Something went wrong. Please try again.";

export function initialProviders() {
  return {
    listed: false,      // the engine answered a provider list
    providers: [],      // {id, name}
    connected: [],      // provider ids
    methods: {},        // provider id → [{type, label, prompts}]
    open: null,         // the provider whose sign-in is shown
    saving: null,       // the provider a request waits for
    pendingMethod: {},  // provider id → the index of the OAuth method started
    authorizations: {}, // provider id → {methodIndex, url, method, instructions}
    error: "",
  };
}

export const providersRequest = () => ({ type: "opencode.providers.list" });

// The one line about the providers: the engine's error when it gave one (it is the
// state, not something to wait beside), the engine not running, still waiting, or how
// many are connected. engine: the dashboard's {status, message} of the studio engine.
export function providersNote(s, engine = { status: "unknown", message: "" }) {
  if (s.error && !s.listed) return "";
  if (!s.listed) {
    if (engine.status === "error" || engine.status === "disconnected")
      return "The studio engine is not running" + because(engine.message) + ".";
    return "Waiting for the engine…";
  }
  return s.connected.length + " of " + s.providers.length + " connected";
}

function methodList(list) {
  const methods = (Array.isArray(list) ? list : []).filter((m) => m && typeof m === "object").map((m, index) => ({
    index,
    type: isText(m.type) ? m.type : "api",
    label: isText(m.label) ? m.label : m.type === "oauth" ? "Sign in" : "API key",
    prompts: (Array.isArray(m.prompts) ? m.prompts : []).filter((p) => p && isText(p.key)).map((p) => ({
      type: isText(p.type) ? p.type : "text", key: p.key, message: isText(p.message) ? p.message : p.key,
      placeholder: isText(p.placeholder) ? p.placeholder : "",
      options: (Array.isArray(p.options) ? p.options : []).filter((o) => o && isText(o.value)).map((o) => ({ value: o.value, label: isText(o.label) ? o.label : o.value })),
      when: p.when && isText(p.when.key) ? { key: p.when.key, op: isText(p.when.op) ? p.when.op : "eq", value: p.when.value } : null,
    })),
  }));
  // A provider that names no method signs in with an API key.
  return methods.length ? methods : [{ index: 0, type: "api", label: "API key", prompts: [] }];
}

export function reduceProviders(s, msg) {
  if (!msg || typeof msg !== "object") return s;
  switch (msg.type) {
    case "opencode.providers":
      return {
        ...s, listed: true,
        providers: (Array.isArray(msg.all) ? msg.all : []).filter((p) => p && isText(p.id) && p.id)
          .map((p) => ({ id: p.id, name: isText(p.name) && p.name ? p.name : p.id })),
        connected: (Array.isArray(msg.connected) ? msg.connected : []).filter(isText),
      };
    case "opencode.provider.auth": {
      const methods = { ...s.methods };
      for (const [id, list] of Object.entries(msg.methods && typeof msg.methods === "object" ? msg.methods : {})) methods[id] = methodList(list);
      return { ...s, methods };
    }
    case "opencode.oauth.authorized": {
      const id = isText(msg.providerId) ? msg.providerId : "";
      const a = msg.authorization;
      if (!a || typeof a !== "object") return { ...s, saving: null };
      const firstOAuth = (s.methods[id] || []).find((m) => m.type === "oauth");
      const methodIndex = Number.isInteger(s.pendingMethod[id]) ? s.pendingMethod[id] : firstOAuth ? firstOAuth.index : 0;
      const authorization = { methodIndex, url: isText(a.url) ? a.url : "", method: isText(a.method) ? a.method : "auto", instructions: isText(a.instructions) ? a.instructions : "" };
      // A sign-in that completes in the browser waits for the engine's answer.
      return { ...s, saving: authorization.method === "auto" ? id : null, authorizations: { ...s.authorizations, [id]: authorization } };
    }
    case "opencode.auth.updated": {
      const id = isText(msg.providerId) ? msg.providerId : "";
      const authorizations = { ...s.authorizations };
      delete authorizations[id];
      return { ...s, saving: null, open: null, authorizations, error: "" };
    }
    case "opencode.error":
      return { ...s, saving: null, error: isText(msg.error) && msg.error ? msg.error : GENERIC_ERROR };
    default:
      return s;
  }
}

// Opening a provider asks for its sign-in methods unless they came already; opening the
// open one closes it.
export function toggleProvider(s, id) {
  if (s.open === id) return { state: { ...s, open: null }, message: null };
  return { state: { ...s, open: id, error: "" }, message: s.methods[id] ? null : { type: "opencode.provider.auth", providerId: id } };
}

// The messages of the sign-in actions; each returns {state, message} (message null: nothing
// to send) and may set an error the page shows.
export function saveApiKey(s, id, key) {
  const trimmed = isText(key) ? key.trim() : "";
  if (!trimmed) return { state: s, message: null };
  return { state: { ...s, saving: id, error: "" }, message: { type: "opencode.auth.set", providerId: id, key: trimmed } };
}

export function startAuthorization(s, id, methodIndex, inputs) {
  const answers = {};
  for (const [k, v] of Object.entries(inputs || {})) if (isText(v)) answers[k] = v;
  return { state: { ...s, saving: id, error: "", pendingMethod: { ...s.pendingMethod, [id]: methodIndex } },
           message: { type: "opencode.oauth.authorize", providerId: id, method: methodIndex, inputs: answers } };
}

export function completeAuthorization(s, id, code) {
  const a = s.authorizations[id];
  if (!a) return { state: s, message: null };
  const message = { type: "opencode.oauth.callback", providerId: id, method: a.methodIndex };
  if (a.method === "code") {
    const pasted = isText(code) ? code.trim() : "";
    if (!pasted) return { state: { ...s, error: "Enter the authorization code before continuing." }, message: null };
    message.code = pasted;
  }
  return { state: { ...s, saving: id, error: "" }, message };
}

export function disconnect(s, id) {
  return { state: { ...s, saving: id, error: "" }, message: { type: "opencode.auth.remove", providerId: id } };
}

// The prompts of a method that apply to the answers so far.
export function visiblePrompts(method, inputs) {
  return (method ? method.prompts : []).filter((p) => {
    if (!p.when) return true;
    const value = (inputs || {})[p.when.key];
    return p.when.op === "neq" ? value !== p.when.value : value === p.when.value;
  });
}

// The answers a method starts with: the first option of every choice.
export function defaultInputs(method) {
  const inputs = {};
  for (const p of method ? method.prompts : []) if (p.type === "select" && p.options.length) inputs[p.key] = p.options[0].value;
  return inputs;
}

// The code a provider's instructions show ("Enter this code: ABCD-1234"): the text after
// the last colon, or the whole text without one.
export function confirmationCode(instructions) {
  const text = isText(instructions) ? instructions : "";
  const at = text.lastIndexOf(":");
  return at < 0 ? text : text.slice(at + 1).trim();
}

// Only a web address is opened.
export function openableUrl(url) {
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : "";
  } catch {
    return "";
  }
}
