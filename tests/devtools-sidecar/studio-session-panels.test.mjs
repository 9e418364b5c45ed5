// The site, dumps, workspaces and agent panels of the studio page: their state rules fed
// the application's messages as the session sends them, and the messages they send.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as site from "../../web/studio/src/panels/site-model.js";
import * as dumps from "../../web/studio/src/panels/dumps-model.js";
import * as workspaces from "../../web/studio/src/panels/workspaces-model.js";
import * as agent from "../../web/studio/src/panels/agent-model.js";

const run = (model, messages, start = model.initialState()) => messages.reduce(model.reduce, start);

const shop = {
  name: "shop", host: "shop.test", url: "https://shop.test", path: "/home/u/shop/", secured: true, phpVersion: "8.3",
  isolatedPhpVersion: null, defaultPhpVersion: "8.3",
  availablePhpVersions: [{ version: "8.4", installed: false }, { version: "8.3", installed: true }],
  databaseName: "shop",
  services: {
    database: { current: { kind: "service", id: "u-1" }, native: [{ id: "sqlite", name: "SQLite", type: "native" }],
                installed: [{ id: "u-1", name: "MySQL 8", type: "mysql", port: "3306" }], available: [{ type: "postgresql", name: "PostgreSQL" }] },
    queue: { current: { kind: "unmanaged" }, native: [{ id: "sync", name: "Sync", type: "native" }], installed: [], available: [] },
    cache: { current: { kind: "native", id: "file" }, native: [{ id: "file", name: "File", type: "native" }], installed: [], available: [] },
    broadcasting: { current: { kind: "native", id: "log" }, native: [{ id: "log", name: "Log", type: "native" }], installed: [], available: [] },
  },
};

test("site: the site, its PHP choices and service rows", () => {
  const s = run(site, [{ type: "site.info", site: shop }]);
  assert.deepEqual(site.phpChoices(s.site).map((c) => [c.label, c.current]), [["PHP 8.4 (install)", false], ["PHP 8.3 · global", false]]);
  const rows = site.serviceRows(s.site);
  assert.deepEqual(rows.map((r) => [r.category, r.selected, r.unmanaged, r.options.map((o) => o.label)]), [
    ["database", "service:u-1", false, ["SQLite", "MySQL 8 :3306"]],
    ["queue", "", true, ["Sync"]],
    ["cache", "native:file", false, ["File"]],
    ["broadcasting", "native:log", false, ["Log"]],
  ]);
  assert.deepEqual(rows[0].options[1].message, { type: "site.service.set", category: "database", kind: "service", serviceId: "u-1" });
  assert.deepEqual(rows[1].options[0].message, { type: "site.service.set", category: "queue", kind: "native", nativeId: "sync" });
  assert.deepEqual(rows[0].installs, [{ label: "Install PostgreSQL", message: { type: "site.service.install", category: "database", serviceType: "postgresql" } }]);
  assert.equal(run(site, [{ type: "site.info", site: null }]).site, null);
  assert.deepEqual(site.actionMessage("isolate", "8.4"), { type: "site.action", action: "isolate", version: "8.4" });
  assert.deepEqual(site.actionMessage("secure"), { type: "site.action", action: "secure" });
  assert.deepEqual(site.databaseMessage("shop_2", true), { type: "site.database.set", database: "shop_2", create: true });
});

