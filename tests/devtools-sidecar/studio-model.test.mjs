// The studio page's state rules, fed the application's messages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { BUNDLE_VERSION, analyticsMessage, connectionWords, engineLine, engineNeeded, hostToolResponse, initialState, parseUnifiedDiff, promptMessage, reduce,
  socketFailure, socketProbeUrl, socketUrl, tokenRefusal } from "../../web/studio/src/studio-model.js";
import * as dashboard from "../../web/studio/src/dashboard-model.js";
import * as dict from "../../web/studio/src/dictation-model.js";
import * as prov from "../../web/studio/src/dashboard-providers-model.js";

const run = (messages, start = initialState()) => messages.reduce(reduce, start);

test("history replay, live events and scoping to the chat on screen", () => {
  const cases = [
    {
      name: "replay maps every history kind and drops unknown ones",
      messages: [{ type: "history.replay", sessionId: "s1", messages: [
        { kind: "user", text: "hi" }, { kind: "agent", text: "hello" }, { kind: "tool", name: "Edit", args: { a: 1 } },
        { kind: "thinking", text: "hm" }, { kind: "bogus" }, { kind: "system", text: "Committing" }] }],
      items: [["user", "hi"], ["agent", "hello"], ["tool", "Edit"], ["thinking", "hm"], ["system", "Committing"]],
      current: "s1",
    },
    {
      name: "events of another chat are not shown",
      messages: [{ type: "history.replay", sessionId: "s1", messages: [] },
                 { type: "agent.message", sessionId: "s2", text: "elsewhere" },
                 { type: "agent.message", sessionId: "s1", text: "here" },
                 { type: "agent.message", text: "unscoped" }],
      items: [["agent", "here"], ["agent", "unscoped"]],
      current: "s1",
    },
    {
      name: "a tool result lands on its call",
      messages: [{ type: "agent.tool_use", id: "t1", name: "Bash", args: { command: "ls" } },
                 { type: "agent.tool_result", id: "t1", result: "a\nb" },
                 { type: "agent.tool_result", id: "t9", result: "lost" }],
      items: [["tool", "Bash"]],
      current: null,
      check: (s) => assert.equal(s.items[0].result, "a\nb"),
    },
    {
      name: "a question carries its options until it is cleared",
      messages: [{ type: "ask_user.question", questionId: "perm-1", questions: [{ question: "Allow Bash?", options: [{ label: "Allow" }, { label: "Deny" }, {}] }] }],
      items: [["question", "Allow Bash?"]],
      current: null,
      check: (s) => {
        assert.deepEqual(s.items[0].options, ["Allow", "Deny"]);
        assert.equal(reduce(s, { type: "interaction.cleared", sessionId: "x" }).items[0].answered, true);
      },
    },
    {
      name: "a replay without a chat id is the history of the chat just focused",
      messages: [{ type: "session.focus", sessionId: "s2" }, { type: "history.replay", messages: [{ kind: "user", text: "q" }] }],
      items: [["user", "q"]],
      current: "s2",
    },
    {
      name: "a null replay empties the chat",
      messages: [{ type: "chat.user_message", text: "x" }, { type: "history.replay", sessionId: null, messages: [] }],
      items: [],
      current: null,
    },
    {
      name: "an error is shown in the chat and as the alert that stays",
      messages: [{ type: "error", message: "The agent service is offline" }],
      items: [["error", "The agent service is offline"]],
      current: null,
      check: (s) => assert.equal(s.alert, "The agent service is offline"),
    },
    {
      name: "deleting the chat on screen clears it",
      messages: [{ type: "session.list", sessions: [{ id: "s1", name: "A" }, { id: "s2", name: "B" }, { bad: true }] },
                 { type: "history.replay", sessionId: "s1", messages: [{ kind: "user", text: "q" }] },
                 { type: "session.renamed", sessionId: "s2", name: "Bee" },
                 { type: "session.deleted", sessionId: "s1" }],
      items: [],
      current: null,
      check: (s) => assert.deepEqual(s.sessions, [{ id: "s2", name: "Bee" }]),
    },
  ];
  for (const c of cases) {
    const s = run(c.messages);
    assert.deepEqual(s.items.map((i) => [i.kind, i.kind === "tool" ? i.name : i.text]), c.items, c.name);
    assert.equal(s.currentSessionId, c.current, c.name);
    if (c.check) c.check(s);
  }
});

