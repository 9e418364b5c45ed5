// The dumps panel: this site's dumps feed live ("dumps.subscribe" on every connection,
// so a reload gets the snapshot again), pause (unsubscribe), clear, keep payloads across
// requests (preserve) and the application's Dumps window. A payload's file:line opens the
// editor at that line, as a search result does.
import { addPanelStyles } from "./style.js";
import { button, el } from "./dom.js";
import { entries, initialState, reduce, statusLine } from "./dumps-model.js";

export function mount(element, ctx) {
  addPanelStyles();
  const { zenk } = ctx;
  let state = initialState(ctx.load("subscribed", true) !== false);
  const line = el("span", { className: "muted status-line" });
  const pause = button("", () => setSubscribed(!state.subscribed));
  const preserve = el("input", { type: "checkbox", "aria-label": "Keep payloads across requests" });
  preserve.addEventListener("change", () => zenk.send("dumps.preserve.set", { value: preserve.checked }));
  const list = el("ol", { className: "dumps-list", "aria-live": "polite" });
  element.append(el("div", { className: "panel-body dumps-panel" },
    el("div", { className: "head" }, line, el("span", { className: "grow" }), pause,
       button("Clear", () => zenk.send("dumps.clear")),
       el("label", {}, preserve, " Preserve"),
       button("Open Dumps window", () => zenk.send("dumps.open"))),
    list));

  function setSubscribed(on) {
    state = { ...state, subscribed: on };
    ctx.store("subscribed", on);
    if (on) zenk.send("dumps.subscribe");
    else zenk.send("dumps.unsubscribe");
    render();
  }

  for (const type of ["dumps.snapshot", "dumps.payload", "dumps.cleared", "dumps.status", "dumps.activity"]) {
    zenk.on(type, (msg) => {
      if (!state.subscribed && (type === "dumps.payload" || type === "dumps.snapshot")) return;
      state = reduce(state, msg);
      render();
    });
  }
  // Paused, the page still shows the settings; subscribed, "dumps.status" comes with the snapshot.
  zenk.onOpen(() => (state.subscribed ? zenk.send("dumps.subscribe") : zenk.send("dumps.status.request")));

  function render() {
    line.textContent = statusLine(state);
    pause.textContent = state.subscribed ? "Pause" : "Resume";
    pause.setAttribute("aria-pressed", String(!state.subscribed));
    if (state.status) preserve.checked = state.status.preserve;
    // A payload's place that had focus keeps it when the list is drawn again.
    const focused = list.contains(document.activeElement) ? document.activeElement.closest("li").dataset.id : null;
    list.replaceChildren(...entries(state).map((e) => el("li", { className: "dump " + e.kind, dataset: { id: e.id } },
      el("span", { className: "pill", textContent: e.kind }),
      el("code", { className: "title", textContent: e.title }),
      e.detail ? el("span", { className: "muted", textContent: e.detail }) : null,
      where(e))));
    if (focused) {
      const again = [...list.children].find((li) => li.dataset.id === focused);
      if (again && again.querySelector(".where.link")) again.querySelector(".where.link").focus();
    }
  }
  function where(e) {
    if (!e.place) return null;
    if (e.place.path === null) return el("span", { className: "muted where", textContent: e.where, title: "Outside this site's folder" });
    const { path, line } = e.place;
    return button(e.where, () => ctx.openFile(path, line || undefined), {
      className: "where link", title: "Open " + path + (line ? " at line " + line : "") + " in the editor" });
  }
  render();
}