test("site: action results, installs and databases", () => {
  const cases = [
    { start: { pending: "isolate", pendingVersion: "8.4" },
      messages: [{ type: "site.action.result", action: "isolate", success: false, error: "Failed to install PHP 8.4: The download of php 8.4 answered 404" }],
      line: (s) => site.resultLine(s.result), want: "Could not switch the site to PHP 8.4: Failed to install PHP 8.4: The download of php 8.4 answered 404" },
    { start: { pending: "isolate", pendingVersion: "8.4" }, messages: [{ type: "site.action.result", action: "isolate", success: true }],
      line: (s) => site.resultLine(s.result), want: "The site runs on PHP 8.4." },
    { messages: [{ type: "site.action.result", action: "secure", success: true }], line: (s) => site.resultLine(s.result), want: "The site is served over HTTPS." },
    { messages: [{ type: "site.action.result", action: "unisolate", success: false }], line: (s) => site.resultLine(s.result),
      want: "Could not switch the site back to the global PHP." },
    { messages: [], line: () => site.pendingLine("isolate", "8.3"), want: "Switching the site to PHP 8.3…" },
    { messages: [{ type: "php.install.progress", version: "8.4", state: "started" }, { type: "php.install.progress", version: "8.4", state: "progress", progress: 0.42 }],
      line: (s) => site.installLine(s.phpInstall, "PHP 8.4"), want: "Installing PHP 8.4… 42%" },
    { messages: [{ type: "service.install.progress", category: "database", serviceType: "postgresql", state: "failed" }],
      line: (s) => site.installLine(s.serviceInstall, s.serviceInstall.serviceType), want: "postgresql could not be installed" },
    { messages: [{ type: "site.databases", databases: ["a", 3, "b"] }], line: (s) => s.databases.list.join(","), want: "a,b" },
    { messages: [{ type: "site.databases", databases: [], error: "Service not found" }], line: (s) => s.databases.error, want: "Service not found" },
  ];
  for (const c of cases) assert.equal(c.line(run(site, c.messages, { ...site.initialState(), ...c.start })), c.want, JSON.stringify(c.messages));
});

test("site: the control that keeps the focus when the panel is drawn anew", () => {
  const link = "A http://shop.test", https = "BUTTON Serve over HTTPS", http = "BUTTON Serve over HTTP", editor = "BUTTON Open in editor";
  const cases = [
    { name: "an answer redraws the same controls", before: { key: editor, at: 2 }, after: [link, https, editor], want: 2 },
    { name: "the control moved: a section above it grew", before: { key: editor, at: 2 }, after: [link, "SELECT PHP version", https, editor], want: 3 },
    { name: "its label changed: the same place", before: { key: https, at: 1 }, after: [link, http, editor], want: 1 },
    { name: "it went (disabled while pending): the control now at its place", before: { key: https, at: 1 }, after: [link, editor], want: 1 },
    { name: "the panel shrank below its place: the last control", before: { key: "BUTTON Create", at: 5 }, after: [link, https], want: 1 },
    { name: "a key drawn twice: the one at the same place", before: { key: "BUTTON Install", at: 3 }, after: [link, "BUTTON Install", https, "BUTTON Install"], want: 3 },
    { name: "no control left (loading again)", before: { key: link, at: 0 }, after: [], want: -1 },
    { name: "the focus was elsewhere", before: null, after: [link], want: -1 },
  ];
  for (const c of cases) assert.equal(site.refocusIndex(c.before, c.after), c.want, c.name);
});

test("site: the share through Lantaro", () => {
  const view = (messages) => site.shareView(run(site, messages).share);
  assert.deepEqual(view([]), { line: "Share status unknown", start: false, stop: false, needsToken: false });
  assert.deepEqual(view([{ type: "lantaro.status", running: false, tokenSet: false }]),
                   { line: "Add your Lantaro token to share this site", start: false, stop: false, needsToken: true });
  // The full form's URL stays when a reply form follows without one.
  assert.deepEqual(view([{ type: "lantaro.status", running: true, sharedUrl: "https://x.lantaro.dev", dashboardUrl: "http://127.0.0.1:4040", error: null },
                         { type: "lantaro.status", running: true, tokenSet: true }]),
                   { line: "Shared at https://x.lantaro.dev", start: false, stop: true, needsToken: false });
  assert.equal(view([{ type: "lantaro.status", running: false, sharedUrl: null, error: "token rejected", tokenSet: true }]).line, "Share failed: token rejected");
});