test("busy follows runs and the worktree flag", () => {
  const cases = [
    [[{ type: "agent.started" }], true],
    [[{ type: "agent.started" }, { type: "agent.completed" }], false],
    [[{ type: "worktree.busy", busy: true }], true],
    [[{ type: "worktree.busy", busy: "yes" }], false],
    [[{ type: "history.replay", sessionId: "s1", messages: [] }, { type: "agent.started", sessionId: "s2" }], false],
  ];
  for (const [messages, busy] of cases) assert.equal(run(messages).busy, busy, JSON.stringify(messages));
});

test("the application's system word is shown in the chat and as a notice", () => {
  const s = run([{ type: "system", message: "Accept/Decline not implemented yet (Phase 2)." }]);
  assert.equal(s.notice, "Accept/Decline not implemented yet (Phase 2).");
  assert.deepEqual(s.items, [{ kind: "system", text: "Accept/Decline not implemented yet (Phase 2)." }]);
  const start = initialState();
  assert.equal(reduce(start, { type: "system" }), start);
});

test("an agent's tool call is shown once and answered or declined", () => {
  const s = run([{ type: "host.tool.call", callId: 7, name: "OpenTicket", args: { id: 3 } }, { type: "host.tool.call", callId: "7", name: "OpenTicket" },
                 { type: "host.tool.call", name: "NoId" }]);
  assert.deepEqual(s.items, [{ kind: "hostcall", callId: "7", name: "OpenTicket", args: { id: 3 }, answered: false }]);
  assert.deepEqual(hostToolResponse(s.items[0], "done"), { type: "host.tool.response", callId: "7", success: true, content: [{ type: "text", text: "done" }] });
  assert.deepEqual(hostToolResponse(s.items[0], null), { type: "host.tool.response", callId: "7", success: false, error: "Declined on the studio page." });
});

test("a page's usage event carries the bundle's version and its own properties", () => {
  assert.deepEqual(analyticsMessage("studio_tab_opened", { tab: "editor" }),
                   { type: "analytics.track", event: "studio_tab_opened", props: { tab: "editor", widget_version: BUNDLE_VERSION } });
  assert.deepEqual(analyticsMessage("studio_dashboard_opened").props, { widget_version: BUNDLE_VERSION });
});

