// The editor panel: one file of the site in CodeMirror, read with "file.read" and written
// with "file.save" (the application answers "file.contents", "file.saved",
// "file.save_error"). PHP files get the site's PHP language server (lsp.js):
// diagnostics, completion, hover and go to definition (F12 or Ctrl+click). Ctrl+F finds
// and Ctrl+H replaces in the file (CodeMirror's own search panel); Tab and Shift+Tab leave
// the editor for the page's next and previous controls.
import { EditorView, basicSetup } from "codemirror";
import { Compartment, EditorState } from "@codemirror/state";
import { Decoration, MatchDecorator, ViewPlugin, hoverTooltip, keymap } from "@codemirror/view";
import { lintGutter, setDiagnostics } from "@codemirror/lint";
import { php } from "@codemirror/lang-php";
import { javascript } from "@codemirror/lang-javascript";
import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { oneDark } from "@codemirror/theme-one-dark";
import { openSearchPanel } from "@codemirror/search";
import { moveFocus } from "../keyboard.js";
import { createLspClient } from "../lsp.js";
import { completionOptions, diagnosticOrigin, diagnosticsFor, hoverText, languageOf, locationsOf, offsetOf, positionOf, sameUri } from "../editor-model.js";

// Blade-like templates: HTML with their echoes and directives marked.
const bladeMarks = new MatchDecorator({
  regexp: /\{\{--[\s\S]*?--\}\}|\{!![\s\S]*?!!\}|\{\{[\s\S]*?\}\}|@[a-zA-Z]+/g,
  decoration: (m) => Decoration.mark({ class: m[0].startsWith("{{--") ? "cm-blade-comment" : m[0].startsWith("@") ? "cm-blade-directive" : "cm-blade-echo" }),
});
const blade = ViewPlugin.define((view) => ({
  decorations: bladeMarks.createDeco(view),
  update(u) { this.decorations = bladeMarks.updateDeco(u, this.decorations); },
}), { decorations: (v) => v.decorations });

const LANGUAGES = {
  php: () => php(),
  blade: () => [html(), blade],
  javascript: () => javascript(),
  typescript: () => javascript({ typescript: true }),
  jsx: () => javascript({ jsx: true }),
  tsx: () => javascript({ jsx: true, typescript: true }),
  css: () => css(),
  html: () => html(),
  json: () => javascript(),
  plain: () => [],
};

const lightTheme = EditorView.theme({}, { dark: false });

// A diagnostic drawn with the server that said it apart from its message.
function withOrigin(d) {
  return {
    ...d,
    renderMessage() {
      const box = document.createElement("span");
      const origin = document.createElement("span");
      origin.className = "cm-diagnostic-origin";
      origin.textContent = diagnosticOrigin(d);
      box.append(d.message, origin);
      return box;
    },
  };
}

// Ctrl+H: the search panel with its replace field ready, as in the editors people know.
function openReplacePanel(view) {
  openSearchPanel(view);
  const field = view.dom.querySelector(".cm-search input[name=replace]");
  if (!field) return false;
  field.focus();
  field.select();
  return true;
}