test("site: cloud ship steps, cancel, result and questions", () => {
  const view = (messages) => site.cloudView(run(site, messages).cloud);
  assert.equal(view([{ type: "cloud.status", connected: false, shipping: false }]).connect, true);
  const shipping = view([{ type: "cloud.status", connected: true, shipping: false }, { type: "cloud.step", label: "Building", stage: "building", elapsed: "12s" }]);
  assert.deepEqual(shipping, { line: "Building (12s)", connect: false, ship: false, cancel: true, link: "" });
  const done = view([{ type: "cloud.status", connected: true, shipping: true }, { type: "cloud.exited", exitCode: 0, duration: "1m 2s", url: "https://shop.torvane.app" }]);
  assert.deepEqual(done, { line: "Shipped in 1m 2s", connect: false, ship: true, cancel: false, link: "https://shop.torvane.app" });
  assert.equal(view([{ type: "cloud.step", label: "x" }, { type: "cloud.exited", exitCode: 1 }, { type: "cloud.error", message: "Composer failed" }]).line,
               "Ship failed: Composer failed");
  assert.equal(view([{ type: "cloud.step", label: "x" }, { type: "cloud.exited", exitCode: -1 }]).line, "Ship failed: cancelled");

  const asked = run(site, [{ type: "prompt.request", requestId: "r1", label: "Which region?", options: [{ value: "eu", label: "Europe" }, "us"] }]);
  assert.deepEqual(site.promptView(asked.prompt).choices, [{ value: "eu", label: "Europe" }, { value: "us", label: "us" }]);
  assert.deepEqual(site.promptAnswer(asked.prompt, "eu"), { type: "prompt.response", requestId: "r1", cancelled: false, value: "eu" });
  assert.deepEqual(site.promptAnswer(asked.prompt, "eu", true), { type: "prompt.response", requestId: "r1", cancelled: true, value: null });
  assert.equal(site.promptView({ requestId: "r2", label: "Deploy?", yes: "Ship it" }).choices[0].label, "Ship it");
  assert.equal(site.promptView({ requestId: "r3", label: "App name" }).kind, "text");
  assert.equal(run(site, [{ type: "prompt.request", requestId: "r" }, { type: "cloud.exited", exitCode: 130 }]).prompt, null);
});

test("dumps: a payload's place as the editor opens it", () => {
  // [location, site_path] → [path the editor opens, line, text shown]; no path: not openable.
  const cases = [
    ["/home/u/My Sites/shop/app/Http/Kernel.php:42", "/home/u/My Sites/shop/", "app/Http/Kernel.php", 42, "app/Http/Kernel.php:42"],
    ["/home/u/shop/dump.php:3", "/home/u/shop", "dump.php", 3, "dump.php:3"],
    ["/home/u/shop/routes/web.php", "/home/u/shop", "routes/web.php", null, "routes/web.php"],
    // Another folder whose name starts with the site's is not the site.
    ["/home/u/shop-old/index.php:1", "/home/u/shop", null, 1, "/home/u/shop-old/index.php:1"],
    ["/usr/share/php/Foo.php:9", "/home/u/shop", null, 9, "/usr/share/php/Foo.php:9"],
    ["/home/u/shop/../secrets.php:1", "/home/u/shop", null, 1, "/home/u/shop/../secrets.php:1"],
    ["/home/u/shop/a.php:9", "", null, 9, "/home/u/shop/a.php:9"],
    ["C:\\sites\\shop\\index.php:7", "C:\\sites\\shop", "index.php", 7, "index.php:7"],
    ["/home/u/shop/a.php:0", "/home/u/shop", "a.php", null, "a.php"],
  ];
  for (const [location, sitePath, path, line, text] of cases)
    assert.deepEqual(dumps.placeOf({ location, site_path: sitePath }), { path, line, text }, location);
  assert.equal(dumps.placeOf({ site_path: "/home/u/shop" }), null);
  const [entry] = dumps.entries(run(dumps, [{ type: "dumps.payload", dump: { id: "x", payload_type: "dump", location: "/s/a.php:5", site_path: "/s/" } }]));
  assert.deepEqual([entry.where, entry.place], ["a.php:5", { path: "a.php", line: 5, text: "a.php:5" }]);
});

