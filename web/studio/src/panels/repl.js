// The REPL panel: PHP snippets run in the site's context by the application's Yerrow
// runner ("yerrow.run" {code}, "yerrow.stop", "yerrow.status.request"), answered with
// "yerrow.status" {running} and "yerrow.result" {success, data | error, partial}. The
// runs are kept in the browser per site, so the history survives a reload.
import { EditorView, minimalSetup } from "codemirror";
import { Compartment, EditorState } from "@codemirror/state";
import { keymap } from "@codemirror/view";
import { php } from "@codemirror/lang-php";
import { oneDark } from "@codemirror/theme-one-dark";
import { applyResult, historyStep, settleStale, startRun } from "../repl-model.js";

export function mount(element, ctx) {
  const { zenk } = ctx;
  element.innerHTML = `
    <ol class="repl-runs" aria-live="polite"></ol>
    <div class="repl-input">
      <div class="repl-code" aria-label="PHP snippet"></div>
      <div class="row">
        <span class="muted repl-state"></span><span class="grow"></span>
        <button type="button" class="repl-clear">Clear history</button>
        <button type="button" class="repl-stop" disabled>Stop</button>
        <button type="button" class="repl-run" title="Run (Ctrl+Enter)">Run</button>
      </div>
    </div>`;
  const q = (sel) => element.querySelector(sel);
  let runs = ctx.load("runs", []);
  let running = false;
  let cursor = null;   // position in the history while stepping through it
  const theme = new Compartment();

  const run = () => {
    const code = input.state.doc.toString();
    if (!code.trim()) return true;
    if (!zenk.send("yerrow.run", { code })) return true;
    runs = startRun(runs, code, Date.now());
    cursor = null;
    input.dispatch({ changes: { from: 0, to: input.state.doc.length, insert: "" } });
    save();
    render();
    return true;
  };
  const step = (dir) => () => {
    const next = historyStep(runs, cursor, dir);
    if (next === null) return false;
    cursor = next.index;
    input.dispatch({ changes: { from: 0, to: input.state.doc.length, insert: next.code } });
    return true;
  };
  const input = new EditorView({
    parent: q(".repl-code"),
    state: EditorState.create({
      doc: ctx.load("draft", ""),
      extensions: [
        keymap.of([{ key: "Mod-Enter", run }, { key: "Mod-ArrowUp", run: step(-1) }, { key: "Mod-ArrowDown", run: step(1) }]),
        minimalSetup,
        php({ plain: true }),
        theme.of(ctx.dark() ? oneDark : []),
        EditorView.updateListener.of((u) => { if (u.docChanged) ctx.store("draft", u.state.doc.toString()); }),
        EditorView.contentAttributes.of({ "aria-label": "PHP snippet, Ctrl+Enter runs it" }),
      ],
    }),
  });
  ctx.onThemeChange((dark) => input.dispatch({ effects: theme.reconfigure(dark ? oneDark : []) }));

  function save() { ctx.store("runs", runs); }

  function render() {
    const list = q(".repl-runs");
    list.replaceChildren();
    if (runs.length === 0) {
      const li = document.createElement("li");
      li.className = "muted";
      li.textContent = "Run PHP in this site: its classes are loaded. What a snippet prints and returns shows here.";
      list.append(li);
    }
    for (const r of runs) {
      const li = document.createElement("li");
      li.className = "repl-run-entry" + (r.state === "error" ? " failed" : "");
      const code = document.createElement("pre");
      code.className = "code";
      code.textContent = r.code;
      code.title = "Put into the input";
      code.tabIndex = 0;
      const reuse = () => { input.dispatch({ changes: { from: 0, to: input.state.doc.length, insert: r.code } }); input.focus(); };
      code.addEventListener("click", reuse);
      code.addEventListener("keydown", (e) => { if (e.key === "Enter") reuse(); });
      li.append(code);
      const add = (cls, text) => {
        if (!text) return;
        const pre = document.createElement("pre");
        pre.className = cls;
        pre.textContent = text;
        li.append(pre);
      };
      if (r.state === "running") add("muted", "Running…");
      add("output", r.output);
      add("result", r.result ? "⇒ " + r.result : "");
      add("error", r.error);
      if (r.php) add("muted meta", "PHP " + r.php);
      list.append(li);
    }
    list.scrollTop = list.scrollHeight;
    q(".repl-state").textContent = running ? "A snippet is running" : zenk.connected ? "" : "Not connected";
    q(".repl-stop").disabled = !running;
    q(".repl-run").disabled = !zenk.connected;
  }

  q(".repl-run").addEventListener("click", () => { run(); input.focus(); });
  q(".repl-stop").addEventListener("click", () => zenk.send("yerrow.stop"));
  q(".repl-clear").addEventListener("click", () => { runs = []; save(); render(); });
  zenk.on("yerrow.status", (msg) => {
    running = msg.running === true;
    // The result of a run comes before the status that says it ended.
    if (!running) { runs = settleStale(runs); save(); }
    render();
  });
  zenk.on("yerrow.result", (msg) => { runs = applyResult(runs, msg, Date.now()); save(); render(); });
  zenk.onOpen(() => { zenk.send("yerrow.status.request"); render(); });
  zenk.onClose(render);
  render();
  return { shown: () => { render(); input.focus(); } };
}
