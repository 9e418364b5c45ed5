// The studio page's panel rules: the runners' states and failures as the Processes panel
// shows them, and the language server's answers as the editor reads them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Text } from "../../web/studio/node_modules/@codemirror/state/dist/index.js";
import * as proc from "../../web/studio/src/processes-model.js";
import * as ed from "../../web/studio/src/editor-model.js";
import * as repl from "../../web/studio/src/repl-model.js";
import * as search from "../../web/studio/src/search-model.js";

const run = (messages, start = proc.initialProcesses()) => messages.reduce(proc.reduceProcesses, start);

test("each runner's state, controls and failure reason", () => {
  const dev = (fields) => ({ type: "dev.status", available: true, running: false, bootFailed: false, externalVite: false, processes: [], ...fields });
  const cases = [
    { name: "nothing heard yet", id: "vite", messages: [], want: { label: "Waiting for Zenk", canStart: false, canStop: false } },
    { name: "vite stopped", id: "vite", messages: [{ type: "vite.status", state: "stopped" }], want: { label: "Stopped", tone: "idle", canStart: true, canStop: false } },
    { name: "vite of ours runs", id: "vite", messages: [{ type: "vite.status", state: "running_owned" }], want: { label: "Running", tone: "ok", canStart: false, canStop: true } },
    { name: "someone else's vite is not ours to stop", id: "vite", messages: [{ type: "vite.status", state: "running_external" }], want: { label: "Running outside Zenk", canStart: false, canStop: false } },
    { name: "project without vite", id: "vite", messages: [{ type: "vite.status", state: "not_applicable" }], want: { label: "Not used", canStart: false } },
    { name: "vite whose program is missing", id: "vite",
      messages: [{ type: "term.exited", terminalId: "vite", exitCode: 127 }, { type: "vite.status", state: "failed" }],
      want: { label: "Failed", tone: "bad", canStart: true, why: "Vite stopped because a program it needs was not found (exit code 127)." } },
    { name: "a start waits for its status", id: "vite", messages: [{ type: "vite.status", state: "stopped" }], ask: "start", want: { label: "Starting…", canStart: false } },
    { name: "a running log tail", id: "logs", messages: [{ type: "dunfy.status", running: true }], want: { label: "Running", canStop: true } },
    { name: "the queue worker exited with an error", id: "queue",
      messages: [{ type: "queue.status", running: true }, { type: "term.exited", terminalId: "queue-listen", exitCode: 1 }, { type: "queue.status", running: false }],
      want: { label: "Failed", tone: "bad", canStart: true, why: "It stopped because it exited with code 1." } },
    { name: "a queue worker started again forgets the old exit", id: "queue",
      messages: [{ type: "term.exited", terminalId: "queue-listen", exitCode: 1 }, { type: "queue.status", running: true }, { type: "queue.status", running: false }],
      want: { label: "Stopped", tone: "idle" } },
    { name: "the dev command runs", id: "dev", messages: [dev({ running: true })], want: { label: "Running", canStop: true, canStart: false } },
    { name: "the dev command never booted", id: "dev", messages: [dev({ bootFailed: true, exitCode: 127 })],
      want: { label: "Failed to start", tone: "bad", canStart: true, why: "The dev command ended before it started its processes: a program it needs was not found (exit code 127)." } },
    { name: "the dev command ended with a code", id: "dev", messages: [dev({ exitCode: 2 })],
      want: { label: "Failed", tone: "bad", canStart: true, why: "The dev command stopped because it exited with code 2." } },
    { name: "a process of the dev command failed though the command ended well", id: "dev",
      messages: [dev({ exitCode: 0, processes: [{ label: "server", state: "exited", exitCode: 1 }] })],
      want: { label: "Failed", why: "The dev command stopped because its process server failed: it exited with code 1." } },
    { name: "the dev command stopped by hand is no failure", id: "dev", ask: "stop", settle: [dev({ exitCode: 143 })],
      want: { label: "Stopped", tone: "idle" } },
    { name: "a project without the dev command says why", id: "dev", messages: [dev({ available: false })],
      want: { label: "Not available", canStart: false, why: "This site has no dev command in its package.json / composer.json." } },
    { name: "the dev command is held back by a runner of its own", id: "dev",
      messages: [{ type: "vite.status", state: "running_owned" }, dev({ available: false })],
      want: { label: "Not available", why: "Vite runs on its own; stop it to run the dev command, which starts it with the rest." } },
    { name: "a failing Vite reads Failed as soon as its terminal exits", id: "vite",
      messages: [{ type: "vite.status", state: "running_owned" }, { type: "term.exited", terminalId: "vite", exitCode: 1 }],
      want: { label: "Failed", tone: "bad", canStart: true, why: "Vite stopped because it exited with code 1." } },
    { name: "and stays Failed when the application then reports it stopped", id: "vite",
      messages: [{ type: "vite.status", state: "running_owned" }, { type: "term.exited", terminalId: "vite", exitCode: 1 }, { type: "vite.status", state: "stopped" }],
      want: { label: "Failed", why: "Vite stopped because it exited with code 1." } },
    { name: "a failing Vite reported stopped with its code before its terminal's exit", id: "vite",
      messages: [{ type: "vite.status", state: "running_owned" }, { type: "vite.status", state: "stopped", exitCode: 1 }],
      want: { label: "Failed", why: "Vite stopped because it exited with code 1." } },
    { name: "Vite stopped by hand ends by its signal, no failure", id: "vite", ask: "stop",
      settle: [{ type: "term.exited", terminalId: "vite", exitCode: 143 }, { type: "vite.status", state: "stopped" }],
      want: { label: "Stopped", tone: "idle" } },
    { name: "a new start of a failed Vite reads Starting", id: "vite",
      messages: [{ type: "term.exited", terminalId: "vite", exitCode: 1 }, { type: "vite.status", state: "stopped" }], ask: "start",
      want: { label: "Starting…" } },
  ];
  for (const c of cases) {
    let state = run(c.messages || []);
    if (c.ask) state = proc.asking(state, c.id, c.ask);
    if (c.settle) state = run(c.settle, state);
    const got = proc.describe(state, c.id);
    for (const [k, v] of Object.entries(c.want)) assert.equal(got[k], v, c.name + ": " + k);
  }
});