test("dictation follows the page's own dictation into the prompt", () => {
  const ready = dict.reduceDictation(dict.initialDictation(), { type: "session.ready", dictation: { supported: true } });
  assert.equal(ready.supported, true);
  assert.equal(dict.reduceDictation(dict.initialDictation(), { type: "session.ready", dictation: { supported: "yes" } }).supported, false);
  const { state: started, message } = dict.startDictation(ready, "Fix the", "d1");
  assert.deepEqual(message, { type: "dictation.start", dictationId: "d1" });
  assert.deepEqual(dict.dictationButton(started), { label: "Preparing… (cancel)", action: "cancel" });
  const cases = [
    { name: "words so far follow what was typed",
      messages: [{ type: "dictation.state", dictationId: "d1", state: "recording" }, { type: "dictation.transcript", dictationId: "d1", text: "login form", final: false }],
      want: { prompt: "Fix the login form", action: "stop", state: "recording" } },
    { name: "the final words stay and the dictation ends",
      messages: [{ type: "dictation.transcript", dictationId: "d1", text: "header", final: true }, { type: "dictation.state", dictationId: "d1", state: "idle" }],
      want: { prompt: "Fix the header", action: "start", state: "idle", final: true } },
    { name: "another page's dictation is not ours",
      messages: [{ type: "dictation.state", dictationId: "d2", state: "recording" }, { type: "dictation.transcript", dictationId: "d2", text: "nope" }],
      want: { prompt: "Fix the", action: "cancel", state: "preparing" } },
    { name: "a failure says why and ends the dictation",
      messages: [{ type: "dictation.state", dictationId: "d1", state: "error", message: "No speech model is installed." }],
      want: { prompt: "Fix the", action: "start", state: "idle", error: "No speech model is installed." } },
    { name: "a failure without a reason still says it failed",
      messages: [{ type: "dictation.state", dictationId: "d1", state: "error" }],
      want: { error: "Dictation failed." } },
  ];
  for (const c of cases) {
    const d = c.messages.reduce(dict.reduceDictation, started);
    if ("prompt" in c.want) assert.equal(dict.dictatedPrompt(d), c.want.prompt, c.name);
    if ("action" in c.want) assert.equal(dict.dictationButton(d).action, c.want.action, c.name);
    if ("state" in c.want) assert.equal(d.state, c.want.state, c.name);
    if ("final" in c.want) assert.equal(d.final, c.want.final, c.name);
    if ("error" in c.want) assert.equal(d.error, c.want.error, c.name);
  }
  assert.equal(dict.dictatedPrompt({ ...started, base: "", text: " hello " }), "hello");
  assert.equal(dict.dictatedPrompt({ ...started, base: "line\n", text: "next" }), "line\nnext");
  const devices = dict.reduceDictation(ready, { type: "dictation.devices", selectedId: "usb", devices: [
    { id: "usb", name: "USB mic", kind: "usb", isDefault: false }, { id: "", name: "nameless" }, "junk", { id: "int", isDefault: true }] });
  assert.deepEqual(devices.devices, [{ id: "usb", name: "USB mic", kind: "usb", isDefault: false }, { id: "int", name: "int", kind: "", isDefault: true }]);
  assert.equal(devices.selectedId, "usb");
  assert.equal(dict.reduceDictation(ready, { type: "dictation.devices", devices: [], selectedId: null }).selectedId, null);
});

test("unknown and malformed messages leave the state as it was", () => {
  const start = initialState();
  for (const m of [{ type: "no.such" }, {}, { type: 5 }, { type: "files", files: "x" }]) {
    const s = reduce(start, m);
    if (m.type === "files") assert.deepEqual(s.files, []);
    else assert.equal(s, start);
  }
});

test("a unified diff splits per file with its line kinds", () => {
  const diff = [
    "diff --git a/index.php b/index.php", "index 1..2 100644", "--- a/index.php", "+++ b/index.php",
    "@@ -1 +1 @@", "-<?php echo 'a';", "+<?php echo 'b';", " same",
    "diff --git a/new dir/x.txt b/new dir/x.txt", "new file mode 100644", "--- /dev/null", "+++ b/new dir/x.txt", "@@ -0,0 +1 @@", "+x",
  ].join("\n");
  const files = parseUnifiedDiff(diff);
  assert.deepEqual(files.map((f) => f.path), ["index.php", "new dir/x.txt"]);
  assert.deepEqual(files[0].lines.map((l) => l.kind), ["meta", "meta", "meta", "hunk", "del", "add", "context"]);
  assert.deepEqual(files[1].lines.map((l) => l.kind), ["meta", "meta", "meta", "hunk", "add"]);
  assert.deepEqual(parseUnifiedDiff(""), []);
});

test("socket URL and prompt message", () => {
  assert.equal(socketUrl({ protocol: "https:", host: "shop.test:8443" }, "a.b+c", "shop.test"),
               "wss://shop.test:8443/__zenk/ai/ws?site=shop.test&token=a.b%2Bc");
  assert.equal(socketUrl({ protocol: "http:", host: "shop.test" }, "t", "shop.test"), "ws://shop.test/__zenk/ai/ws?site=shop.test&token=t");
  const s = run([{ type: "history.replay", sessionId: "s7", messages: [] }]);
  assert.deepEqual(promptMessage(s, "Fix it", { agent: "codex", planMode: true, url: "https://shop.test/" }),
                   { type: "prompt", text: "Fix it", agent: "codex", planMode: true, context: { url: "https://shop.test/" }, images: [], sessionId: "s7" });
  assert.equal(promptMessage(initialState(), "x", {}).sessionId, undefined);
});

