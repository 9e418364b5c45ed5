// The build dashboard page: one socket to the application as the dashboard, the local
// projects with their titles, icons and agent activity, the default model and the
// buttons that open the application's windows. The state rules live in
// dashboard-model.js; this file only draws and sends.
import { connectToZenk, setStatus, showError, showNotice } from "./protocol.js";
import { analyticsMessage } from "./studio-model.js";
import { completeAuthorization, confirmationCode, defaultInputs, disconnect, initialProviders, openableUrl, providersNote, providersRequest,
  reduceProviders, saveApiKey, startAuthorization, toggleProvider, visiblePrompts } from "./dashboard-providers-model.js";
import { DASHBOARD_SITE, initialState, listRequest, modelGroups, modelMessage, modelsNote, projectCards, reduce, search, summary } from "./dashboard-model.js";

const $ = (id) => document.getElementById(id);
let state = initialState();
let connection = null;
// Whether this page load reported itself opened.
let reported = false;

// Until the connection exists (while the page loads) nothing can be sent.
const send = (msg) => (connection ? connection.send(msg) : (showNotice("Not connected to Zenk — trying again…"), false));

function render() {
  $("summary").textContent = summary(state);
  const list = $("projects");
  list.replaceChildren();
  for (const card of projectCards(state)) {
    const li = document.createElement("li");
    const icon = document.createElement(card.favicon ? "img" : "span");
    if (card.favicon) { icon.src = card.favicon; icon.alt = ""; } else icon.className = "blank";
    const text = document.createElement("div");
    text.className = "text";
    // Only a project with a web address is a link; one without says why.
    const name = document.createElement(card.url ? "a" : "span");
    name.textContent = card.title;
    if (card.url) { name.href = card.url; name.target = "_blank"; name.rel = "noopener"; } else name.className = "no-link";
    const sub = document.createElement("span");
    sub.className = "sub";
    sub.textContent = card.title === card.name ? card.path : card.name + " · " + card.path;
    text.append(name, sub);
    if (card.why) {
      const why = document.createElement("span");
      why.className = "why";
      why.textContent = card.why;
      text.append(why);
    }
    li.append(icon, text);
    if (card.busy) {
      const busy = document.createElement("span");
      busy.className = "pill busy";
      busy.textContent = "Agent working";
      li.append(busy);
    }
    list.append(li);
  }
  const select = $("model");
  const current = select.value;
  const groups = modelGroups(state);
  const shown = groups.flatMap((g) => g.models.map((m) => m.id + "\n" + m.label + "\n" + g.agent)).join("\n");
  const note = modelsNote(state);
  // An empty menu says why in the menu itself, and the line below the header says it whole.
  if (select.dataset.shown !== shown || (groups.length === 0 && select.dataset.note !== note)) {
    select.dataset.shown = shown;
    select.dataset.note = note;
    if (groups.length === 0) {
      const why = new Option(note.startsWith("Waiting") ? "Waiting for models…" : "No models", "");
      why.disabled = true;
      select.replaceChildren(why);
      select.value = "";
    } else {
      select.replaceChildren(...groups.map((g) => {
        const group = document.createElement("optgroup");
        group.label = g.agent;
        group.append(...g.models.map((m) => new Option(m.label, m.id)));
        return group;
      }));
      if (state.models.includes(current)) select.value = current;
    }
  }
  select.title = note || "The Studio's default model";
  $("models-note").textContent = note;
  $("models-note").hidden = !note;
}

let searchTimer = null;
$("search").addEventListener("input", (e) => {
  state = search(state, e.target.value);
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => send(listRequest(state.wanted)), 150);
});
$("model").addEventListener("change", (e) => send(modelMessage(e.target.value)));
$("refresh-models").addEventListener("click", () => send({ type: "models.refresh" }));
$("ai-settings").addEventListener("click", () => send({ type: "settings.open", pane: "ai" }));
$("applications").addEventListener("click", () => send({ type: "applications.open" }));
render();
connection = connectToZenk({
  tokenPath: "/zenk-studio/token?for=dashboard",
  siteOf: () => DASHBOARD_SITE,
  onOpen: () => {
    state = { ...state, connected: true };
    setStatus("Connected");
    send(listRequest(state.wanted));
    send(providersRequest());
    if (!reported) reported = send(analyticsMessage("studio_dashboard_opened"));
  },
  onMessage: (msg) => {
    const before = state;
    state = reduce(state, msg);
    onProviderMessage(msg);
    // The dashboard's notices are the application's and the engine's errors: they stay.
    if (state.notice && state.notice !== before.notice) showError("dashboard", state.notice);
    if (state.engine !== before.engine) renderProviders();
    render();
  },
  onClose: () => {
    state = { ...state, connected: false };
  },
});

// ---------------------------------------------------------------------------
// AI providers: the engine's list, sign-in and sign-out

let providers = initialProviders();
// The answers typed into a provider's sign-in, kept across the redraws.
const inputs = {};

function act({ state: next, message }) {
  if (message && !send(message)) return;
  providers = next;
  renderProviders();
}