test("dumps: snapshot, live payloads, clear and status", () => {
  const d = (id, extra) => ({ id, payload_type: "dump", site_path: "/s/", ...extra });
  const s = run(dumps, [{ type: "dumps.status", enabled: true, preserveLogs: true, minQueryDuration: 12.5 },
                        { type: "dumps.snapshot", dumps: [d("d1", { label: "first" }), "junk"] },
                        { type: "dumps.payload", dump: d("d2", { payload_type: "executed_query", data: { sql: "select 1", time: 1.234 } }) },
                        { type: "dumps.payload", dump: d("d2") }]);
  assert.deepEqual(dumps.entries(s).map((e) => [e.id, e.kind, e.title, e.detail]), [["d2", "query", "select 1", "1.23 ms"], ["d1", "dump", "first", ""]]);
  assert.equal(s.status.preserve, true);
  assert.equal(dumps.statusLine(s), "2 payloads");
  assert.deepEqual(run(dumps, [{ type: "dumps.cleared" }], s).dumps, []);
  assert.equal(dumps.statusLine(run(dumps, [{ type: "dumps.status", enabled: false }])), "Zenk is not capturing dumps (turn it on in the Dumps window)");
  assert.equal(dumps.statusLine(dumps.initialState(false)), "Paused — new dumps are not shown");
  const many = run(dumps, Array.from({ length: dumps.KEEP + 5 }, (_, i) => ({ type: "dumps.payload", dump: d("d" + i) })));
  assert.equal(many.dumps.length, dumps.KEEP);
  assert.equal(many.dumps[0].id, "d5");
  const shown = dumps.entries(run(dumps, [{ type: "dumps.snapshot", dumps: [
    d("d7", { data: { cli_content: "\"hello\"", dump: { t: "string", v: "hello" } } }),
    d("d8", { payload_type: "request", payload_name: "request", data: { Method: "GET", URI: "/dump.php", Status: 200, Duration: 1.7 } })] }]));
  assert.deepEqual(shown.map((e) => [e.kind, e.title]), [["request", "GET /dump.php 200"], ["dump", "\"hello\""]]);
  assert.deepEqual(["log", "request", "cache", "job", "mail"].map((n) => dumps.kindOf({ payload_name: n, payload_type: n === "cache" ? "cache_hit" : "x" })),
                   ["log", "request", "cache", "job", "x"]);
});

