// The studio page's entry: the chat, the file list, the changes, a terminal and the
// preview, and the panels, each in a module of its own under panels/.
//
// How a panel is written: a module exporting `mount(element, ctx)`, listed in PANELS
// below. mount draws into element (the panel's tab, empty) and may return
// { shown() } (called each time its tab is shown) and any calls other panels use
// (the editor's open(path, line, column)). ctx gives:
//   ctx.zenk                 the page's protocol (protocol.js): send(type, payload),
//                            on(type, handler), onOpen(handler) to ask for state again
//                            after every connection (a reload replays it that way), site
//   ctx.openFile(path, line, column)   shows the editor with the file at that place
//   ctx.showPanel(name)      brings a panel's tab to the front
//   ctx.notice(text)         a short notice at the bottom of the page
//   ctx.error(key, text), ctx.resolve(key)   an error that stays on screen until it is
//                            dismissed or resolved (resolve with the same key)
//   ctx.engine(), ctx.onEngine(fn)   the studio engine's state ({status, message}) and
//                            its changes; a panel listed with `needs` gets a line saying
//                            so while the engine does not run
//   ctx.dark(), ctx.onThemeChange(fn)  the desktop's light/dark preference
//   ctx.load(key, fallback), ctx.store(key, value)  the panel's own small state in
//                            the browser's storage, per site (history, choices)
// The page itself keeps no panel's state: what the application knows it replays.
import { BUNDLE_VERSION, analyticsMessage, engineLine, engineNeeded, hostToolResponse, initialState, parseUnifiedDiff, promptMessage, reduce } from "./studio-model.js";
import { openProtocol, resolveError, setStatus, showError, showNotice } from "./protocol.js";
import { dictatedPrompt, dictationButton, initialDictation, reduceDictation, startDictation } from "./dictation-model.js";
import * as editorPanel from "./panels/editor.js";
import * as processesPanel from "./panels/processes.js";
import * as replPanel from "./panels/repl.js";
import * as searchPanel from "./panels/search.js";
import * as sitePanel from "./panels/site.js";
import * as dumpsPanel from "./panels/dumps.js";
import * as workspacesPanel from "./panels/workspaces.js";
import * as agentPanel from "./panels/agent.js";
import { TERMINAL_EXIT_HINT, fillListbox, markSelectedTab, terminalFocusExit, wireTablist, wrapPageFocus } from "./keyboard.js";
import { terminalTheme } from "./theme.js";

// The panels in tab order. A panel without a module is one this page does not have
// yet; its tab says so. needs: what of the panel works through the studio engine.
const PANELS = [
  { name: "editor", title: "Editor", module: editorPanel, needs: "Opening and saving files" },
  { name: "processes", title: "Processes", module: processesPanel, needs: "Running the dev command, Vite, the log tail and the queue worker" },
  { name: "repl", title: "REPL", module: replPanel },
  { name: "search", title: "Search", module: searchPanel },
  { name: "site", title: "Site", module: sitePanel },
  { name: "dumps", title: "Dumps", module: dumpsPanel },
  { name: "workspaces", title: "Workspaces", module: workspacesPanel, needs: "Creating and deleting workspaces" },
  { name: "agent", title: "Agent", module: agentPanel, needs: "Listing the models" },
];
const engineWatchers = [];

const $ = (id) => document.getElementById(id);
let state = initialState();
let dictation = initialDictation();
// Whether this page load reported itself opened.
let opened = false;
// The answers typed to agents' tool calls, by call id.
const hostAnswers = new Map();
let term = null;
const terminalId = "studio";
const mounted = new Map();

const zenk = openProtocol({
  tokenPath: "/zenk-studio/token",
  hello: () => ({ type: "session.hello", bundleVersion: BUNDLE_VERSION, sessionRuns: true, studio: true }),
});
const send = (msg) => zenk.send(msg.type, msg);