function onProviderMessage(msg) {
  if (!msg || typeof msg.type !== "string" || !msg.type.startsWith("opencode.")) return;
  const before = providers;
  providers = reduceProviders(providers, msg);
  if (msg.type === "opencode.provider.auth") {
    for (const [id, methods] of Object.entries(providers.methods)) if (!inputs[id]) inputs[id] = { method: 0, answers: defaultInputs(methods[0]) };
  }
  if (msg.type === "opencode.oauth.authorized" && providers.authorizations[msg.providerId] !== before.authorizations[msg.providerId]) {
    const a = providers.authorizations[msg.providerId];
    const url = openableUrl(a.url);
    if (url) window.open(url, "_blank", "noopener");
    // A sign-in that completes in the browser is confirmed at once; the engine answers
    // when the provider has.
    if (a.method !== "code") act(completeAuthorization(providers, msg.providerId, ""));
  }
  // The engine's list changes with a sign-in or sign-out: ask again.
  if (msg.type === "opencode.auth.updated" || msg.type === "opencode.config.updated") send(providersRequest());
  renderProviders();
}

function el(tag, props = {}, ...children) {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

function signinOf(p) {
  const box = el("div", { className: "signin" });
  const methods = providers.methods[p.id];
  const busy = providers.saving === p.id;
  if (!methods) { box.append(el("span", { className: "muted", textContent: "Asking the engine how to sign in…" })); return box; }
  const mine = inputs[p.id] || (inputs[p.id] = { method: 0, answers: defaultInputs(methods[0]) });
  const authorization = providers.authorizations[p.id];
  if (authorization && authorization.method === "code") {
    box.append(el("span", { textContent: authorization.instructions || "Paste the code the provider's page shows." }));
    const code = confirmationCode(authorization.instructions);
    if (code && code !== authorization.instructions) box.append(el("span", { className: "code", textContent: code }));
    const pasted = el("input", { type: "text", placeholder: "Authorization code", value: mine.code || "" });
    pasted.addEventListener("input", () => { mine.code = pasted.value; });
    const confirmButton = el("button", { type: "button", textContent: "Confirm", disabled: busy });
    confirmButton.addEventListener("click", () => act(completeAuthorization(providers, p.id, mine.code)));
    box.append(el("label", {}, pasted, confirmButton));
    if (authorization.url) box.append(el("a", { href: openableUrl(authorization.url) || "#", target: "_blank", rel: "noopener", textContent: "Open the provider's page again" }));
    return box;
  }
  if (methods.length > 1) {
    const pick = el("select", { title: "How to sign in" }, ...methods.map((m) => new Option(m.label, String(m.index))));
    pick.value = String(mine.method);
    pick.addEventListener("change", () => { mine.method = Number(pick.value); mine.answers = defaultInputs(methods[mine.method]); renderProviders(); });
    box.append(pick);
  }
  const method = methods[mine.method] || methods[0];
  if (method.type === "oauth") {
    for (const prompt of visiblePrompts(method, mine.answers)) {
      const field = prompt.type === "select"
        ? el("select", {}, ...prompt.options.map((o) => new Option(o.label, o.value)))
        : el("input", { type: "text", placeholder: prompt.placeholder });
      field.value = mine.answers[prompt.key] ?? "";
      field.addEventListener(prompt.type === "select" ? "change" : "input", () => {
        mine.answers[prompt.key] = field.value;
        if (prompt.type === "select") renderProviders();
      });
      box.append(el("label", {}, el("span", { textContent: prompt.message }), field));
    }
    const start = el("button", { type: "button", textContent: busy ? "Waiting for the provider…" : "Sign in with " + p.name, disabled: busy });
    start.addEventListener("click", () => act(startAuthorization(providers, p.id, method.index, mine.answers)));
    box.append(start);
  } else {
    const key = el("input", { type: "password", placeholder: "API key", autocomplete: "off", value: mine.key || "" });
    key.addEventListener("input", () => { mine.key = key.value; });
    const save = el("button", { type: "button", textContent: busy ? "Saving…" : "Save key", disabled: busy });
    save.addEventListener("click", () => {
      act(saveApiKey(providers, p.id, mine.key));
      mine.key = "";
    });
    box.append(el("label", {}, key, save));
  }
  return box;
}

function renderProviders() {
  $("providers-note").textContent = providersNote(providers, state.engine);
  $("providers-error").textContent = providers.error;
  $("providers-error").hidden = !providers.error;
  const list = $("providers");
  list.replaceChildren();
  for (const p of providers.providers) {
    const connected = providers.connected.includes(p.id);
    const row = el("div", { className: "row" }, el("strong", { textContent: p.name }));
    if (connected) row.append(el("span", { className: "pill", textContent: "Connected" }));
    row.append(el("span", { className: "grow" }));
    const busy = providers.saving === p.id;
    if (connected) {
      const out = el("button", { type: "button", textContent: busy ? "Disconnecting…" : "Disconnect", disabled: busy });
      out.addEventListener("click", () => { if (confirm("Disconnect " + p.name + "? Its models stop working in the studio.")) act(disconnect(providers, p.id)); });
      row.append(out);
    } else {
      const open = el("button", { type: "button", textContent: providers.open === p.id ? "Close" : "Connect" });
      open.setAttribute("aria-expanded", String(providers.open === p.id));
      open.addEventListener("click", () => act(toggleProvider(providers, p.id)));
      row.append(open);
    }
    const item = el("li", {}, row);
    if (providers.open === p.id && !connected) item.append(signinOf(p));
    list.append(item);
  }
}

$("refresh-providers").addEventListener("click", () => send(providersRequest()));
renderProviders();