test("workspaces: list, create with its steps, delete and the merge and base pull", () => {
  const list = { type: "workspace.list", parentSite: "shop", parentBranch: "main", currentHost: null, defaults: { database: "shop_ws" },
                 workspaces: [{ host: "shop-a", url: "http://shop-a.test/", branch: "zenk/a", busy: true, status: "ready" },
                              { host: "shop-b", url: "http://shop-b.test/", branch: "zenk/b", busy: false, status: "provisioning" }] };
  let s = run(workspaces, [list]);
  assert.deepEqual(workspaces.rows(s).map((r) => [r.host, r.state]), [["shop-a", "agent working"], ["shop-b", "setting up…"]]);
  s = run(workspaces, [{ type: "workspace.creating", step: "clone" }], s);
  assert.equal(workspaces.createLine(s), "Creating the worktree…");
  s = run(workspaces, [{ type: "workspace.creating", step: "link" }], s);
  assert.equal(workspaces.createLine(s), "Setting up the site…");
  s = run(workspaces, [{ type: "workspace.created", workspace: { host: "shop-c", url: "http://shop-c.test/" }, promptQueued: true }], s);
  assert.equal(workspaces.createLine(s), "Created shop-c — the agent's prompt is queued");
  assert.equal(workspaces.createLine(run(workspaces, [{ type: "workspace.creating", step: "clone" }, { type: "workspace.create_error", message: "git failed" }])),
               "Could not create the workspace: git failed");

  s = workspaces.deleting(s, "shop-a");
  assert.equal(workspaces.rows(s)[0].state, "deleting…");
  const gone = run(workspaces, [{ type: "workspace.deleted", host: "shop-a", parentUrl: "http://shop.test/" }], s);
  assert.deepEqual(workspaces.rows(gone).map((r) => r.host), ["shop-b"]);
  // The line that told of a creation goes with that workspace, not with another.
  const made = run(workspaces, [{ type: "workspace.created", workspace: { host: "shop-a", url: "http://shop-a.test/" } }], s);
  assert.equal(workspaces.createLine(run(workspaces, [{ type: "workspace.deleted", host: "shop-b" }], made)), "Created shop-a");
  assert.equal(workspaces.createLine(run(workspaces, [{ type: "workspace.deleted", host: "shop-a" }], made)), "");
  const failed = run(workspaces, [{ type: "error", message: "Zenk couldn't remove the workspace." }], s);
  assert.equal(failed.error, "Zenk couldn't remove the workspace.");
  assert.equal(workspaces.rows(failed)[0].state, "agent working");
  assert.equal(run(workspaces, [{ type: "error", message: "unrelated" }]).error, "");

  const merge = (messages) => workspaces.progressLine(run(workspaces, messages), "merge");
  assert.equal(merge([{ type: "workspace.merge.started" }]), "Merging into the main site…");
  assert.equal(merge([{ type: "workspace.merge.started" }, { type: "workspace.merge.error", message: "conflicts in app.php" }]), "conflicts in app.php");
  assert.equal(merge([{ type: "workspace.merge.error" }]), "Merge failed");
  assert.equal(workspaces.progressLine(run(workspaces, [{ type: "workspace.pull_base.error", message: "" }]), "pull"), "");
  assert.equal(workspaces.progressLine(run(workspaces, [{ type: "workspace.pull_base.completed" }]), "pull"), "Updated from main");

  assert.deepEqual(workspaces.createMessage({ prompt: "  add a login page ", agent: "codex", database: "", enterAgent: true }),
                   { type: "workspace.create", prompt: { text: "add a login page", agent: "codex" }, enterAgent: { tool: "codex" } });
  assert.deepEqual(workspaces.createMessage({ prompt: " ", agent: "claude", database: "shop_x" }), { type: "workspace.create", database: "shop_x" });
});

test("agent: the catalogue's models, the last answer and tool updates", () => {
  const s = run(agent, [{ type: "models", models: ["claude:sonnet", "codex:gpt-5", "opencode:x"],
                          capabilities: [{ id: "claude:sonnet", agent: "claude", label: "Sonnet" }], agents: [{ id: "claude", installed: true }] },
                        { type: "agent.message", text: "Done: added the page." }, { type: "agent.message", text: "  " },
                        { type: "devtools.update", tool: "zenk-devtools-helper", version: "1.4.0", state: "pending" },
                        { type: "session.non_git" }], agent.initialState("codex:gpt-5"));
  assert.deepEqual(agent.modelGroups(s).map((g) => [g.agent, g.models.map((m) => m.label)]),
                   [["claude", ["Sonnet"]], ["codex", ["codex:gpt-5"]], ["opencode", ["opencode:x"]]]);
  assert.equal(agent.chosenModel(s), "codex:gpt-5");
  assert.equal(agent.chosenModel(agent.initialState("gone:model")), "");
  assert.equal(s.lastAnswer, "Done: added the page.");
  assert.equal(agent.updateLine(s.update), "An update of zenk-devtools-helper 1.4.0 is ready");
  assert.equal(s.nonGit, true);
  assert.equal(run(agent, [{ type: "repo.git_initialized" }], s).nonGit, false);
  assert.equal(agent.modelsNote(run(agent, [{ type: "models", models: [], agents: [{ id: "claude", installed: false }] }])),
               "No coding agent is installed (claude): install one, then refresh.");
});