// The build dashboard page.
const board = (messages, start = dashboard.initialState()) => messages.reduce(dashboard.reduce, start);
const entry = (name, extra = {}) => ({ name, url: `http://${name}.test`, path: `/w/${name}/`, busy: false, ...extra });

test("dashboard: the list on screen answers the page's own search", () => {
  const cases = [
    { name: "the plain list", wanted: "", messages: [{ type: "projects", projects: [entry("a"), entry("b")], total: 5 }],
      names: ["a", "b"], summary: "2 of 5 projects" },
    { name: "another page's search is not shown", wanted: "",
      messages: [{ type: "projects", projects: [entry("a")], total: 2 },
                 { type: "projects", projects: [entry("x")], total: 2, query: "x" }],
      names: ["a"], summary: "1 of 2 projects" },
    { name: "the answer to an empty search counts as the plain list", wanted: "",
      messages: [{ type: "projects", projects: [entry("a"), entry("b")], total: 2, query: "" }],
      names: ["a", "b"], summary: "2 projects" },
    { name: "a search keeps its query's letters", wanted: "SHOP",
      messages: [{ type: "projects", projects: [entry("a")], total: 3 },
                 { type: "projects", projects: [entry("shop")], total: 3, query: "shop" },
                 { type: "projects", projects: [entry("shop"), entry("shop-api")], total: 3, query: "SHOP" }],
      names: ["shop", "shop-api"], summary: "2 of 3 projects" },
    { name: "nothing found", wanted: "zz", messages: [{ type: "projects", projects: [], total: 4, query: "zz" }],
      names: [], summary: 'No project matches "zz"' },
    { name: "malformed entries are dropped", wanted: "",
      messages: [{ type: "projects", projects: [entry("a"), null, { name: "" }, { url: "x" }, { name: "b", busy: "yes" }], total: 2 }],
      names: ["a", "b"], summary: "2 projects" },
  ];
  for (const c of cases) {
    const s = board(c.messages, dashboard.search(dashboard.initialState(), c.wanted));
    assert.deepEqual(dashboard.projectCards(s).map((p) => p.name), c.names, c.name);
    assert.equal(dashboard.summary(s), c.summary, c.name);
  }
});

test("dashboard: titles, icons and agent activity on the cards", () => {
  const s = board([
    { type: "projects", projects: [entry("shop", { busy: true }), entry("blog"), entry("cafe", { url: "javascript:alert(1)" })], total: 3 },
    { type: "project.title", site: "shop", title: "Shop & Co" },
    { type: "project.title", site: "blog", title: 7 },
    { type: "project.favicon", site: "shop", favicon: "http://shop.test/favicon.ico" },
    { type: "project.favicon", site: "blog", favicon: "javascript:alert(1)" },
    { type: "project.activity", site: "shop", busy: false },
    { type: "project.activity", site: "blog", busy: true },
  ]);
  assert.deepEqual(dashboard.projectCards(s), [
    { name: "shop", title: "Shop & Co", url: "http://shop.test/", why: "", path: "/w/shop/", favicon: "http://shop.test/favicon.ico", busy: false },
    { name: "blog", title: "blog", url: "http://blog.test/", why: "", path: "/w/blog/", favicon: null, busy: true },
    { name: "cafe", title: "cafe", url: null, why: "No link: its address javascript:alert(1) is not a web address.", path: "/w/cafe/", favicon: null, busy: false },
  ]);
  // A project served at no address says so instead of showing a name that leads nowhere.
  const bare = dashboard.reduce(s, { type: "projects", projects: [entry("bare", { url: "" })], total: 1 });
  assert.equal(dashboard.projectCards(bare)[0].why, "No address: Zenk serves this project at no address yet.");
  // The application's own reason comes first.
  const named = dashboard.reduce(s, { type: "projects", projects: [entry("My Shop", { url: "", addressProblem: "No address: \"My Shop\" can't be a web address" })], total: 1 });
  assert.equal(dashboard.projectCards(named)[0].why, "No address: \"My Shop\" can't be a web address");
  // A new list takes the busy flags of its entries.
  const again = dashboard.reduce(s, { type: "projects", projects: [entry("blog")], total: 3 });
  assert.equal(dashboard.projectCards(again)[0].busy, false);
  assert.equal(dashboard.projectCards(again)[0].title, "blog");
});