test("a refused start is told apart from one that runs", () => {
  const before = proc.asking(run([{ type: "dunfy.status", running: false }]), "logs", "start");
  assert.equal(proc.refused(before, proc.reduceProcesses(before, { type: "dunfy.status", running: false }), "logs"), true);
  assert.equal(proc.refused(before, proc.reduceProcesses(before, { type: "dunfy.status", running: true }), "logs"), false);
  // Another runner's status leaves the request open.
  assert.equal(proc.refused(before, proc.reduceProcesses(before, { type: "queue.status", running: false }), "logs"), false);
});

test("the dev command's processes, auto-start and the last lines of output", () => {
  const state = run([{ type: "dev.status", running: true, available: true, processes: [
    { label: "vite", state: "running", pid: 41, command: "npm run dev" }, { label: "logs", state: "restarting", attempt: 2, max: 5 },
    { label: "queue", state: "exited", exitCode: 127 }, "junk"] }]);
  assert.deepEqual(proc.devRows(state).map((r) => [r.label, r.state, r.detail]),
                   [["vite", "running", "pid 41"], ["logs", "restarting", "attempt 2 of 5"], ["queue", "exited", "a program it needs was not found (exit code 127)"]]);
  const cases = [
    [{ mode: "default", default: true, enabled: true }, "Follows the default (on): the dev servers start with the site's first page request."],
    [{ mode: "off", default: true, enabled: false }, "Always off: the dev servers start only by hand."],
    [{ mode: "on", default: false, enabled: false }, "Always on; the studio is off, so nothing starts by itself."],
  ];
  for (const [status, text] of cases) assert.equal(proc.autostartText(proc.reduceProcesses(proc.initialProcesses(), { type: "autostart.status", ...status }).autostart), text);
  assert.deepEqual(proc.lastLines("\x1b[32mVITE\x1b[0m ready\r\n\r\n\x1b]0;title\x07sh: 1: npm: not found\r\nlast", 2), ["sh: 1: npm: not found", "last"]);
});

