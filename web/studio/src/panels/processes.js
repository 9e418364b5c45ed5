// The Processes panel: the site's dev command, Vite, log tail and queue worker, each with
// its state, Start/Stop and its output in a terminal view, and the site's auto-start
// mode. The rules live in processes-model.js; this file draws and sends.
import { AUTOSTART_KINDS, AUTOSTART_MODES, RUNNERS, asking, autostartText, describe, kindSwitch, devRows, initialProcesses, lastLines, reduceProcesses, refused } from "../processes-model.js";
import { terminalTheme } from "../theme.js";
import { outputTerminalKeys } from "../keyboard.js";

const ANSI = { stdout: "", stderr: "\x1b[31m" };

export function mount(element, ctx) {
  const { zenk } = ctx;
  let state = initialProcesses();
  let selected = ctx.load("selected", "dev");
  // What each runner's terminal showed, as text, for the failure's last lines.
  const shown = Object.fromEntries(RUNNERS.map((r) => [r.id, ""]));
  // Runner terminals asked for their replay on this connection.
  let replayed = new Set();

  // After the page's own line about the studio engine, when there is one.
  element.insertAdjacentHTML("beforeend", `
    <div class="processes">
      <div class="runners" role="listbox" aria-label="Processes"></div>
      <div class="runner-detail">
        <div class="head"><strong class="runner-title"></strong><span class="pill state"></span><span class="grow"></span>
          <button type="button" class="start">Start</button><button type="button" class="stop">Stop</button></div>
        <p class="why" hidden></p>
        <pre class="last-lines" hidden></pre>
        <table class="dev-rows" hidden><thead><tr><th>Process</th><th>State</th><th></th></tr></thead><tbody></tbody></table>
        <div class="outputs"></div>
      </div>
    </div>
    <div class="autostart row">
      <label for="autostart-mode">Start the dev servers with the site</label>
      <select id="autostart-mode">${AUTOSTART_MODES.map((m) => `<option value="${m.mode}">${m.label}</option>`).join("")}</select>
      <span class="muted autostart-text"></span>
      ${AUTOSTART_KINDS.map((k) => `<label class="autostart-kind"><input type="checkbox" data-kind="${k.kind}"> ${k.title}</label>`).join("")}
    </div>`);
  const q = (sel) => element.querySelector(sel);
  const list = q(".runners");
  const outputs = q(".outputs");

  // One terminal view per runner, kept for the page's life so output is not lost when
  // another runner is shown.
  const terms = {};
  for (const r of RUNNERS) {
    const box = document.createElement("div");
    box.className = "runner-output";
    box.dataset.runner = r.id;
    box.hidden = true;
    outputs.append(box);
    terms[r.id] = { box, term: null };
  }
  function termOf(id) {
    const t = terms[id];
    if (!t.term && typeof Terminal !== "undefined") {
      t.term = new Terminal({ fontSize: 12, convertEol: true, disableStdin: true, scrollback: 5000, theme: terminalTheme(ctx.dark()) });
      t.term.open(t.box);
      outputTerminalKeys(t.term, RUNNERS.find((x) => x.id === id).title);
      if (t.pending) { t.term.write(t.pending); t.pending = ""; }
    }
    return t.term;
  }
  function write(id, text) {
    shown[id] = (shown[id] + text).slice(-20000);
    const term = termOf(id);
    if (term) term.write(text);
    else terms[id].pending = (terms[id].pending || "") + text;
  }
  function resetOutput(id) {
    shown[id] = "";
    const term = terms[id].term;
    if (term) term.reset();
    terms[id].pending = "";
  }
  function fit(id) {
    const t = terms[id];
    if (!t.term || t.box.hidden) return;
    const rect = t.box.getBoundingClientRect();
    if (rect.width < 50 || rect.height < 40) return;
    t.term.resize(Math.max(20, Math.floor((rect.width - 12) / 7.3)), Math.max(4, Math.floor(rect.height / 15)));
  }
  ctx.onThemeChange((dark) => { for (const t of Object.values(terms)) if (t.term) t.term.options.theme = terminalTheme(dark); });

  const buttons = {};
  for (const r of RUNNERS) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "runner";
    b.setAttribute("role", "option");
    b.dataset.runner = r.id;
    b.innerHTML = `<span class="name"></span><span class="pill"></span>`;
    b.querySelector(".name").textContent = r.title;
    b.addEventListener("click", () => select(r.id));
    b.addEventListener("keydown", (e) => {
      const i = RUNNERS.indexOf(r);
      const next = e.key === "ArrowDown" ? RUNNERS[i + 1] : e.key === "ArrowUp" ? RUNNERS[i - 1] : null;
      if (next) { e.preventDefault(); select(next.id); buttons[next.id].focus(); }
    });
    list.append(b);
    buttons[r.id] = b;
  }

  function select(id) {
    selected = id;
    ctx.store("selected", id);
    render();
    termOf(id);
    fit(id);
  }

  function render() {
    for (const r of RUNNERS) {
      const d = describe(state, r.id);
      const b = buttons[r.id];
      b.setAttribute("aria-selected", String(r.id === selected));
      // One Tab stop for the list; the arrows move along it.
      b.tabIndex = r.id === selected ? 0 : -1;
      b.classList.toggle("active", r.id === selected);
      const pill = b.querySelector(".pill");
      pill.textContent = d.label;
      pill.className = "pill tone-" + d.tone;
      terms[r.id].box.hidden = r.id !== selected;
    }
    const r = RUNNERS.find((x) => x.id === selected) || RUNNERS[0];
    const d = describe(state, r.id);
    q(".runner-title").textContent = r.title;
    q(".state").textContent = d.label;
    q(".state").className = "pill state tone-" + d.tone;
    q(".start").disabled = !d.canStart || !zenk.connected;
    q(".stop").disabled = !d.canStop || !zenk.connected;
    q(".why").hidden = !d.why;
    q(".why").textContent = d.why;
    const lines = d.tone === "bad" ? lastLines(shown[r.id], 6) : [];
    q(".last-lines").hidden = lines.length === 0;
    q(".last-lines").textContent = lines.length ? "Last lines:\n" + lines.join("\n") : "";
    const rows = r.id === "dev" ? devRows(state) : [];
    q(".dev-rows").hidden = rows.length === 0;
    const body = q(".dev-rows tbody");
    body.replaceChildren();
    for (const row of rows) {
      const tr = document.createElement("tr");
      for (const text of [row.label, row.state, row.detail || row.command]) {
        const td = document.createElement("td");
        td.textContent = text;
        tr.append(td);
      }
      body.append(tr);
    }
    const a = state.autostart;
    q("#autostart-mode").disabled = !a || !zenk.connected;
    if (a) q("#autostart-mode").value = a.mode;
    q(".autostart-text").textContent = autostartText(a);
    for (const k of AUTOSTART_KINDS) {
      const box = q('.autostart-kind input[data-kind="' + k.kind + '"]');
      const sw = kindSwitch(a, k.kind);
      box.checked = sw.checked;
      box.disabled = sw.disabled || !zenk.connected;
      box.parentElement.title = sw.title;
    }
  }

  const timers = {};
  function request(id, what) {
    const r = RUNNERS.find((x) => x.id === id);
    if (!zenk.send(what === "start" ? r.start : r.stop)) return;
    state = asking(state, id, what);
    if (what === "start") {
      resetOutput(id);
      replayed.add(r.terminal);
    }
    clearTimeout(timers[id]);
    // The application answers a start or stop with the runner's status; one it refused
    // quietly leaves the request open, which must not stay "Starting…" for ever.
    timers[id] = setTimeout(() => {
      if (state.asked[id] !== what) return;
      const asked = { ...state.asked };
      delete asked[id];
      state = { ...state, asked };
      ctx.error("runner:" + id, "Zenk did not " + what + " the " + r.title.toLowerCase() + ".");
      render();
    }, 15000);
    render();
  }
  q(".start").addEventListener("click", () => request(selected, "start"));
  q(".stop").addEventListener("click", () => request(selected, "stop"));
  q("#autostart-mode").addEventListener("change", (e) => zenk.send("autostart.set", { mode: e.target.value }));
  // The switch shows the site's state again at once: the application's "autostart.status"
  // moves it when the site's mode changed, and a switch that changed nothing stays put.
  for (const k of AUTOSTART_KINDS) {
    q('.autostart-kind input[data-kind="' + k.kind + '"]').addEventListener("change", (e) => {
      zenk.send(k.type, { enabled: e.target.checked });
      render();
    });
  }

  // A running runner's terminal is asked for what it wrote so far, once per connection.
  function replayIfRunning() {
    for (const r of RUNNERS) {
      if (!r.terminal || replayed.has(r.terminal)) continue;
      const running = r.id === "vite" ? state.vite && state.vite.state === "running_owned" : state[r.id] && state[r.id].running;
      if (!running) continue;
      replayed.add(r.terminal);
      resetOutput(r.id);
      zenk.send("term.spawn", { terminalId: r.terminal });
    }
  }

  for (const type of ["dev.status", "vite.status", "dunfy.status", "queue.status", "autostart.status", "term.exited"]) {
    zenk.on(type, (msg) => {
      const before = state;
      state = reduceProcesses(state, msg);
      for (const r of RUNNERS) {
        // A refusal stays on screen until dismissed or the runner runs.
        if (refused(before, state, r.id)) ctx.error("runner:" + r.id, "Zenk did not start the " + r.title.toLowerCase() + (describe(state, r.id).why ? ": " + describe(state, r.id).why : "."));
        else if (describe(state, r.id).tone === "ok") ctx.resolve("runner:" + r.id);
      }
      if (msg.type === "term.exited") {
        const r = RUNNERS.find((x) => x.terminal && x.terminal === msg.terminalId);
        if (r) write(r.id, "\r\n\x1b[2m[exited with code " + msg.exitCode + "]\x1b[0m\r\n");
      }
      replayIfRunning();
      render();
    });
  }
  zenk.on("term.data", (msg) => {
    const r = RUNNERS.find((x) => x.terminal && x.terminal === msg.terminalId);
    if (r) write(r.id, String(msg.data ?? ""));
  });
  // The dev command's output comes per process: each line is tagged with its label.
  const devLine = (label, stream, value) => {
    const text = String(value ?? "");
    const colour = ANSI[stream] || "";
    write("dev", "\x1b[36m[" + label + "]\x1b[0m " + colour + text + (colour ? "\x1b[0m" : "") + (text.endsWith("\n") ? "" : "\n"));
  };
  zenk.on("dev.output", (msg) => devLine(msg.label, msg.stream, msg.text));
  zenk.on("dev.replay", (msg) => {
    for (const line of Array.isArray(msg.lines) ? msg.lines : []) devLine(msg.label, line && line.stream, line && line.text);
  });
  zenk.onOpen(() => {
    // The application sends every runner's state and the dev command's output to a page
    // that attaches; what this page showed before is replaced by that.
    replayed = new Set();
    resetOutput("dev");
    zenk.send("dev.status.request");
    zenk.send("vite.status.request");
    render();
  });
  zenk.onClose(render);
  window.addEventListener("resize", () => fit(selected));
  render();
  return { shown: () => { termOf(selected); fit(selected); } };
}