function onMessage(msg) {
  switch (msg.type) {
    case "term.data":
      if (term && (msg.terminalId === undefined || msg.terminalId === terminalId)) term.write(String(msg.data || ""));
      return;
    case "term.exited":
      if (term && msg.terminalId === terminalId) {
        term.write("\r\n[exited " + msg.exitCode + "]\r\n");
        shellState(false, "The shell ended (exit code " + msg.exitCode + ").");
      }
      return;
    case "preview.request": {
      const frame = $("preview");
      if (frame.src === "about:blank") frame.src = "/";
      else frame.contentWindow.location.reload();
      send({ type: "preview.response", requestId: msg.requestId, success: true });
      return;
    }
    case "host.unsupported":
      return;
  }
  if (String(msg.type).startsWith("dictation.")) return onDictation(msg);
  const before = state;
  state = reduce(state, msg);
  // Connected means the application has set up the session, not only that the socket opened.
  if (state.ready && !before.ready) setStatus("Connected");
  if (state.ready && !opened) {
    opened = true;
    send(analyticsMessage("studio_opened", { entry: "page" }));
  }
  if (msg.type === "session.ready") onDictation(msg);
  if (msg.type === "session.ready" && !state.currentSessionId && state.sessions.length === 0) send({ type: "files.refresh" });
  if (state.notice && state.notice !== before.notice) showNotice(state.notice);
  if (state.alert && state.alert !== before.alert) showError("application", state.alert);
  if (state.engine !== before.engine) engineChanged(before.engine);
  render();
}

// The studio engine's state in the header, beside each part of the page that needs it,
// and in the terminal, whose shell runs in the engine.
function engineChanged(before) {
  const e = state.engine;
  $("engine").hidden = !engineLine(e);
  $("engine").textContent = engineLine(e);
  $("engine").className = "engine tone-" + (e.status === "open" ? "ok" : e.status === "error" || e.status === "disconnected" ? "bad" : "warn");
  $("chat-engine").textContent = engineNeeded(e, "The agent's chat");
  $("chat-engine").hidden = !$("chat-engine").textContent;
  $("changes-engine").textContent = engineNeeded(e, "Showing and committing changes");
  $("changes-engine").hidden = !$("changes-engine").textContent;
  if (term && engineNeeded(e, "The terminal")) shellState(false, engineNeeded(e, "The terminal"));
  else if (term && e.status === "open" && before.status !== "open" && before.status !== "unknown") shellState(false, "The studio engine runs again: start a new shell.");
  for (const fn of engineWatchers) fn(e);
}

// ---------------------------------------------------------------------------
// Dictation into the prompt

function onDictation(msg) {
  const before = dictation;
  dictation = reduceDictation(dictation, msg);
  if (msg.type === "session.ready" && dictation.supported && !before.supported) send({ type: "dictation.devices.list" });
  if (msg.type === "dictation.transcript" && before.id !== null) $("prompt").value = dictatedPrompt(dictation);
  if (dictation.error && dictation.error !== before.error) showError("dictation", "Dictation: " + dictation.error);
  renderDictation();
}

function renderDictation() {
  const d = dictation;
  const button = $("dictate");
  button.hidden = !d.supported;
  button.textContent = dictationButton(d).label;
  button.setAttribute("aria-pressed", String(d.id !== null));
  const devices = $("dictation-device");
  devices.hidden = !d.supported || d.devices.length === 0;
  devices.disabled = d.id !== null;
  devices.replaceChildren(new Option("Default microphone", ""), ...d.devices.map((x) => new Option(x.name, x.id)));
  devices.value = d.selectedId || "";
  $("dictation-state").textContent = d.state === "recording" ? "Listening…" : d.state === "preparing" ? "Preparing the microphone…" : d.error ? "Dictation failed" : "";
}

function dictate() {
  const action = dictationButton(dictation).action;
  if (action === "start") {
    const { state: next, message } = startDictation(dictation, $("prompt").value, "dictation-" + Date.now());
    if (send(message)) dictation = next;
  } else if (action === "stop") {
    send({ type: "dictation.stop", dictationId: dictation.id });
  } else {
    // A cancelled dictation leaves the prompt as it was before it.
    send({ type: "dictation.cancel", dictationId: dictation.id });
    $("prompt").value = dictation.base;
    dictation = { ...dictation, text: "" };
  }
  renderDictation();
}

function li(text, cls) {
  const el = document.createElement("li");
  if (cls) el.className = cls;
  el.textContent = text;
  return el;
}