test("the per-kind auto-start switches show whether the site starts by itself", () => {
  const status = (fields) => proc.reduceProcesses(proc.initialProcesses(), { type: "autostart.status", enabled: true, ...fields }).autostart;
  const cases = [
    { name: "nothing heard yet", a: null, want: { checked: false, disabled: true } },
    { name: "always on", a: status({ mode: "on", default: false }), want: { checked: true, disabled: false, says: "sets this site to Never" } },
    { name: "following a default that is on", a: status({ mode: "default", default: true }), want: { checked: true, says: "sets this site to Never" } },
    { name: "following a default that is off", a: status({ mode: "default", default: false }), want: { checked: false, says: "off by default" } },
    { name: "never", a: status({ mode: "off", default: true }), want: { checked: false, says: "back to the default, once no kind is off" } },
  ];
  for (const c of cases) {
    for (const k of proc.AUTOSTART_KINDS) {
      const sw = proc.kindSwitch(c.a, k.kind);
      assert.equal(sw.checked, c.want.checked, c.name + " " + k.kind);
      if ("disabled" in c.want) assert.equal(sw.disabled, c.want.disabled, c.name);
      if (c.want.says) assert.ok(sw.title.includes(c.want.says), c.name + ": " + sw.title);
    }
  }
  assert.deepEqual(proc.AUTOSTART_KINDS.map((k) => k.type), ["dev.autostart.set", "vite.autostart.set"]);
  assert.ok(proc.kindSwitch(status({ mode: "on" }), "vite").title.startsWith("Switching Vite off"));
  assert.equal(proc.kindSwitch(status({ mode: "on" }), "queue").disabled, true);
});

test("file languages", () => {
  const cases = [["app/Http/Kernel.php", "php"], ["resources/views/home.blade.php", "blade"], ["vite.config.mjs", "javascript"],
                 ["src/App.tsx", "tsx"], ["resources/css/app.scss", "css"], ["public/index.html", "html"], ["README", "plain"], ["composer.json", "json"]];
  for (const [path, lang] of cases) assert.equal(ed.languageOf(path), lang, path);
});

test("language server positions, diagnostics and answers", () => {
  const doc = Text.of(["<?php", "$a = 1;", "echo $a"]);
  assert.equal(ed.offsetOf(doc, { line: 1, character: 3 }), 9);
  assert.deepEqual(ed.positionOf(doc, 9), { line: 1, character: 3 });
  // Past the end of a line or of the document is held at the end.
  assert.equal(ed.offsetOf(doc, { line: 0, character: 99 }), 5);
  assert.equal(ed.offsetOf(doc, { line: 9, character: 0 }), doc.line(3).from);

  assert.deepEqual(ed.diagnosticsFor(doc, [
    { range: { start: { line: 2, character: 5 }, end: { line: 2, character: 7 } }, severity: 2, message: "Undefined variable", source: "intelephense" },
    { range: { start: { line: 1, character: 0 }, end: { line: 1, character: 2 } }, message: "Syntax error" },
    { message: "no range" }]),
  [{ from: 6, to: 8, severity: "error", message: "Syntax error", origin: "" },
   { from: 19, to: 21, severity: "warning", message: "Undefined variable", origin: "intelephense" }]);
  // Who said it stands apart from what was said.
  assert.equal(ed.diagnosticOrigin({ message: "Unexpected ';'.", origin: "intelephense" }), " (intelephense)");
  assert.equal(ed.diagnosticOrigin({ message: "Syntax error", origin: "" }), "");

  const options = ed.completionOptions({ items: [
    { label: "greetWarmly", kind: 2, detail: "greetWarmly(string $name): string", insertText: "greetWarmly(${1:name})", insertTextFormat: 2, documentation: { kind: "markdown", value: "Says hi" } },
    { label: "$name", kind: 6, textEdit: { newText: "$name", range: {} } }, { kind: 2 }] });
  assert.deepEqual(options, [
    { label: "greetWarmly", apply: "greetWarmly(name)", type: "method", detail: "greetWarmly(string $name): string", info: "Says hi" },
    { label: "$name", apply: "$name", type: "variable" }]);
  assert.deepEqual(ed.completionOptions([{ label: "x" }]), [{ label: "x", apply: "x", type: "text" }]);

  assert.equal(ed.hoverText({ contents: { kind: "markdown", value: "```php\n<?php function greet() {}\n```" } }), "<?php function greet() {}");
  assert.equal(ed.hoverText({ contents: ["a", { language: "php", value: "b" }] }), "a\n\nb");
  assert.equal(ed.hoverText(null), "");

  assert.deepEqual(ed.locationsOf({ uri: "file:///s/a.php", range: { start: { line: 3, character: 6 }, end: {} } }), [{ uri: "file:///s/a.php", line: 3, character: 6 }]);
  assert.deepEqual(ed.locationsOf([{ targetUri: "file:///s/b.php", targetSelectionRange: { start: { line: 1, character: 2 } } }, {}]), [{ uri: "file:///s/b.php", line: 1, character: 2 }]);
  assert.deepEqual(ed.locationsOf(null), []);
});

