// The agent panel: the model the agents use, chosen from the AI engine's real catalogue
// (and stored as the Studio default), the engine's providers, the last answer to the
// clipboard (copied by the page itself), links to the AI and share settings and to the
// Mail window, starting a git repository for a site without one, and applying a waiting
// tool update.
import { addPanelStyles } from "./style.js";
import { button, el } from "./dom.js";
import { copyText } from "./clipboard.js";
import { chosenModel, initialState, modelGroups, modelsNote, reduce, updateLine } from "./agent-model.js";

const TYPES = ["models", "opencode.providers", "agent.message", "devtools.update", "session.non_git", "repo.git_initialized"];

export function mount(element, ctx) {
  addPanelStyles();
  const { zenk } = ctx;
  let state = initialState(ctx.load("model", ""));
  const select = el("select", { "aria-label": "Model" });
  select.addEventListener("change", () => {
    state = { ...state, chosen: select.value };
    ctx.store("model", select.value);
    zenk.send("settings.model.set", { model: select.value });
  });
  const note = el("p", { className: "muted" });
  const providers = el("p", { className: "muted" });
  // The page copies on the click itself: Zenk does not own the focus then.
  const copy = button("Copy the last answer", async () => {
    const copied = await copyText(state.lastAnswer);
    copy.textContent = copied ? "Copied" : "The browser refused the copy";
    setTimeout(() => { copy.textContent = "Copy the last answer"; }, 2000);
  });
  const gitInit = button("Start a git repository", () => zenk.send("repo.git_init"));
  const update = el("p", { className: "status-line" });
  const apply = button("Apply the update now", () => zenk.send("devtools.update.apply"));
  element.append(el("div", { className: "panel-body agent-panel" },
    el("section", {}, el("h3", { textContent: "Model" }),
       el("div", { className: "actions" }, select, button("Refresh models", () => zenk.send("models.refresh")),
          button("Providers", () => zenk.send("opencode.providers.list"))),
       note, providers),
    el("section", {}, el("h3", { textContent: "Agent" }),
       el("div", { className: "actions" }, copy, gitInit,
          button("Clear the conversation", () => zenk.send("clear")))),
    el("section", {}, el("h3", { textContent: "Settings" }),
       el("div", { className: "actions" },
          button("AI settings", () => zenk.send("settings.open", { pane: "ai" })),
          button("Share settings", () => zenk.send("settings.open", { pane: "lantaro" })),
          button("Open Mail", () => zenk.send("mail.open"))),
       update, apply)));

  for (const type of TYPES) zenk.on(type, (msg) => { state = reduce(state, msg); render(); });
  zenk.onOpen(() => zenk.send("models.refresh"));

  function render() {
    const shown = modelGroups(state).map((g) => g.agent + ":" + g.models.map((m) => m.id).join(",")).join("|");
    if (select.dataset.shown !== shown) {
      select.dataset.shown = shown;
      select.replaceChildren(new Option("Default model", ""), ...modelGroups(state).map((g) => {
        const group = el("optgroup", { label: g.agent || "Other" });
        group.append(...g.models.map((m) => new Option(m.label, m.id)));
        return group;
      }));
    }
    select.value = chosenModel(state);
    note.textContent = modelsNote(state);
    providers.textContent = state.providers && state.providers.length ? "Providers: " + state.providers.join(", ") : "";
    copy.disabled = !state.lastAnswer;
    gitInit.hidden = !state.nonGit;
    update.textContent = updateLine(state.update);
    apply.hidden = !(state.update && state.update.state === "pending");
  }
  render();
}