function renderMessages() {
  const list = $("messages");
  list.replaceChildren();
  for (const it of state.items) {
    if (it.kind === "tool") {
      const el = li("⚙ " + it.name + " " + JSON.stringify(it.args), "tool");
      if (it.result) el.title = it.result;
      list.append(el);
    } else if (it.kind === "plan") {
      const el = li("Plan:\n" + it.text, "plan");
      if (!it.answered) {
        for (const [label, approved] of [["Approve", true], ["Decline", false]]) {
          const b = document.createElement("button");
          b.type = "button";
          b.textContent = label;
          b.addEventListener("click", () => send({ type: "plan.respond", approvalId: it.approvalId, approved }));
          el.append(document.createElement("br"), b);
        }
      }
      list.append(el);
    } else if (it.kind === "question") {
      const el = li(it.text, "plan");
      if (!it.answered) {
        for (const label of it.options) {
          const b = document.createElement("button");
          b.type = "button";
          b.textContent = label;
          b.addEventListener("click", () => {
            send({ type: "ask_user.answer", questionId: it.questionId, answer: label });
            state = { ...state, items: state.items.map((x) => (x === it ? { ...x, answered: true } : x)) };
            render();
          });
          el.append(document.createElement("br"), b);
        }
      }
      list.append(el);
    } else if (it.kind === "hostcall") {
      list.append(hostCallItem(it));
    } else {
      list.append(li(it.text, it.kind));
    }
  }
  list.scrollTop = list.scrollHeight;
}

// An agent's call of a tool no part of the application answers: the call's arguments,
// and a reply the person writes, or Decline.
function hostCallItem(it) {
  const el = li("The agent calls the tool " + it.name + (it.args === null ? "" : " with " + JSON.stringify(it.args)), "plan");
  if (it.answered) return el;
  const answer = document.createElement("textarea");
  answer.rows = 2;
  answer.placeholder = "Your answer for the agent";
  answer.setAttribute("aria-label", "Answer to the tool " + it.name);
  // The chat is drawn anew with every message: what was typed so far stays.
  answer.value = hostAnswers.get(it.callId) || "";
  answer.addEventListener("input", () => hostAnswers.set(it.callId, answer.value));
  const respond = (text) => {
    if (!send(hostToolResponse(it, text))) return;
    state = { ...state, items: state.items.map((x) => (x === it ? { ...x, answered: true } : x)) };
    render();
  };
  const reply = document.createElement("button");
  reply.type = "button";
  reply.textContent = "Send answer";
  reply.addEventListener("click", () => respond(answer.value));
  const decline = document.createElement("button");
  decline.type = "button";
  decline.textContent = "Decline";
  decline.addEventListener("click", () => respond(null));
  el.append(document.createElement("br"), answer, document.createElement("br"), reply, decline);
  return el;
}

// The chats as a listbox: Enter opens a chat, Delete deletes it (after asking).
function renderSessions() {
  const name = (s) => s.name || "Chat";
  const remove = (s) => {
    if (confirm("Delete the chat \"" + name(s) + "\" and its history?")) send({ type: "session.delete", sessionId: s.id });
  };
  fillListbox($("sessions"), state.sessions.map((s) => ({
    key: s.id,
    label: name(s),
    selected: s.id === state.currentSessionId,
    build(el) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "delete";
      button.textContent = "×";
      button.title = "Delete this chat (Delete)";
      button.setAttribute("aria-label", "Delete the chat " + name(s));
      // The row's Delete key does this from the keyboard; the list keeps one Tab stop.
      button.tabIndex = -1;
      // The chat leaves the list when the application reports it deleted, not before.
      button.addEventListener("click", (e) => {
        e.stopPropagation();
        remove(s);
      });
      el.prepend(button);
    },
  })), {
    label: "Chats",
    open: (row) => { if (row.key !== state.currentSessionId) send({ type: "session.switch", sessionId: row.key }); },
    remove: (row) => remove(state.sessions.find((s) => s.id === row.key) || { id: row.key }),
  });
}

// The site's files as a listbox: Enter opens the file in the editor.
function renderFiles() {
  const filter = $("file-filter").value.toLowerCase();
  const files = state.files.filter((p) => !filter || p.toLowerCase().includes(filter)).slice(0, 2000);
  fillListbox($("files"), files.map((f) => ({ key: f, label: f })), { label: "Files", open: (row) => openFile(row.key) });
}