export function mount(element, ctx) {
  const { zenk } = ctx;
  // After the page's own line about the studio engine, when there is one.
  element.insertAdjacentHTML("beforeend", `
    <div class="head editor-head">
      <span class="path muted">No file open</span><span class="dirty" hidden>●</span>
      <span class="grow"></span>
      <span class="lsp-state muted"></span>
      <button type="button" class="lsp-toggle" title="The PHP language server">Start PHP server</button>
      <button type="button" class="save" disabled title="Save (Ctrl+S)">Save</button>
    </div>
    <p class="lsp-error" role="alert" hidden></p>
    <div class="cm-host"></div>`);
  const q = (sel) => element.querySelector(sel);
  const language = new Compartment();
  const theme = new Compartment();
  let path = ctx.load("path", null);
  let languageId = "plain";
  let savedText = "";
  let loaded = false;
  let wantedPlace = null;           // {line, column} to show once the file arrives
  let lspByHand = ctx.load("lspOff", false) ? "off" : null;   // "off": stopped by hand
  let diagnostics = [];
  let changeTimer = null;

  const lsp = createLspClient(zenk, {
    onState: renderLsp,
    onDiagnostics(uri, list) {
      if (!path || !sameUri(uri, lsp.uriOf(path))) return;
      diagnostics = list;
      view.dispatch(setDiagnostics(view.state, diagnosticsFor(view.state.doc, list).map(withOrigin)));
      renderLsp();
    },
  });
  const isPhp = () => languageId === "php" || languageId === "blade";
  const uri = () => (path ? lsp.uriOf(path) : null);

  // Completion, hover and definition ask the server about the text as it is now.
  function flush() {
    clearTimeout(changeTimer);
    if (isPhp() && uri()) lsp.change(uri(), view.state.doc.toString());
  }
  async function complete(context) {
    if (!isPhp() || lsp.state !== "ready") return null;
    const word = context.matchBefore(/[\w$]*/);
    const before = context.state.sliceDoc(Math.max(0, context.pos - 2), context.pos);
    if (!context.explicit && word.from === word.to && !/(->|::|\\)$/.test(before)) return null;
    flush();
    try {
      const result = await lsp.request("textDocument/completion", { textDocument: { uri: uri() }, position: positionOf(context.state.doc, context.pos) });
      return { from: word.from, options: completionOptions(result), validFor: /^[\w$]*$/ };
    } catch {
      return null;
    }
  }
  const hover = hoverTooltip(async (v, pos) => {
    if (!isPhp() || lsp.state !== "ready") return null;
    flush();
    let result;
    try {
      result = await lsp.request("textDocument/hover", { textDocument: { uri: uri() }, position: positionOf(v.state.doc, pos) });
    } catch {
      return null;
    }
    const text = hoverText(result);
    if (!text) return null;
    return { pos, above: true, create() {
      const dom = document.createElement("pre");
      dom.className = "cm-lsp-hover";
      dom.textContent = text;
      return { dom };
    } };
  });
  async function goToDefinition(v) {
    if (!isPhp() || lsp.state !== "ready") { ctx.notice("Go to definition needs the PHP language server."); return true; }
    flush();
    let result;
    try {
      result = await lsp.request("textDocument/definition", { textDocument: { uri: uri() }, position: positionOf(v.state.doc, v.state.selection.main.head) });
    } catch (e) {
      ctx.notice(e.message);
      return true;
    }
    const [first] = locationsOf(result);
    if (!first) { ctx.notice("No definition found."); return true; }
    const target = lsp.pathOf(first.uri);
    if (target === null) { ctx.notice("The definition is outside the site: " + decodeURIComponent(first.uri.replace(/^file:\/\//, ""))); return true; }
    open(target, first.line + 1, first.character + 1);
    return true;
  }

  const view = new EditorView({
    parent: q(".cm-host"),
    state: EditorState.create({ doc: "", extensions: extensions() }),
  });
  function extensions() {
    return [
      basicSetup,
      lintGutter(),
      keymap.of([{ key: "Mod-s", preventDefault: true, run: () => { save(); return true; } }, { key: "F12", run: goToDefinition },
                 { key: "Mod-h", preventDefault: true, scope: "editor search-panel", run: openReplacePanel },
                 { key: "Tab", run: (v) => { moveFocus(v.dom); return true; }, shift: (v) => { moveFocus(v.dom, true); return true; } }]),
      EditorView.contentAttributes.of({ "aria-label": "File editor — Ctrl+F finds, Ctrl+H replaces, Tab leaves the editor" }),
      language.of(LANGUAGES[languageId]()),
      theme.of(ctx.dark() ? oneDark : lightTheme),
      EditorState.languageData.of(() => [{ autocomplete: complete }]),
      hover,
      EditorView.domEventHandlers({ mousedown: (e, v) => {
        if (!(e.ctrlKey || e.metaKey)) return false;
        const pos = v.posAtCoords({ x: e.clientX, y: e.clientY });
        if (pos === null) return false;
        v.dispatch({ selection: { anchor: pos } });
        goToDefinition(v);
        return true;
      } }),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        renderDirty();
        clearTimeout(changeTimer);
        changeTimer = setTimeout(flush, 300);
      }),
      EditorState.readOnly.of(false),
    ];
  }
  ctx.onThemeChange((dark) => view.dispatch({ effects: theme.reconfigure(dark ? oneDark : lightTheme) }));

  function renderDirty() {
    q(".dirty").hidden = !loaded || view.state.doc.toString() === savedText;
    q(".save").disabled = !loaded || !zenk.connected;
  }
  function renderLsp() {
    const state = lsp.state;
    const problems = diagnostics.length;
    const words = { off: "PHP server off", starting: "PHP server starting…", ready: "PHP server ready" + (isPhp() ? " · " + problems + (problems === 1 ? " problem" : " problems") : ""), error: "PHP server failed" };
    q(".lsp-state").textContent = words[state];
    q(".lsp-toggle").textContent = state === "ready" || state === "starting" ? "Stop PHP server" : "Start PHP server";
    q(".lsp-error").hidden = state !== "error";
    q(".lsp-error").textContent = state === "error" ? lsp.error : "";
  }

  function startLsp() {
    if (lsp.state === "ready" || lsp.state === "starting") return;
    if (lsp.rootPath) { lsp.start(lsp.rootPath); return; }
    // The server needs the site's folder: the site info says where it is.
    rootWanted = true;
    zenk.send("site.info.request");
    q(".lsp-state").textContent = "PHP server starting…";
  }
  let rootWanted = false;
  zenk.on("site.info", (msg) => {
    const site = msg.site && typeof msg.site === "object" ? msg.site : null;
    if (!rootWanted) return;
    rootWanted = false;
    if (!site || typeof site.path !== "string" || !site.path) {
      q(".lsp-error").hidden = false;
      q(".lsp-error").textContent = "Zenk does not know this site's folder, so the PHP language server cannot start.";
      return;
    }
    lsp.start(site.path);
  });
  q(".lsp-toggle").addEventListener("click", () => {
    if (lsp.state === "ready" || lsp.state === "starting") {
      lspByHand = "off";
      ctx.store("lspOff", true);
      lsp.stop();
    } else {
      lspByHand = null;
      ctx.store("lspOff", false);
      startLsp();
    }
  });

  function save() {
    if (!loaded || !path) return;
    const content = view.state.doc.toString();
    if (zenk.send("file.save", { path, content })) q(".save").textContent = "Saving…";
    pendingSave = content;
  }
  let pendingSave = null;
  q(".save").addEventListener("click", save);
  zenk.on("file.saved", (msg) => {
    if (msg.path !== path) return;
    if (pendingSave !== null) savedText = pendingSave;
    pendingSave = null;
    q(".save").textContent = "Save";
    ctx.resolve("file:" + msg.path);
    if (isPhp() && uri()) lsp.saved(uri());
    renderDirty();
  });
  // The answer to a failed read and a failed save alike: it stays on screen until the
  // file is read or saved, or the person dismisses it.
  zenk.on("file.save_error", (msg) => {
    if (msg.path !== path) return;
    const saving = pendingSave !== null;
    pendingSave = null;
    q(".save").textContent = "Save";
    ctx.error("file:" + msg.path, (saving || loaded ? "Could not save " : "Could not open ") + msg.path + ": " + (msg.error || "Zenk gave no reason"));
    // A file that could not be read is not shown under its name with another's text.
    if (!saving && !loaded) {
      view.setState(EditorState.create({ doc: "", extensions: extensions() }));
      q(".path").textContent = msg.path + " (not opened)";
    }
  });

  function show(place) {
    if (!place) return;
    const at = offsetOf(view.state.doc, { line: place.line - 1, character: (place.column || 1) - 1 });
    view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "center" }) });
    view.focus();
  }
  zenk.on("file.contents", (msg) => {
    if (msg.path !== path) return;
    ctx.resolve("file:" + msg.path);
    const text = String(msg.content ?? "");
    // A file re-read after a reconnection keeps what the user typed and did not save.
    if (loaded && view.state.doc.toString() !== savedText) return;
    if (isPhp() && uri()) lsp.close(uri());
    languageId = languageOf(path);
    savedText = text;
    loaded = true;
    diagnostics = [];
    view.setState(EditorState.create({ doc: text, extensions: extensions() }));
    q(".path").textContent = path;
    q(".path").classList.remove("muted");
    if (isPhp()) {
      if (lspByHand !== "off") startLsp();
      if (uri()) lsp.open(uri(), "php", text);
      else pendingOpen = true;
    }
    renderDirty();
    renderLsp();
    show(wantedPlace);
    wantedPlace = null;
  });
  let pendingOpen = false;
  // A PHP file opened before the server knew the site's folder is given to it now.
  const openPending = () => {
    if (pendingOpen && isPhp() && uri()) { pendingOpen = false; lsp.open(uri(), "php", view.state.doc.toString()); }
  };
  zenk.on("lsp.ready", () => setTimeout(openPending, 0));

  function open(p, line, column) {
    const place = line ? { line, column } : null;
    if (p === path && loaded) { show(place); return; }
    if (loaded && view.state.doc.toString() !== savedText && !confirm("Discard the unsaved changes to " + path + "?")) return;
    if (isPhp() && uri()) lsp.close(uri());
    path = p;
    loaded = false;
    wantedPlace = place;
    ctx.store("path", p);
    q(".path").textContent = p + " (loading…)";
    renderDirty();
    zenk.send("file.read", { path: p });
  }

  zenk.onOpen(() => {
    if (path) zenk.send("file.read", { path });
    renderDirty();
  });
  zenk.onClose(renderDirty);
  renderLsp();
  return {
    open,
    shown: () => view.requestMeasure(),
    // For the page's tests and other panels: the text on screen.
    get text() { return view.state.doc.toString(); },
  };
}
