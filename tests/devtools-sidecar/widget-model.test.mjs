// The served pages' widget: its process rows fed the application's messages, and the
// reports it posts for the page context intake.
import { test } from "node:test";
import assert from "node:assert/strict";
import { contextReport, initialState, lastLine, ownPath, processRows, reduce } from "../../resources/studio-widget/widget-model.js";

const run = (messages) => messages.reduce(reduce, initialState());
const shown = (rows) => rows.map((r) => [r.name, r.state, r.last, r.action ? r.action.label + " " + r.action.message.type : null]);

test("process rows follow the application's statuses and output", () => {
  const cases = [
    { name: "nothing reported: no rows", messages: [], rows: [] },
    { name: "dev command unavailable (no framework command) shows no row",
      messages: [{ type: "dev.status", available: false, running: false, processes: [] }], rows: [] },
    { name: "dev command's processes, their last lines and Stop",
      messages: [{ type: "dev.status", available: true, running: true,
                   processes: [{ label: "server", state: "running" }, { label: "queue", state: "restarting", attempt: 2, max: 5 }] },
                 { type: "dev.output", label: "server", stream: "stdout", text: "booting\n\u001b[32mready on :8000\u001b[0m\n\n" },
                 { type: "dev.output", label: "server", text: "\n" }],
      rows: [["server", "running", "ready on :8000", "Stop dev.stop"], ["queue", "restarting (2/5)", "", "Stop dev.stop"]] },
    { name: "a page that attaches gets the buffered output's last line",
      messages: [{ type: "dev.status", available: true, running: true, processes: [{ label: "vite", state: "running" }] },
                 { type: "dev.replay", label: "vite", lines: [{ stream: "stdout", text: "VITE ready" }, { stream: "stderr", text: "warn: x\n" }] }],
      rows: [["vite", "running", "warn: x", "Stop dev.stop"]] },
    { name: "a dev command that failed to boot offers Start",
      messages: [{ type: "dev.status", available: true, running: false, bootFailed: true, processes: [] }],
      rows: [["Dev command", "failed to start", "", "Start dev.start"]] },
    { name: "an exited process shows its exit code",
      messages: [{ type: "dev.status", available: true, running: false, exitCode: 1, processes: [{ label: "server", state: "exited", exitCode: 1 }] }],
      rows: [["server", "exited (1)", "", "Start dev.start"]] },
    { name: "Vite, the log tail and the queue worker with their terminals' last lines",
      messages: [{ type: "vite.status", state: "running_owned" }, { type: "dunfy.status", running: false }, { type: "queue.status", running: true },
                 { type: "term.data", terminalId: "vite", data: "  VITE v5  ready\r\n  ➜  Local: http://localhost:5173/\r\n" },
                 { type: "term.data", terminalId: "queue-listen", data: "Processing job 7" },
                 { type: "term.data", terminalId: "other", data: "not ours" }],
      rows: [["Vite", "running", "➜  Local: http://localhost:5173/", "Stop vite.stop"], ["Logs", "stopped", "", "Start logs.start"],
             ["Queue", "running", "Processing job 7", "Stop queue.stop"]] },
    { name: "Vite started elsewhere has no button of its own",
      messages: [{ type: "vite.status", state: "running_external" }], rows: [["Vite", "running (started elsewhere)", "", null]] },
    { name: "failed Vite can be started again",
      messages: [{ type: "vite.status", state: "failed" }], rows: [["Vite", "failed", "", "Start vite.start"]] },
    { name: "a site without Vite has no Vite row", messages: [{ type: "vite.status", state: "not_applicable" }], rows: [] },
  ];
  for (const c of cases) assert.deepEqual(shown(processRows(run(c.messages))), c.rows, c.name);
});

test("last line of terminal output", () => {
  assert.equal(lastLine("a\nb\n\n"), "b");
  assert.equal(lastLine("\u001b[2J\u001b[H", "kept"), "kept");
  assert.equal(lastLine("50%\r75%\r"), "75%");
  assert.equal(lastLine("\u001b]0;title\u0007done"), "done");
});

test("page context reports", () => {
  const load = contextReport({ host: "Shop.test:8443", url: "https://shop.test:8443/cart?x=1", title: "Cart", path: "/cart?x=1", status: 200, pageLoad: true });
  assert.deepEqual(load, { site: "shop.test", context: { url: "https://shop.test:8443/cart?x=1", title: "Cart" },
                           request: { method: "GET", path: "/cart?x=1", status: 200, pageLoad: true } });
  const failed = contextReport({ host: "shop.test", url: "https://shop.test/", title: "", method: "GET", path: "/api/items", status: 500 });
  assert.deepEqual(failed.error, { status: 500, message: "HTTP 500 for GET /api/items", request: { method: "GET", path: "/api/items" } });
  assert.equal(failed.request.pageLoad, false);
  assert.equal(contextReport({ host: "shop.test", path: "/", status: 404 }).error, undefined);
  assert.equal(ownPath("https://shop.test/api?q=1", "https://shop.test"), "/api?q=1");
  assert.equal(ownPath("https://cdn.example/x.js", "https://shop.test"), null);
  assert.equal(ownPath("::bad", "https://shop.test"), "/::bad");
});