test("dashboard: models, providers, errors and the messages it sends", () => {
  const s = board([
    { type: "models", models: ["claude-sonnet", 3, "gpt-5"] },
    { type: "opencode.providers", all: [{ id: "anthropic" }, {}, null, { id: "openai" }] },
    { type: "opencode.error", action: "opencode.providers.list", error: "no engine" },
    { type: "unknown" },
  ]);
  assert.deepEqual(s.models, ["claude-sonnet", "gpt-5"]);
  // The catalogue's models under the agent that runs them, with the agent's labels.
  const catalogue = dashboard.reduce(s, { type: "models", models: ["claude:opus", "codex:gpt-5.5", "claude:sonnet", "odd"],
    capabilities: [{ id: "claude:opus", agent: "claude", label: "Opus" }, { id: "codex:gpt-5.5", agent: "codex", label: "GPT-5.5" }, null] });
  assert.deepEqual(dashboard.modelGroups(catalogue), [
    { agent: "claude", models: [{ id: "claude:opus", label: "Opus" }, { id: "claude:sonnet", label: "claude:sonnet" }] },
    { agent: "codex", models: [{ id: "codex:gpt-5.5", label: "GPT-5.5" }] },
    { agent: "", models: [{ id: "odd", label: "odd" }] },
  ]);
  assert.deepEqual(s.providers, ["anthropic", "openai"]);
  // The engine's error is the providers' box's to show; the application's own errors are notices.
  assert.equal(s.notice, "");
  assert.equal(dashboard.reduce(s, { type: "error", message: "The dashboard could not list the projects" }).notice, "The dashboard could not list the projects");
  assert.equal(dashboard.reduce(s, null), s);
  assert.equal(dashboard.reduce(s, { type: "project.title", title: "x" }), s);
  assert.deepEqual(dashboard.listRequest(""), { type: "projects.list" });
  assert.deepEqual(dashboard.listRequest("Shop"), { type: "projects.search", query: "Shop" });
  assert.deepEqual(dashboard.modelMessage("claude:opus"), { type: "settings.model.set", model: "claude:opus" });
  assert.equal(socketUrl({ protocol: "https:", host: "shop.test" }, "t.k", dashboard.DASHBOARD_SITE),
               "wss://shop.test/__zenk/ai/ws?site=__zenk-build__&token=t.k");
});

test("a refused token is shown with the site's reason, and asked for again only when that may help", () => {
  const cases = [
    [403, { error: "the client belongs to another user" }, "Zenk refused this page: the client belongs to another user (status 403)", false],
    [405, { error: "GET only" }, "Zenk refused this page: GET only (status 405)", false],
    [403, null, "Zenk refused this page (status 403)", false],
    [403, { error: 7 }, "Zenk refused this page (status 403)", false],
    [503, { error: "the studio is not running" }, "Zenk is not reachable: the studio is not running (status 503)", true],
    [502, "<html>", "Zenk is not reachable (status 502)", true],
  ];
  for (const [status, body, text, retry] of cases)
    assert.deepEqual(tokenRefusal(status, body), { text, retry }, `${status} ${JSON.stringify(body)}`);
});

