// The build dashboard page: one socket to the application as the dashboard, the local
// projects with their titles, icons and agent activity, the default model and the
// buttons that open the application's windows. The state rules live in
// dashboard-model.js; this file only draws and sends.
import { connectToZenk, setStatus, showNotice } from "./protocol.js";
import { DASHBOARD_SITE, initialState, listRequest, modelGroups, modelMessage, modelsNote, projectCards, reduce, search, summary } from "./dashboard-model.js";

const $ = (id) => document.getElementById(id);
let state = initialState();
let connection = null;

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
    const name = document.createElement("a");
    name.textContent = card.title;
    if (card.url) { name.href = card.url; name.target = "_blank"; name.rel = "noopener"; }
    const sub = document.createElement("span");
    sub.className = "sub";
    sub.textContent = card.title === card.name ? card.path : card.name + " · " + card.path;
    text.append(name, sub);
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
  if (select.dataset.shown !== shown) {
    select.dataset.shown = shown;
    select.replaceChildren(...groups.map((g) => {
      const group = document.createElement("optgroup");
      group.label = g.agent;
      group.append(...g.models.map((m) => new Option(m.label, m.id)));
      return group;
    }));
    if (state.models.includes(current)) select.value = current;
  }
  const note = modelsNote(state);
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
  },
  onMessage: (msg) => {
    const before = state;
    state = reduce(state, msg);
    if (state.notice && state.notice !== before.notice) showNotice(state.notice);
    render();
  },
  onClose: () => {
    state = { ...state, connected: false };
  },
});
