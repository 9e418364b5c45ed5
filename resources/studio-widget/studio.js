// The studio page: one socket to the application through the site's own origin, the
// chat, the file list and editor, the changes, a terminal and the preview. The state
// rules live in studio-model.js; this file only draws and sends.
import { BUNDLE_VERSION, initialState, parseUnifiedDiff, promptMessage, reduce } from "./studio-model.js";
import { connectToZenk, setStatus, showNotice } from "./connection.js";

const $ = (id) => document.getElementById(id);
let state = initialState();
let site = location.hostname;
let term = null;
const terminalId = "studio";
let connection = null;

// Until the connection exists (while the page loads) nothing can be sent.
const send = (msg) => (connection ? connection.send(msg) : (showNotice("Not connected to Zenk — trying again…"), false));

function onMessage(msg) {
  switch (msg.type) {
    case "term.data":
      if (term && (msg.terminalId === undefined || msg.terminalId === terminalId)) term.write(String(msg.data || ""));
      return;
    case "term.exited":
      if (term && msg.terminalId === terminalId) term.write("\r\n[exited " + msg.exitCode + "]\r\n");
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
  const before = state;
  state = reduce(state, msg);
  // Connected means the application has set up the session, not only that the socket opened.
  if (state.ready && !before.ready) setStatus("Connected");
  if (msg.type === "session.ready" && !state.currentSessionId && state.sessions.length === 0) send({ type: "files.refresh" });
  if (state.notice && state.notice !== before.notice) showNotice(state.notice);
  render();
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
    } else {
      list.append(li(it.text, it.kind));
    }
  }
  list.scrollTop = list.scrollHeight;
}

function renderSessions() {
  const list = $("sessions");
  list.replaceChildren();
  for (const s of state.sessions) {
    const el = li(s.name || "Chat", s.id === state.currentSessionId ? "active" : "");
    el.addEventListener("click", () => send({ type: "session.switch", sessionId: s.id }));
    list.append(el);
  }
}

function renderFiles() {
  const filter = $("file-filter").value.toLowerCase();
  const list = $("files");
  list.replaceChildren();
  for (const f of state.files.filter((p) => !filter || p.toLowerCase().includes(filter)).slice(0, 2000)) {
    const el = li(f);
    el.addEventListener("click", () => { send({ type: "file.read", path: f }); selectTab("editor"); });
    list.append(el);
  }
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
}

function renderEditor() {
  const f = state.openFile;
  $("editor-path").textContent = f ? f.path : "No file open";
  $("editor").disabled = !f;
  $("save").disabled = !f;
  if (f && $("editor").dataset.path !== f.path) {
    $("editor").value = f.content;
    $("editor").dataset.path = f.path;
  }
}

function render() {
  $("branch").hidden = !state.branch;
  $("branch").textContent = state.branch;
  $("stop").hidden = !state.busy;
  renderMessages();
  renderSessions();
  renderFiles();
  renderChanges();
  renderEditor();
}

function selectTab(name) {
  for (const b of document.querySelectorAll(".tabs button")) b.classList.toggle("active", b.dataset.tab === name);
  for (const t of document.querySelectorAll(".tab")) t.hidden = t.id !== "tab-" + name;
  if (name === "terminal") openTerminal();
  if (name === "preview" && $("preview").src === "about:blank") $("preview").src = "/";
}

function terminalSize() {
  const box = $("terminal").getBoundingClientRect();
  return { cols: Math.max(20, Math.floor(box.width / 8.4)), rows: Math.max(5, Math.floor(box.height / 17)) };
}

function spawnTerminal() {
  const { cols, rows } = terminalSize();
  term.resize(cols, rows);
  send({ type: "term.spawn", terminalId, cols, rows });
}

function openTerminal() {
  if (term || typeof Terminal === "undefined") return;
  term = new Terminal({ fontSize: 13, convertEol: false, cursorBlink: true });
  term.open($("terminal"));
  term.onData((data) => send({ type: "term.write", terminalId, data }));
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
$("refresh-changes").addEventListener("click", () => send({ type: "changes.refresh" }));
$("file-filter").addEventListener("input", renderFiles);
$("commit").addEventListener("click", () => send({ type: "repo.commit", action: "commit", prompt: "Commit the current changes with a clear message.", sessionId: state.currentSessionId || undefined }));
$("discard").addEventListener("click", () => {
  if (confirm("Discard every uncommitted change in this site?")) send({ type: "repo.discard" });
});
$("save").addEventListener("click", () => {
  if (state.openFile) send({ type: "file.save", path: state.openFile.path, content: $("editor").value });
});
for (const b of document.querySelectorAll(".tabs button")) b.addEventListener("click", () => selectTab(b.dataset.tab));
// A closed page lets go of its terminal; the application ends it once no page of the
// site is left.
window.addEventListener("pagehide", () => {
  if (term && connection) connection.send({ type: "term.detach", terminalId });
});

render();
connection = connectToZenk({
  tokenPath: "/zenk-studio/token",
  siteOf: (minted) => {
    site = minted.site || site;
    $("site").textContent = site;
    return site;
  },
  onOpen: () => {
    state = { ...state, connected: true };
    setStatus("Starting the session…");
    send({ type: "session.hello", bundleVersion: BUNDLE_VERSION, sessionRuns: true, studio: true });
    send({ type: "session.list" });
    send({ type: "changes.refresh" });
    if (term) spawnTerminal();
  },
  onMessage,
  onClose: () => {
    state = { ...state, connected: false, ready: false };
    render();
  },
});