test("the studio engine's state: the header's words and each part's line, the reason kept until it runs", () => {
  const status = (s, message) => ({ type: "devtools.status", status: s, ...(message === undefined ? {} : { message }) });
  const cases = [
    ["nothing heard", [], "", ""],
    ["running", [status("open")], "Studio engine running", ""],
    ["a drop: the error, then disconnected keeps its reason", [status("open"), status("error", "The remote host closed the connection"), status("disconnected")],
     "Studio engine not running: The remote host closed the connection",
     "The terminal needs the studio engine, which is not running: The remote host closed the connection."],
    ["a reason's own full stop ends the sentence", [status("error", "Zenk Devtools is not listening on port 4421.")],
     "Studio engine not running: Zenk Devtools is not listening on port 4421.",
     "The terminal needs the studio engine, which is not running: Zenk Devtools is not listening on port 4421."],
    ["trying again after a failure", [status("error", "Port 4421 is held by another user (uid 1001)"), status("connecting")],
     "Studio engine not running: Port 4421 is held by another user (uid 1001) — trying again…",
     "The terminal needs the studio engine, which is not running: Port 4421 is held by another user (uid 1001)."],
    ["back again forgets the reason", [status("error", "gone"), status("open")], "Studio engine running", ""],
    ["a first connection", [status("connecting")], "Studio engine starting…", "The terminal needs the studio engine, which is not running."],
  ];
  for (const [name, messages, header, terminal] of cases) {
    const s = run(messages);
    assert.equal(engineLine(s.engine), header, name);
    assert.equal(engineNeeded(s.engine, "The terminal"), terminal, name);
  }
});

test("connection failures each have their words, and only a refusal is not retried", () => {
  const cases = [
    ["a refused token", "refused", { text: "Zenk refused this page: the client belongs to another user (status 403)" },
     { text: "Zenk refused this page: the client belongs to another user (status 403)", retry: false }],
    ["a refused socket", "refused", { status: 403 }, { text: "Zenk refused the studio socket of this page (status 403)", retry: false }],
    ["Zenk down behind nginx", "unreachable", { status: 502 }, { text: "Zenk is not reachable (status 502) — trying again…", retry: true }],
    ["no answer at all", "unreachable", { text: "Zenk is not reachable (Failed to fetch)" }, { text: "Zenk is not reachable (Failed to fetch) — trying again…", retry: true }],
    ["a dropped connection", "dropped", {}, { text: "The connection to Zenk was lost — reconnecting…", retry: true }],
  ];
  for (const [name, kind, detail, want] of cases) assert.deepEqual(connectionWords(kind, detail), want, name);
  // A socket that never opened, by what its address answers a plain request with.
  for (const [status, kind] of [[0, "unreachable"], [502, "unreachable"], [503, "unreachable"], [504, "unreachable"], [403, "refused"], [400, "refused"], [426, "refused"]])
    assert.equal(socketFailure(status), kind, String(status));
  assert.equal(socketProbeUrl({ protocol: "https:", host: "shop.test:8443" }, "shop.test"), "https://shop.test:8443/__zenk/ai/ws?site=shop.test");
});

test("the chat's error lines come back with a replay, after the lines they followed", () => {
  const s = run([
    { type: "session.list", sessions: [{ id: "s1", name: "A" }], currentSessionId: "s1" },
    { type: "history.replay", sessionId: "s1", messages: [{ kind: "user", text: "rename the shop" }] },
    { type: "error", sessionId: "s1", message: "The agent \"codex\" is not installed." },
    { type: "history.replay", sessionId: "s1", messages: [{ kind: "user", text: "rename the shop" }, { kind: "user", text: "again" }] },
  ]);
  assert.deepEqual(s.items.map((i) => [i.kind, i.text]), [["user", "rename the shop"], ["error", "The agent \"codex\" is not installed."], ["user", "again"]]);
  // Another chat's replay has none of them; deleting the chat forgets them.
  assert.deepEqual(reduce(s, { type: "history.replay", sessionId: "s2", messages: [] }).items, []);
  const gone = run([{ type: "session.deleted", sessionId: "s1" }, { type: "history.replay", sessionId: "s1", messages: [] }], s);
  assert.deepEqual(gone.items, []);
  // An error before any chat was on screen stays with the first chat shown, not every chat.
  const early = run([{ type: "error", message: "The agent service is offline" }, { type: "history.replay", sessionId: "s1", messages: [] }]);
  assert.deepEqual(early.items.map((i) => i.text), ["The agent service is offline"]);
  assert.deepEqual(run([{ type: "history.replay", sessionId: "s2", messages: [] }], early).items, []);
  assert.deepEqual(run([{ type: "history.replay", sessionId: "s1", messages: [] }], early).items.map((i) => i.text), ["The agent service is offline"]);
});