function renderChanges() {
  const { stats, diff } = state.changes;
  const count = state.changes.files.length;
  $("stats").textContent = count ? count + " changed · +" + (stats.additions ?? 0) + " −" + (stats.deletions ?? 0) : "No changes";
  const box = $("diff");
  box.replaceChildren();
  for (const file of parseUnifiedDiff(diff)) {
    const h = document.createElement("h4");
    const name = document.createElement("span");
    name.textContent = file.path;
    const discard = document.createElement("button");
    discard.type = "button";
    discard.textContent = "Discard";
    discard.addEventListener("click", () => {
      if (confirm("Discard the changes to " + file.path + "?")) send({ type: "repo.discard", paths: [file.path] });
    });
    h.append(name, discard);
    const pre = document.createElement("pre");
    for (const line of file.lines) {
      const div = document.createElement("div");
      div.className = line.kind;
      div.textContent = line.text || " ";
      pre.append(div);
    }
    box.append(h, pre);
  }
  $("commit").disabled = !state.ready || state.isNonGit || count === 0 || state.committing;
  $("discard").disabled = !state.ready || state.isNonGit || count === 0;
  $("accept").disabled = $("decline").disabled = !state.ready;
}

function render() {
  $("branch").hidden = !state.branch;
  $("branch").textContent = state.branch;
  $("stop").hidden = !state.busy;
  renderMessages();
  renderSessions();
  renderFiles();
  renderChanges();
}

function selectTab(name) {
  sessionStorage.setItem("zenk-studio:tab", name);
  markSelectedTab(document.querySelector(".tabs"), name);
  for (const t of document.querySelectorAll(".tab")) t.hidden = t.id !== "tab-" + name;
  if (name === "terminal") openTerminal();
  if (name === "preview" && $("preview").src === "about:blank") $("preview").src = "/";
  const panel = mounted.get(name);
  if (panel && panel.shown) panel.shown();
}

function terminalSize() {
  const box = $("terminal").getBoundingClientRect();
  return { cols: Math.max(20, Math.floor(box.width / 8.4)), rows: Math.max(5, Math.floor(box.height / 17)) };
}

// Whether the page's shell runs, as the buttons and the line above the terminal show it.
function shellState(running, text) {
  $("term-kill").disabled = !running;
  $("term-new").hidden = running;
  $("term-state").textContent = text;
}

function spawnTerminal() {
  const { cols, rows } = terminalSize();
  term.resize(cols, rows);
  // Without the engine no shell comes: the line says so instead of a blank terminal.
  const why = engineNeeded(state.engine, "The terminal");
  if (why) return shellState(false, why);
  if (send({ type: "term.spawn", terminalId, cols, rows })) shellState(true, "");
}

function openTerminal() {
  if (term || typeof Terminal === "undefined") return;
  term = new Terminal({ fontSize: 13, convertEol: false, cursorBlink: true, theme: terminalTheme(darkQuery.matches) });
  term.open($("terminal"));
  term.onData((data) => send({ type: "term.write", terminalId, data }));
  terminalFocusExit(term, $("terminal"), () => send({ type: "term.write", terminalId, data: "\x1b" }));
  darkQuery.addEventListener("change", () => { term.options.theme = terminalTheme(darkQuery.matches); });
  spawnTerminal();
  window.addEventListener("resize", () => {
    const { cols, rows } = terminalSize();
    term.resize(cols, rows);
    send({ type: "term.resize", terminalId, cols, rows });
  });
}

$("prompt-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const value = $("prompt").value.trim();
  if (!value) return;
  const msg = promptMessage(state, value, { agent: $("agent").value, planMode: $("plan").checked, url: location.origin + "/" });
  if (send(msg)) $("prompt").value = "";
});
$("prompt").addEventListener("keydown", (e) => {
  if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) $("prompt-form").requestSubmit();
});
$("stop").addEventListener("click", () => send({ type: "stop", sessionId: state.currentSessionId || undefined }));
$("new-chat").addEventListener("click", () => send({ type: "session.new", requestId: "new-" + Date.now() }));
$("refresh-files").addEventListener("click", () => send({ type: "files.refresh" }));
// The application answers these in the chat (today: that it does not do them yet).
$("accept").addEventListener("click", () => send({ type: "accept" }));
$("decline").addEventListener("click", () => send({ type: "decline" }));
$("refresh-changes").addEventListener("click", () => send({ type: "changes.refresh" }));
$("file-filter").addEventListener("input", renderFiles);
$("dictate").addEventListener("click", dictate);
$("dictation-device").addEventListener("change", (e) => send({ type: "dictation.device.set", deviceId: e.target.value || null }));
$("term-kill").addEventListener("click", () => {
  if (confirm("End the terminal's shell? What runs in it ends with it.")) send({ type: "term.kill", terminalId });
});
$("term-new").addEventListener("click", () => { if (term) spawnTerminal(); });
$("commit").addEventListener("click", () => {
  if (send({ type: "repo.commit", action: "commit", prompt: "Commit the current changes with a clear message.", sessionId: state.currentSessionId || undefined })) send(analyticsMessage("studio_commit", { route: "page", action: "commit" }));
});
$("discard").addEventListener("click", () => {
  if (confirm("Discard every uncommitted change in this site?")) send({ type: "repo.discard" });
});
// A tab a person opens is a usage event; one brought up by the page (a reload, a file
// opened from search) is not.
function openTab(name) {
  selectTab(name);
  if (zenk.connected) send(analyticsMessage("studio_tab_opened", { tab: name }));
}
for (const b of document.querySelectorAll(".tabs button")) b.addEventListener("click", () => openTab(b.dataset.tab));
$("term-hint").textContent = TERMINAL_EXIT_HINT;
// A closed page lets go of its terminal; the application ends it once no page of the
// site is left.
window.addEventListener("pagehide", () => {
  if (term && zenk.connected) send({ type: "term.detach", terminalId });
});

