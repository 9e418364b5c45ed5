// The studio page's own account of its state, as a person meets it, while the test takes
// parts away under it: the C++ side answers the requests this script writes into the
// control folder ("stop-sidecar", "start-sidecar", "stop-zenk", "start-zenk",
// "add-dev-command"; see control()).
//   node studio-state.mjs --url STUDIO --dashboard URL --widget URL --php FILE --shots DIR
//                         --control DIR [--spki HASH]...
// FILE: a site-relative PHP file with a syntax error. WIDGET: a page of the site that
// carries the badge.
// Prints {"secure", "engineUp", "processes"…, "vite": {states, state, why, output},
//         "dev": {absent, states, state, why}, "diagnostic": {text}, "isolate",
//         "isolateAlert", "chat": {promptsBefore, errorsBefore, promptsAfter, errorsAfter},
//         "zenkDown": [status lines], "zenkBack", "engineDown": {reason, header, status,
//         notes, openError, openErrorAfterSeconds, openErrorDismissed}, "engineBack",
//         "dashboard": {title, heading, noAddress, unlinked, modelOptions, modelsNote,
//         providersNote, header: [{width, rows, overflows}]}, "widget": {opaque, bordered,
//         onTop, earlyErrors: {copies, recorded}}, "shots", "console"}.
import { existsSync, readFileSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { main, withBrowser } from "./runner.mjs";

// Asks the test for `what` and waits for its answer line.
async function control(folder, what, timeout = 60000) {
  const done = join(folder, "done-" + what);
  if (existsSync(done)) unlinkSync(done);
  writeFileSync(join(folder, "ask-" + what), "");
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (existsSync(done)) {
      const said = readFileSync(done, "utf8");
      unlinkSync(done);
      return said;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the test did not answer " + what);
}

main(async (o) =>
  withBrowser({ spki: o.spki }, async (browser) => {
    const out = { shots: [], console: [] };
    // A failure the step itself brings about (Zenk's server away answers 502) is not the
    // page's error.
    let expected = null;
    const watch = (page) => {
      page.on("console", (m) => {
        if (m.type() !== "error" || m.location().url.endsWith("/favicon.ico")) return;
        if (expected && expected.test(m.text())) return;
        out.console.push(m.text());
      });
      page.on("pageerror", (e) => out.console.push(String(e)));
    };
    const page = await browser.newPage({ viewport: { width: 1400, height: 860 }, colorScheme: "light" });
    watch(page);
    const wait = (fn, arg, timeout = 60000) => page.waitForFunction(fn, arg, { timeout });
    const text = (sel) => page.locator(sel).first().textContent();
    const tab = (name) => page.click(`.tabs button[data-tab="${name}"]`);
    async function shoot(name, on = page) {
      for (const scheme of ["light", "dark"]) {
        await on.emulateMedia({ colorScheme: scheme });
        await on.waitForTimeout(150);
        const file = join(o.shots, name + "-" + scheme + ".png");
        await on.screenshot({ path: file });
        out.shots.push(file);
      }
      await on.emulateMedia({ colorScheme: "light" });
    }
    // Every text a element shows from now on, in order.
    async function recordTexts(selector, key) {
      await page.evaluate(([sel, k]) => {
        const el = document.querySelector(sel);
        const seen = (window[k] = [el.textContent]);
        new MutationObserver(() => { if (seen.at(-1) !== el.textContent) seen.push(el.textContent); })
          .observe(el, { childList: true, characterData: true, subtree: true });
      }, [selector, key]);
    }
    const recorded = (key) => page.evaluate((k) => window[k], key);
    const connected = () => wait(() => document.getElementById("status").textContent === "Connected");

    await page.goto(o.url, { waitUntil: "domcontentloaded", timeout: 30000 });
    out.secure = await page.evaluate(() => window.isSecureContext);
    try {
      await connected();
    } catch {
      throw new Error("the page never connected; its status: " + (await text("#status")) + "; console: " + out.console.join(" | "));
    }
    await wait(() => document.getElementById("engine").textContent === "Studio engine running");
    out.engineUp = await text("#engine");

    // Processes: the dev command is absent and says why; Vite fails and says so.
    await tab("processes");
    const pill = (id) => `.runner[data-runner="${id}"] .pill`;
    await page.click('.runner[data-runner="dev"]');
    await wait((sel) => document.querySelector(sel).textContent === "Not available", pill("dev"));
    out.dev = { absent: await text(".runner-detail .why") };
    await page.click('.runner[data-runner="vite"]');
    await wait((sel) => document.querySelector(sel).textContent === "Stopped", pill("vite"));
    await recordTexts(pill("vite"), "__viteStates");
    await page.click(".runner-detail .start");
    await wait((sel) => document.querySelector(sel).textContent === "Failed", pill("vite"), 90000);
    // What the application reports after the exit must not turn it back to Stopped.
    await page.waitForTimeout(4000);
    out.vite = { states: await recorded("__viteStates"), state: await text(pill("vite")), why: await text(".runner-detail .why"),
                 output: await text('.runner-output[data-runner="vite"]') };
    await shoot("processes-vite-failed");

    // Editor: the language server's diagnostic, its source apart from its message.
    await tab("editor");
    await page.fill("#file-filter", o.php);
    await page.click(`#files li >> text="${o.php}"`);
    await wait(() => document.querySelector(".lsp-state").textContent.startsWith("PHP server ready"), null, 90000);
    await wait(() => document.querySelectorAll(".panel-editor .cm-lint-marker-error, .panel-editor .cm-lint-marker-warning").length > 0, null, 120000);
    await page.locator(".panel-editor .cm-lint-marker-error, .panel-editor .cm-lint-marker-warning").first().hover();
    await page.waitForSelector(".cm-tooltip-lint .cm-diagnostic", { timeout: 10000 });
    out.diagnostic = { text: await text(".cm-tooltip-lint .cm-diagnostic") };
    await shoot("editor-diagnostic");

    // Site: PHP 8.3, which cannot be installed here.
    await tab("site");
    const php = page.locator('#tab-site select[aria-label="PHP version"]');
    await php.waitFor({ timeout: 20000 });
    await php.selectOption("8.3");
    const line = page.locator("#tab-site .status-line").filter({ hasText: "PHP 8.3" }).first();
    await wait(() => [...document.querySelectorAll("#tab-site .status-line")].some((p) => p.textContent.startsWith("Could not")), null, 90000);
    out.isolate = await line.textContent();
    out.isolateAlert = await text('#errors .error-note[data-key="site-action"] span');
    await shoot("site-php-failed");
    await page.click('#errors .error-note[data-key="site-action"] .dismiss');

    // The chat: a prompt for an agent that is not installed ends in an error line; both
    // stay over a reconnect while Zenk's own server is away and back.
    await page.selectOption("#agent", "codex");
    await page.fill("#prompt", "rename the shop");
    await page.click("#send");
    await wait(() => document.querySelectorAll("#messages li.error").length > 0, null, 60000);
    await wait(() => document.querySelectorAll("#messages li.user").length > 0, null, 30000);
    const chatLines = () => page.evaluate(() => ({
      prompts: [...document.querySelectorAll("#messages li.user")].map((l) => l.textContent),
      errors: [...document.querySelectorAll("#messages li.error")].map((l) => l.textContent),
    }));
    const before = await chatLines();
    await recordTexts("#status", "__statuses");
    expected = /status of 502|WebSocket connection|ERR_CONNECTION|net::/;
    await control(o.control, "stop-zenk");
    await wait(() => window.__statuses.some((s) => s.startsWith("Zenk is not reachable (status 502)")), null, 60000);
    await shoot("status-zenk-down");
    await control(o.control, "start-zenk");
    await connected();
    expected = null;
    out.zenkDown = await recorded("__statuses");
    out.zenkBack = await text("#status");
    await wait((n) => document.querySelectorAll("#messages li.error").length >= n && document.querySelectorAll("#messages li.user").length > 0,
               before.errors.length, 30000);
    await page.waitForTimeout(1500);
    const after = await chatLines();
    out.chat = { promptsBefore: before.prompts, errorsBefore: before.errors, promptsAfter: after.prompts, errorsAfter: after.errors };

    // The engine away: the header says so with the application's reason, and so does
    // every part of the page that needs it.
    const reason = await control(o.control, "stop-sidecar");
    await wait(() => document.getElementById("engine").textContent.startsWith("Studio engine not running"), null, 30000);
    // The reason changes once, from the drop to the first failed attempt to reconnect:
    // the page is read once it has settled.
    let settled = await text("#engine");
    for (let since = Date.now(); Date.now() - since < 2500;) {
      await page.waitForTimeout(250);
      const now = await text("#engine");
      if (now !== settled) { settled = now; since = Date.now(); }
    }
    const notes = {};
    for (const name of ["editor", "processes", "workspaces", "repl"]) {
      await tab(name);
      const note = page.locator(`#tab-${name} .engine-note`);
      notes[name] = (await note.count()) && (await note.isVisible()) ? await note.textContent() : "";
    }
    notes.chat = await text("#chat-engine");
    await tab("terminal");
    await wait(() => document.getElementById("term-state").textContent !== "", null, 10000);
    notes.terminal = await text("#term-state");
    await shoot("terminal-engine-down");
    // A file opened now: the application's answer stays on screen.
    await tab("editor");
    await page.fill("#file-filter", "index.php");
    await page.click('#files li >> text="index.php"');
    const openError = page.locator('#errors .error-note[data-key="file:index.php"]');
    await openError.waitFor({ timeout: 20000 });
    const editorPath = await text(".editor-head .path");
    await shoot("editor-engine-down");
    await page.waitForTimeout(7000);
    const stays = await openError.isVisible();
    const openErrorText = await openError.locator("span").textContent();
    await openError.locator(".dismiss").click();
    out.engineDown = { reason, header: await text("#engine"), status: await text("#status"), notes, openError: openErrorText, editorPath,
                       openErrorAfterSeconds: stays, openErrorDismissed: (await openError.count()) === 0 };

    // The dashboard while the engine is away.
    const board = await browser.newPage({ viewport: { width: 1400, height: 860 }, colorScheme: "light" });
    watch(board);
    await board.goto(o.dashboard, { waitUntil: "domcontentloaded", timeout: 30000 });
    await board.waitForFunction(() => document.getElementById("status").textContent === "Connected", null, { timeout: 30000 });
    await board.waitForFunction(() => /not running/.test(document.getElementById("models-note").textContent), null, { timeout: 30000 });
    await board.waitForFunction(() => document.querySelectorAll("#projects li").length > 0, null, { timeout: 30000 });
    const header = [];
    for (const width of [1060, 1400]) {
      await board.setViewportSize({ width, height: 860 });
      await board.waitForTimeout(200);
      header.push({ width, ...(await board.evaluate(() => {
        const bar = document.querySelector("header.bar");
        // One row: every part's middle at the same height and none taller than a line.
        const parts = [...bar.children].filter((c) => c.offsetParent !== null && !c.classList.contains("grow")).map((c) => c.getBoundingClientRect());
        const middles = parts.map((r) => r.top + r.height / 2);
        const oneRow = Math.max(...middles) - Math.min(...middles) < 6 && parts.every((r) => r.height < 40);
        return { rows: oneRow ? 1 : 2, overflows: bar.scrollWidth > bar.clientWidth + 1 };
      })) });
    }
    out.dashboard = {
      ...(await board.evaluate(() => ({
        title: document.title,
        heading: document.querySelector("header.bar strong").textContent,
        noAddress: ([...document.querySelectorAll("#projects li .why")][0] || { textContent: "" }).textContent,
        unlinked: [...document.querySelectorAll("#projects li .no-link")].map((e) => e.textContent),
        modelOptions: [...document.querySelectorAll("#model option")].map((e) => e.textContent),
        modelsNote: document.getElementById("models-note").textContent,
        providersNote: document.getElementById("providers-note").textContent,
      }))),
      header,
    };
    await board.setViewportSize({ width: 1060, height: 860 });
    await shoot("dashboard-engine-down", board);
    await board.close();

    await control(o.control, "start-sidecar");
    await wait(() => document.getElementById("engine").textContent === "Studio engine running", null, 90000);
    out.engineBack = await text("#engine");

    // The dev command, now present, fails: Failed with its exit in words.
    await control(o.control, "add-dev-command");
    await page.reload({ waitUntil: "domcontentloaded" });
    await connected();
    await tab("processes");
    await page.click('.runner[data-runner="dev"]');
    await wait((sel) => document.querySelector(sel).textContent === "Stopped", pill("dev"), 30000);
    await recordTexts(pill("dev"), "__devStates");
    await page.click(".runner-detail .start");
    await wait((sel) => document.querySelector(sel).textContent === "Failed", pill("dev"), 60000);
    await page.waitForTimeout(3000);
    out.dev = { ...out.dev, states: await recorded("__devStates"), state: await text(pill("dev")), why: await text(".runner-detail .why") };
    await shoot("processes-dev-failed");

    // The widget's panel over the site's WordPress-like page.
    const site = await browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    watch(site);
    await site.goto(o.widget, { waitUntil: "load", timeout: 30000 });
    const badge = site.locator("[data-zenk-studio-badge] button.badge");
    await badge.waitFor({ timeout: 20000 });
    await badge.click();
    await site.locator("[data-zenk-studio-badge] #zenk-panel").waitFor({ state: "visible", timeout: 10000 });
    await site.waitForTimeout(500);
    out.widget = await site.evaluate(() => {
      const host = document.querySelector("[data-zenk-studio-badge]");
      const panel = host.shadowRoot.getElementById("zenk-panel");
      const style = getComputedStyle(panel);
      const alpha = (c) => { const m = /rgba?\(([^)]+)\)/.exec(c); const p = m ? m[1].split(",").map(Number) : []; return p.length === 4 ? p[3] : p.length === 3 ? 1 : 0; };
      const r = panel.getBoundingClientRect();
      const points = [[r.left + 8, r.top + 8], [r.left + r.width / 2, r.top + r.height / 2], [r.right - 8, r.bottom - 8]];
      return {
        opaque: alpha(style.backgroundColor) === 1,
        bordered: parseFloat(style.borderTopWidth) > 0,
        onTop: points.every(([x, y]) => document.elementFromPoint(x, y) === host),
      };
    });
    // The early-error recorder comes in the page's head and again before its end (for a
    // head tag with attributes); the second copy records nothing twice.
    out.widget.earlyErrors = await site.evaluate(() => {
      const copies = [...document.scripts].filter((s) => s.textContent.includes("__ZENK_EARLY_ERRORS__")).length;
      const before = window.__ZENK_EARLY_ERRORS__.length;
      window.dispatchEvent(new ErrorEvent("error", { message: "a page error" }));
      return { copies, recorded: window.__ZENK_EARLY_ERRORS__.length - before };
    });
    await shoot("widget-open", site);
    await site.close();
    return out;
  }), ["spki"]);
