// The workspaces panel: the site's workspaces with their branch and state, creating one
// (optionally with a prompt its agent starts on, and the agent opened there), deleting
// one, and on a workspace's own page merging it into the main site and pulling the main
// branch into it, each with its progress and errors.
import { addPanelStyles } from "./style.js";
import { button, el } from "./dom.js";
import { createLine, createMessage, deleting, initialState, progressLine, reduce, rows } from "./workspaces-model.js";

const TYPES = ["workspace.list", "workspace.creating", "workspace.created", "workspace.create_error", "workspace.deleted", "error",
               "workspace.merge.started", "workspace.merge.stopped", "workspace.merge.completed", "workspace.merge.finished", "workspace.merge.error",
               "workspace.pull_base.started", "workspace.pull_base.stopped", "workspace.pull_base.completed", "workspace.pull_base.finished",
               "workspace.pull_base.error"];

export function mount(element, ctx) {
  addPanelStyles();
  const { zenk } = ctx;
  let state = initialState();
  const prompt = el("textarea", { rows: 2, placeholder: "What should the agent do in the new workspace? (optional)", "aria-label": "Workspace prompt" });
  const agent = el("select", { "aria-label": "Agent" }, new Option("Claude Code", "claude"), new Option("Codex", "codex"), new Option("OpenCode", "opencode"));
  const database = el("input", { type: "text", placeholder: "database (default)", "aria-label": "Workspace database" });
  const enter = el("input", { type: "checkbox", "aria-label": "Open the agent in the workspace" });
  const create = button("Create workspace", () => {
    zenk.send("workspace.create", createMessage({ prompt: prompt.value, agent: agent.value, database: database.value.trim(), enterAgent: enter.checked }));
    state = { ...state, creating: "clone", createError: "", created: null };
    render();
  });
  const createStatus = el("p", { className: "muted status-line", "aria-live": "polite" });
  const list = el("ul", { className: "workspace-list" });
  const own = el("div", { className: "actions" });
  const ownStatus = el("p", { className: "status-line", "aria-live": "polite" });
  const error = el("p", { className: "error", "aria-live": "assertive" });
  element.append(el("div", { className: "panel-body workspaces-panel" },
    el("section", {}, el("h3", { textContent: "New workspace" }), prompt,
       el("div", { className: "actions" }, agent, database, el("label", {}, enter, " open the agent there"), create), createStatus),
    el("section", {}, el("h3", { textContent: "Workspaces" }), list, error),
    el("section", { className: "own" }, own, ownStatus)));

  for (const type of TYPES) zenk.on(type, (msg) => { state = reduce(state, msg); render(); });
  zenk.onOpen(() => zenk.send("workspace.list"));

  function render() {
    createStatus.textContent = createLine(state);
    createStatus.className = "status-line " + (state.createError ? "error" : "muted");
    create.disabled = !!state.creating;
    const r = rows(state);
    list.replaceChildren(...(r.length ? r.map((w) => el("li", { dataset: { host: w.host } },
      el("a", { href: w.url ? w.url.replace(/\/$/, "") + "/zenk-studio/?from=workspaces" : "#", textContent: w.host }),
      el("span", { className: "muted", textContent: " " + w.branch + " · " + w.state + (w.current ? " · this page" : "") }),
      button("Delete", () => {
        if (!confirm("Delete the workspace " + w.host + " and its folder? Its branch " + w.branch + " stays in the repository.")) return;
        state = deleting(state, w.host);
        zenk.send("workspace.delete", { host: w.host });
        render();
      }, { disabled: w.deleting, "aria-label": "Delete " + w.host })))
      : [el("li", { className: "muted", textContent: state.loaded ? "No workspaces yet." : "Loading…" })]));
    error.textContent = state.error;
    // Merge and base pull act on the workspace this page belongs to.
    own.replaceChildren(...(state.currentHost
      ? [button("Merge into " + (state.parentSite || "main"), () => zenk.send("workspace.merge", {})),
         button("Update from " + (state.parentBranch || "main"), () => zenk.send("workspace.pull_base", {}))]
      : []));
    ownStatus.textContent = [progressLine(state, "merge"), progressLine(state, "pull")].filter(Boolean).join(" · ");
    ownStatus.className = "status-line" + ((state.merge && state.merge.phase === "error") || (state.pull && state.pull.phase === "error") ? " error" : "");
  }
  render();
}