// ---------------------------------------------------------------------------
// The panels

const darkQuery = matchMedia("(prefers-color-scheme: dark)");
const storageKey = (panel, key) => "zenk-studio:" + zenk.site + ":" + panel + ":" + key;

function openFile(path, line, column) {
  const editor = mounted.get("editor");
  selectTab("editor");
  if (editor && editor.open) editor.open(path, line, column);
}

function panelContext(name) {
  return {
    zenk,
    openFile,
    showPanel: selectTab,
    notice: showNotice,
    error: showError,
    resolve: resolveError,
    engine: () => state.engine,
    onEngine(fn) { engineWatchers.push(fn); },
    dark: () => darkQuery.matches,
    onThemeChange(fn) { darkQuery.addEventListener("change", () => fn(darkQuery.matches)); },
    load(key, fallback) {
      try {
        const raw = localStorage.getItem(storageKey(name, key));
        return raw === null ? fallback : JSON.parse(raw);
      } catch {
        return fallback;
      }
    },
    store(key, value) {
      try { localStorage.setItem(storageKey(name, key), JSON.stringify(value)); } catch { /* storage full or off */ }
    },
  };
}

function mountPanels() {
  const nav = document.querySelector(".tabs");
  const work = document.querySelector(".work");
  for (const panel of PANELS) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.tab = panel.name;
    button.textContent = panel.title;
    button.addEventListener("click", () => openTab(panel.name));
    nav.append(button);
    const box = document.createElement("div");
    box.id = "tab-" + panel.name;
    box.className = "tab panel-" + panel.name;
    box.hidden = true;
    work.append(box);
    if (panel.needs) {
      const note = document.createElement("p");
      note.className = "engine-note";
      note.setAttribute("role", "status");
      note.hidden = true;
      box.append(note);
      engineWatchers.push((e) => {
        note.textContent = engineNeeded(e, panel.needs);
        note.hidden = !note.textContent;
      });
    }
    if (!panel.module) {
      const p = document.createElement("p");
      p.className = "muted unbuilt";
      p.textContent = "The " + panel.title + " panel is not built in this version of the studio page.";
      box.append(p);
      continue;
    }
    try {
      mounted.set(panel.name, panel.module.mount(box, panelContext(panel.name)) || {});
    } catch (e) {
      console.error("studio: the " + panel.name + " panel failed to start", e);
      box.textContent = "The " + panel.title + " panel failed to start: " + e.message;
    }
  }
}

// The tab shown last comes back after a reload, and #name in the address opens one.
function restoreTab() {
  const wanted = location.hash.slice(1) || sessionStorage.getItem("zenk-studio:tab") || "changes";
  selectTab(document.querySelector('.tabs button[data-tab="' + CSS.escape(wanted) + '"]') ? wanted : "changes");
}

mountPanels();
wireTablist(document.querySelector(".tabs"), openTab);
wrapPageFocus();
render();
restoreTab();
zenk.onOpen(() => {
  state = { ...state, connected: true };
  $("site").textContent = zenk.site;
  setStatus("Starting the session…");
  send({ type: "session.list" });
  send({ type: "changes.refresh" });
  if (term) spawnTerminal();
});
zenk.on("*", onMessage);
zenk.onClose(() => {
  // Without Zenk the page knows nothing of the engine: the status line tells the drop.
  const before = state.engine;
  state = { ...state, connected: false, ready: false, engine: { status: "unknown", message: "" } };
  engineChanged(before);
  render();
});
