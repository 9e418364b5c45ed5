// Works through the studio page's panels as a person does, against a real Zenk test
// instance: Processes starts and stops Vite, the REPL runs a snippet, the editor gets a
// diagnostic and a completion from the PHP language server, Search finds text and opens
// the match in the editor. Each panel is photographed in light and in dark.
//   node studio-panels.mjs --url URL --shots FOLDER --php FILE --complete-after TEXT --completion LABEL
//                          --search TEXT --snippet CODE --returns TEXT
// FILE: a site-relative PHP file with an error and a call to complete after TEXT.
// Prints {"vite": the states Vite went through, "viteOutput": whether its output showed,
//         "repl": the result line, "diagnostics": the editor's language server line,
//         "completions": the labels offered, "search": the summary, "opened": the editor's
//         file after the match was opened, "shots": the screenshot files, "console": errors}.
import { writeFileSync } from "node:fs";
import { main, withBrowser } from "./runner.mjs";

const PANELS = ["processes", "editor", "repl", "search"];

main(async (o) =>
  withBrowser({}, async (browser) => {
    const page = await browser.newPage({ viewport: { width: 1400, height: 860 }, colorScheme: "light" });
    const errors = [];
    // The site has no icon: the browser's own request for it is not the page's error.
    page.on("console", (m) => { if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text()); });
    page.on("pageerror", (e) => errors.push(String(e)));
    const wait = (fn, arg, timeout = 60000) => page.waitForFunction(fn, arg, { timeout });
    const tab = (name) => page.click(`.tabs button[data-tab="${name}"]`);
    const out = { console: errors, shots: [] };
    // The language server's traffic, to say what went wrong when the editor shows nothing.
    const lspTraffic = [];
    page.on("websocket", (ws) => {
      const keep = (dir) => (f) => {
        const text = typeof f.payload === "string" ? f.payload : "";
        if (/"lsp\./.test(text) && !/window\/logMessage/.test(text)) lspTraffic.push(dir + " " + text.slice(0, 600));
      };
      ws.on("framesent", keep(">"));
      ws.on("framereceived", keep("<"));
    });

    await page.goto(o.url, { waitUntil: "domcontentloaded", timeout: 30000 });
    try {
      await wait(() => document.getElementById("status").textContent === "Connected", null, 60000);
    } catch {
      throw new Error("the page never connected; its status: " + (await page.locator("#status").textContent()) + "; console: " + errors.join(" | "));
    }

    // Processes: Vite starts, runs with its output in the terminal view, and stops.
    await tab("processes");
    await page.click('.runner[data-runner="vite"]');
    const pill = () => page.locator('.runner[data-runner="vite"] .pill').textContent();
    await wait(() => document.querySelector('.runner[data-runner="vite"] .pill').textContent === "Stopped");
    const states = [await pill()];
    await page.click(".runner-detail .start");
    await wait(() => document.querySelector('.runner[data-runner="vite"] .pill').textContent === "Running");
    states.push(await pill());
    await wait(() => /VITE|Local:/.test(document.querySelector('.runner-output[data-runner="vite"]').textContent), null, 60000);
    out.viteOutput = true;
    await shoot("processes-running");
    await page.click(".runner-detail .stop");
    await wait(() => document.querySelector('.runner[data-runner="vite"] .pill').textContent === "Stopped", null, 60000);
    states.push(await pill());
    out.vite = states;

    // REPL: a snippet in the site's context.
    await tab("repl");
    await page.click(".repl-code .cm-content");
    await page.keyboard.insertText(o.snippet);
    await page.keyboard.press("Control+Enter");
    await wait((want) => [...document.querySelectorAll(".repl-runs pre.result, .repl-runs pre.error")].some((p) => p.textContent.includes(want)), o.returns);
    out.repl = await page.locator(".repl-runs li").last().textContent();

    // Editor: the PHP file from the file list, the server's diagnostic and completion.
    await page.fill("#file-filter", o.php);
    await page.click(`#files li >> text="${o.php}"`);
    await wait(() => document.querySelector(".lsp-state").textContent.startsWith("PHP server ready"), null, 60000);
    try {
      await wait(() => document.querySelectorAll(".panel-editor .cm-lint-marker-error, .panel-editor .cm-lint-marker-warning").length > 0, null, 90000);
    } catch {
      writeFileSync(o.shots + "/lsp-traffic.txt", lspTraffic.join("\n"));
      throw new Error("no diagnostic showed; the language server's traffic is in " + o.shots + "/lsp-traffic.txt");
    }
    out.diagnostics = await page.locator(".lsp-state").textContent();
    // The cursor after the text to complete; the server indexes in the background, so ask
    // again until it offers the label.
    await page.locator(".panel-editor .cm-line", { hasText: o["complete-after"] }).click();
    await page.keyboard.press("End");
    let labels = [];
    for (let i = 0; i < 30 && !labels.includes(o.completion); i++) {
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Space");
      try {
        await page.waitForSelector(".cm-tooltip-autocomplete li", { timeout: 5000 });
      } catch { /* nothing offered yet */ }
      labels = await page.$$eval(".cm-tooltip-autocomplete .cm-completionLabel", (els) => els.map((e) => e.textContent));
      if (!labels.includes(o.completion)) await page.waitForTimeout(1000);
    }
    out.completions = labels;
    await shoot("editor-completion");
    await page.keyboard.press("Escape");

    // Search: the result opens in the editor.
    await tab("search");
    await page.fill(".search-query", o.search);
    await page.keyboard.press("Enter");
    await wait(() => /match/.test(document.querySelector(".search-summary").textContent));
    out.search = await page.locator(".search-summary").textContent();
    await shoot("search-results");
    await page.locator(".search-results li").first().click();
    await wait(() => !document.querySelector(".editor-head .path").textContent.includes("loading"));
    out.opened = await page.locator(".editor-head .path").textContent();

    // Every panel in both colour schemes.
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const name of PANELS) {
        await tab(name);
        await page.waitForTimeout(300);
        await shoot(name);
      }
    }
    return out;

    async function shoot(name) {
      const scheme = await page.evaluate(() => (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light"));
      const file = `${o.shots}/${name}-${scheme}.png`;
      await page.screenshot({ path: file });
      out.shots.push(file);
    }
  }));