test("dashboard: an empty model list says why", () => {
  const agents = [{ id: "claude", installed: false }, { id: "codex", installed: false }, { id: "opencode" }];
  const down = { type: "devtools.status", status: "error", message: "Port 4421 is held by another user (uid 1001)" };
  const cases = [
    ["before the engine answers", [], "Waiting for the studio engine to list the models…"],
    ["the engine not running", [down, { type: "devtools.status", status: "disconnected" }],
     "No models: the studio engine is not running: Port 4421 is held by another user (uid 1001)."],
    ["the engine back, not answered yet", [down, { type: "devtools.status", status: "open" }], "Waiting for the studio engine to list the models…"],
    ["an earlier empty answer, the engine now down", [{ type: "models", models: [], agents: [{ id: "claude", installed: true }] }, down],
     "No models: the studio engine is not running: Port 4421 is held by another user (uid 1001)."],
    ["no agent installed", [{ type: "models", models: [], agents }],
     "No coding agent is installed (claude, codex, opencode): install one, then refresh."],
    ["an agent installed, no model listed", [{ type: "models", models: [], agents: [{ id: "claude", installed: true }] }],
     "Zenk's AI engine lists no models."],
    ["an answer without agents", [{ type: "models", models: [] }], "Zenk's AI engine lists no models."],
    ["models listed", [{ type: "models", models: ["claude"], agents }], ""],
    ["the list emptied by a refresh", [{ type: "models", models: ["claude"], agents }, { type: "models", models: [], agents }],
     "No coding agent is installed (claude, codex, opencode): install one, then refresh."],
  ];
  for (const [name, messages, note] of cases) assert.equal(dashboard.modelsNote(board(messages)), note, name);
});

test("dashboard: the providers' line is one state, never a wait beside an error", () => {
  const down = { status: "error", message: "Port 4421 is held by another user (uid 1001)" };
  const cases = [
    ["waiting", [], undefined, "Waiting for the engine…"],
    ["the engine's error is the state", [{ type: "opencode.error", error: "OpenCode engine is not installed" }], undefined, ""],
    ["the engine not running", [], down, "The studio engine is not running: Port 4421 is held by another user (uid 1001)."],
    ["listed", [{ type: "opencode.providers", all: [{ id: "a" }, { id: "b" }], connected: ["a"] }], undefined, "1 of 2 connected"],
  ];
  for (const [name, messages, engine, line] of cases)
    assert.equal(prov.providersNote(messages.reduce(prov.reduceProviders, prov.initialProviders()), engine), line, name);
});