test("REPL runs: results land on their run, history steps through snippets", () => {
  let runs = repl.startRun([], "return 1;", 1);
  runs = repl.startRun(runs, "sleep(30);", 2);
  runs = repl.startRun(runs, "return 2;", 3);
  runs = repl.applyResult(runs, { type: "yerrow.result", success: true, data: { output: "hi", result: "2", php: "8.2.29" } }, 4);
  assert.deepEqual(runs.map((r) => [r.code, r.state, r.result || r.error]),
                   [["return 1;", "error", "Replaced by the next run."], ["sleep(30);", "error", "Replaced by the next run."], ["return 2;", "done", "2"]]);
  runs = repl.applyResult(runs, { type: "yerrow.result", success: false, error: "RuntimeException: nope (line 1)\n", partial: "before" }, 5);
  assert.deepEqual(runs.at(-1), { code: "(run from another page)", at: 5, state: "error", output: "before", result: "", php: "", error: "RuntimeException: nope (line 1)\n" });
  runs = repl.startRun(runs, "sleep(5);", 6);
  assert.equal(repl.settleStale(runs).at(-1).error, "No result reached this page.");
  assert.equal(repl.startRun(Array.from({ length: repl.MAX_RUNS }, (_, i) => ({ code: "x" + i })), "new", 0).length, repl.MAX_RUNS);

  const codes = [{ code: "a" }, { code: "b" }];
  assert.deepEqual(repl.historyStep(codes, null, -1), { index: 1, code: "b" });
  assert.deepEqual(repl.historyStep(codes, 1, -1), { index: 0, code: "a" });
  assert.equal(repl.historyStep(codes, 0, -1), null);
  assert.deepEqual(repl.historyStep(codes, 1, 1), { index: null, code: "" });
  assert.equal(repl.historyStep(codes, null, 1), null);
});

test("search requests and their matches", () => {
  assert.deepEqual(search.searchRequest("r1", { query: "name", isRegex: true, include: " app/** " }),
                   { requestId: "r1", query: "name", isRegex: true, caseSensitive: false, wholeWord: false, maxResults: search.MAX_RESULTS, include: "app/**" });
  assert.equal("include" in search.searchRequest("r2", { query: "x", include: "  " }), false);
  const groups = search.groupMatches([
    { path: "app/Shop.php", line: 5, column: 28, length: 4, preview: "    public static function name(): string" },
    { path: "routes/web.php", line: 3, column: 32, length: 4, preview: "Route::get('/', fn () => Shop::name());" },
    { path: "app/Shop.php", line: 9, column: 10, length: 4, preview: "        $name = 'The Shop';" }, { line: 1 }]);
  assert.deepEqual(groups.map((g) => [g.path, g.hits.map((h) => [h.line, h.match, h.after])]),
                   [["app/Shop.php", [[5, "name", "(): string"], [9, "name", " = 'The Shop';"]]], ["routes/web.php", [[3, "name", "());"]]]]);
  assert.equal(search.summaryText(groups, false), "3 matches in 2 files");
  assert.equal(search.summaryText(groups.slice(1), true), "1 match in 1 file (only the first 1 are shown)");
  assert.equal(search.summaryText([], false), "No matches.");
});

test("file URIs from the language server name the same file however they are escaped", () => {
  assert.equal(ed.sameUri("file:///srv/My%20Sites/shop/a.php", "file:///srv/My Sites/shop/a.php"), true);
  assert.equal(ed.sameUri("file:///c%3A/shop/a.php", "file:///c:/shop/a.php"), true);
  assert.equal(ed.sameUri("file:///srv/shop/a.php", "file:///srv/shop/b.php"), false);
  assert.equal(ed.sameUri(undefined, "file:///srv/shop/a.php"), false);
});