test("dashboard: provider sign-in with a key, through the provider's page, and sign-out", () => {
  const feed = (messages, start = prov.initialProviders()) => messages.reduce(prov.reduceProviders, start);
  let s = feed([{ type: "opencode.providers", all: [{ id: "anthropic", name: "Anthropic" }, { id: "openai" }, { name: "no id" }, null], connected: ["openai", 3] }]);
  assert.deepEqual(s.providers, [{ id: "anthropic", name: "Anthropic" }, { id: "openai", name: "openai" }]);
  assert.deepEqual(s.connected, ["openai"]);

  // Opening asks for the methods once; opening it again closes it and sends nothing.
  let step = prov.toggleProvider(s, "anthropic");
  assert.deepEqual(step.message, { type: "opencode.provider.auth", providerId: "anthropic" });
  s = feed([{ type: "opencode.provider.auth", methods: {
    anthropic: [{ type: "oauth", label: "Claude account", prompts: [{ type: "select", key: "plan", message: "Plan", options: [{ label: "Pro", value: "pro" }, { label: "Max", value: "max" }] },
                                                                      { type: "text", key: "org", message: "Organisation", when: { key: "plan", op: "eq", value: "max" } }] },
                { type: "api", label: "API key" }],
    openai: [] } }], step.state);
  assert.equal(prov.toggleProvider(s, "anthropic").message, null);
  assert.equal(prov.toggleProvider(s, "anthropic").state.open, null);
  assert.deepEqual(s.methods.openai.map((m) => m.label), ["API key"]);
  const oauth = s.methods.anthropic[0];
  assert.deepEqual(prov.defaultInputs(oauth), { plan: "pro" });
  assert.deepEqual(prov.visiblePrompts(oauth, { plan: "pro" }).map((p) => p.key), ["plan"]);
  assert.deepEqual(prov.visiblePrompts(oauth, { plan: "max" }).map((p) => p.key), ["plan", "org"]);

  // An API key is sent trimmed; an empty one sends nothing.
  assert.equal(prov.saveApiKey(s, "anthropic", "   ").message, null);
  assert.deepEqual(prov.saveApiKey(s, "anthropic", " sk-1 ").message, { type: "opencode.auth.set", providerId: "anthropic", key: "sk-1" });

  // A code sign-in: the engine's page, then the pasted code goes back with the method started.
  step = prov.startAuthorization(s, "anthropic", 0, { plan: "max", org: "acme", junk: 5 });
  assert.deepEqual(step.message, { type: "opencode.oauth.authorize", providerId: "anthropic", method: 0, inputs: { plan: "max", org: "acme" } });
  assert.equal(step.state.saving, "anthropic");
  s = feed([{ type: "opencode.oauth.authorized", providerId: "anthropic", authorization: { url: "https://example.org/auth", method: "code", instructions: "Paste the code: AB-12 " } }], step.state);
  assert.equal(s.saving, null);
  assert.equal(prov.confirmationCode(s.authorizations.anthropic.instructions), "AB-12");
  const empty = prov.completeAuthorization(s, "anthropic", " ");
  assert.equal(empty.message, null);
  assert.equal(empty.state.error, "Enter the authorization code before continuing.");
  assert.deepEqual(prov.completeAuthorization(s, "anthropic", "AB-12").message, { type: "opencode.oauth.callback", providerId: "anthropic", method: 0, code: "AB-12" });

  // A browser sign-in is confirmed without a code and waits for the engine.
  const auto = feed([{ type: "opencode.oauth.authorized", providerId: "openai", authorization: { url: "javascript:alert(1)" } }], s);
  assert.equal(auto.saving, "openai");
  assert.equal(prov.openableUrl(auto.authorizations.openai.url), "");
  assert.deepEqual(prov.completeAuthorization(auto, "openai", "").message, { type: "opencode.oauth.callback", providerId: "openai", method: 0 });

  // The engine's success closes the sign-in; its error is shown, with a fallback text.
  const done = feed([{ type: "opencode.auth.updated", providerId: "anthropic" }], s);
  assert.equal(done.authorizations.anthropic, undefined);
  assert.equal(done.open, null);
  assert.equal(feed([{ type: "opencode.error", action: "opencode.auth.set", error: "invalid key" }], s).error, "invalid key");
  assert.equal(feed([{ type: "opencode.error", action: "opencode.auth.set" }], s).error, "Something went wrong. Please try again.");
  assert.deepEqual(prov.disconnect(s, "openai").message, { type: "opencode.auth.remove", providerId: "openai" });
  assert.deepEqual(prov.providersRequest(), { type: "opencode.providers.list" });
  const cases = [["Enter: a: B ", "B"], ["no colon", "no colon"], ["ends:", ""]];
  for (const [text, code] of cases) assert.equal(prov.confirmationCode(text), code, text);
});
