// The studio page used from the keyboard alone, as a person who uses no mouse does: the
// chats and files lists, the tabs and every panel behind them, the editor's find and
// replace, the terminal's way out and colours, and a dump's place opened in the editor.
// Every panel is photographed in light and in dark.
//   node studio-keyboard.mjs --url URL --dump URL --file PATH --find TEXT --replace TEXT
//                            --dump-place PATH:LINE --shots DIR [--spki HASH]...
// --dump: a page of the site that dumps; --file: a site file holding TEXT, opened from the
// file list; --dump-place: where the dump's call is, as the dumps panel shows it.
// Prints {"roles": the page's lists and tabs as assistive technology reads them,
//         "chats": {"made", "switched"}, "opened": the editor's file after Enter on the
//         file's row, "panels": {tab: {"selected", "stops", "left"}}, "editor": {"found",
//         "replaced", "tabLeftTo"}, "terminal": {"tabStays", "escapeTabLeftTo",
//         "shiftLeftTo", "background": {light, dark}}, "dump": {"place", "opened", "line"},
//         "shots": [file…], "dialogs": [text…], "console": [error lines]}.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { main, withBrowser } from "./runner.mjs";

// What has focus, in words a failure message can show.
function describeFocus() {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  const panel = a.closest('[role="tabpanel"]');
  const where = panel ? panel.id + " " : "";
  if (a.closest(".xterm")) return where + "terminal";
  if (a.classList.contains("cm-content")) return where + "editor";
  const role = a.getAttribute("role");
  const name = a.getAttribute("aria-label") || a.getAttribute("placeholder") || a.textContent || a.id || "";
  return where + (role || a.tagName.toLowerCase()) + " " + JSON.stringify(name.trim().replace(/\s+/g, " ").slice(0, 40));
}

// Each part of the walk that fails says why in "failed" ({part: reason}), and the walk
// goes on with the next part, which finds its own way to its controls.
export async function keyboardWalk(page, browser, o) {
  const out = { shots: [], dialogs: [], failed: {} };
  await walk(page, browser, o, out);
  return out;
}

async function walk(page, browser, o, out) {
  async function part(name, fn) {
    try {
      await fn();
    } catch (e) {
      out.failed[name] = String(e.message || e).split("\n")[0] + " (focus: " + (await focus().catch(() => "?")) + ")";
    }
  }
  mkdirSync(o.shots, { recursive: true });
  // Confirmations are answered yes (none is expected on this road) and kept for the report.
  page.on("dialog", (d) => { out.dialogs.push(d.message()); d.accept(); });
  const focus = () => page.evaluate(describeFocus);
  const wait = (fn, arg, timeout = 20000) => page.waitForFunction(fn, arg, { timeout });
  const press = (key) => page.keyboard.press(key);
  async function shoot(name) {
    const scheme = await page.evaluate(() => (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light"));
    const file = join(o.shots, name + "-" + scheme + ".png");
    await page.screenshot({ path: file });
    out.shots.push(file);
  }
  // Presses Tab (or another key) until `reached()` holds in the page, at most `limit` times.
  async function tabUntil(reached, arg, { key = "Tab", limit = 60 } = {}) {
    const seen = [];
    for (let i = 0; i < limit; i++) {
      await press(key);
      if (await page.evaluate(reached, arg)) return seen;
      seen.push(await focus());
    }
    throw new Error(`${key} never reached the control wanted; focus went through: ${seen.join(" → ")}`);
  }

  // What assistive technology reads of the lists and tabs.
  out.roles = await page.evaluate(() => {
    const nav = document.querySelector(".tabs");
    const tabs = [...nav.querySelectorAll('[role="tab"]')];
    return {
      tablist: nav.getAttribute("role"),
      tabs: tabs.map((t) => t.textContent),
      // Each tab names its panel, and the panel names its tab back.
      linked: tabs.every((t) => {
        const p = document.getElementById(t.getAttribute("aria-controls") || "");
        return p !== null && p.getAttribute("role") === "tabpanel" && p.getAttribute("aria-labelledby") === t.id;
      }),
      selected: tabs.filter((t) => t.getAttribute("aria-selected") === "true").length,
      inTabOrder: tabs.filter((t) => t.tabIndex === 0).length,
      files: document.getElementById("files").getAttribute("role"),
      chats: document.getElementById("sessions").getAttribute("role"),
    };
  });

  // The dump is made first: the dumps panel subscribes as the page connects.
  const other = await browser.newPage();
  const made = await other.goto(o.dump, { waitUntil: "load", timeout: 30000 });
  if (!made || !made.ok()) throw new Error("the dumping page answered " + (made ? made.status() : "nothing"));
  await other.close();

  // From the top of the page: the new-chat button makes two chats, the chats list switches
  // between them, the file list's refresh, filter and row open a file.
  await part("chats", async () => {
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await tabUntil(() => document.activeElement.id === "new-chat");
    const chatsBefore = await page.locator('#sessions [role="option"]').count();
    await press("Enter");
    await wait((n) => document.querySelectorAll('#sessions [role="option"]').length > n, chatsBefore, 30000);
    await press("Enter");
    await wait((n) => document.querySelectorAll('#sessions [role="option"]').length > n + 1, chatsBefore, 30000);
    out.chats = { made: (await page.locator('#sessions [role="option"]').count()) - chatsBefore };
    await press("Tab");
    const chatRow = await page.evaluate(() => document.activeElement.getAttribute("role") === "option" && document.activeElement.closest("#sessions") !== null);
    if (!chatRow) throw new Error("Tab from the new-chat button went to " + (await focus()) + ", not to the chats");
    // The row Tab reached is the chat shown; the one beside it is opened.
    const from = await page.evaluate(() => document.activeElement.dataset.key);
    await press((await page.evaluate(() => document.activeElement.nextElementSibling !== null)) ? "ArrowDown" : "ArrowUp");
    const to = await page.evaluate(() => document.activeElement.dataset.key);
    if (to === from) throw new Error("the arrow keys did not move along the chats");
    const rows = () => page.evaluate(() => [...document.querySelectorAll('#sessions [role="option"]')]
      .map((r) => r.dataset.key + (r.getAttribute("aria-selected") === "true" ? " (selected)" : "")));
    out.chats.before = await rows();
    out.chats.from = from;
    out.chats.to = to;
    await press("Enter");
    await wait((key) => {
      const row = [...document.querySelectorAll('#sessions [role="option"]')].find((r) => r.dataset.key === key);
      return row !== undefined && row.getAttribute("aria-selected") === "true";
    }, to, 30000).finally(async () => { out.chats.after = await rows(); });
    out.chats.switched = true;
  });

  await part("files", async () => {
    await tabUntil(() => document.activeElement.id === "refresh-files");
    await press("Enter");
    await press("Tab");
    if ((await page.evaluate(() => document.activeElement.id)) !== "file-filter") throw new Error("after the refresh came " + (await focus()));
    await page.keyboard.type(o.file);
    await wait((f) => [...document.querySelectorAll('#files [role="option"]')].some((r) => r.textContent === f), o.file);
    await press("Tab");
    // The filtered list's row in the Tab order is its first; the file is found with the arrows.
    for (let i = 0; i < 50 && (await page.evaluate(() => document.activeElement.textContent)) !== o.file; i++) await press("ArrowDown");
    if ((await page.evaluate(() => document.activeElement.textContent)) !== o.file) throw new Error("the file's row was not reached: " + (await focus()));
    await press("Enter");
    await wait((f) => document.querySelector(".editor-head .path").textContent === f, o.file);
    out.opened = await page.locator(".editor-head .path").textContent();
  });

  // On to the tabs: the shown one is the one in the Tab order; Home goes to the first.
  const names = await page.evaluate(() => [...document.querySelectorAll(".tabs button[data-tab]")].map((t) => t.dataset.tab));
  out.panels = {};
  out.terminal = { background: {} };
  out.editor = {};
  await part("tabs", async () => {
    await tabUntil(() => document.activeElement.getAttribute("role") === "tab");
    await press("Home");
    for (const [i, name] of names.entries()) {
      if (i > 0) await press("ArrowRight");
      const selected = await page.evaluate((n) => {
        const t = document.activeElement;
        return t.dataset.tab === n && t.getAttribute("aria-selected") === "true" && !document.getElementById(t.getAttribute("aria-controls")).hidden;
      }, name);
      // The site panel says "Loading the site…" until Zenk answers and has no control
      // before that: Tab would rightly pass it by. A person waits for the site too.
      if (name === "site") await wait(() => document.querySelector("#tab-site .site-panel h3") !== null);
      // Tab goes into the panel and through its controls until it leaves the panel.
      const stops = [];
      let left = null;
      for (let n = 0; n < 40; n++) {
        await press("Tab");
        const inside = await page.evaluate((n) => document.getElementById("tab-" + n).contains(document.activeElement), name);
        const here = await focus();
        if (!inside) { left = here; break; }
        stops.push(here);
        if (here.endsWith(" editor") && name === "editor") {
          await part("editor", editorKeys);
          left = out.editor.tabLeftTo;
          break;
        }
        if (here.endsWith(" terminal") && name === "terminal") {
          await part("terminal", terminalKeys);
          left = out.terminal.escapeTabLeftTo;
          break;
        }
      }
      out.panels[name] = { selected, stops, left };
      await shoot("keyboard-" + name);
      await backToTabs(name);
    }
  });

  // The dump's place, reached from the dumps tab, opens the editor at the dump's line.
  await part("dump", async () => {
    await moveToTab("dumps");
    await tabUntil(() => document.activeElement.classList.contains("where"), null, { limit: 20 });
    out.dump = { place: await page.evaluate(() => document.activeElement.textContent) };
    await press("Enter");
    const [file, line] = [o["dump-place"].replace(/:\d+$/, ""), o["dump-place"].match(/:(\d+)$/)[1]];
    await wait((f) => document.querySelector(".editor-head .path").textContent === f
                     && !document.getElementById("tab-editor").hidden, file);
    await wait(() => document.querySelector("#tab-editor .cm-lineNumbers .cm-activeLineGutter") !== null, null, 5000);
    out.dump.opened = await page.locator(".editor-head .path").textContent();
    out.dump.line = await page.locator("#tab-editor .cm-lineNumbers .cm-activeLineGutter").textContent();
    out.dump.lineText = await page.locator("#tab-editor .cm-activeLine").textContent();
    out.dump.expectedLine = line;
  });

  // Every panel in dark too, reached the same way.
  await page.emulateMedia({ colorScheme: "dark" });
  await part("dark", async () => {
    await moveToTab("terminal");
    out.terminal.background.dark = await terminalBackground();
    for (const name of names) {
      await moveToTab(name);
      await page.waitForTimeout(200);
      await shoot("keyboard-" + name);
    }
  });

  // Ctrl+F finds in the file, Ctrl+H replaces, Escape goes back to the text, and Tab leaves
  // the editor for the page's next control.
  async function editorKeys() {
    await press("Control+f");
    await wait(() => document.activeElement.matches(".cm-search input[name=search]"), null, 5000)
      .catch(() => { throw new Error("Ctrl+F opened no search field in the editor"); });
    await page.keyboard.type(o.find);
    await press("Enter");
    out.editor.found = await page.evaluate(() => String(getSelection()).length > 0 || document.querySelector(".cm-searchMatch-selected") !== null);
    await shoot("keyboard-editor-find");
    await press("Control+h");
    await wait(() => document.activeElement.matches(".cm-search input[name=replace]"), null, 5000)
      .catch(() => { throw new Error("Ctrl+H gave no replace field in the editor"); });
    await page.keyboard.type(o.replace);
    // Enter in the replace field replaces the selected match.
    await press("Enter");
    out.editor.replaced = await page.evaluate(([find, replace]) => {
      const text = document.querySelector("#tab-editor .cm-content").innerText;
      return text.includes(replace) && !text.includes(find);
    }, [o.find, o.replace]);
    await press("Escape");
    await wait(() => document.activeElement.classList.contains("cm-content") && !document.querySelector(".cm-search"), null, 5000);
    // The change is taken back, so no later step asks about unsaved work.
    await press("Control+z");
    await wait(() => document.querySelector(".editor-head .dirty").hidden, null, 5000);
    await press("Tab");
    out.editor.tabLeftTo = await focus();
  }

  // Tab belongs to the shell; Escape then Tab moves on, Escape then Shift+Tab back. The
  // terminal's colours follow the page's scheme.
  async function terminalKeys() {
    out.terminal.background.light = await terminalBackground();
    await press("Tab");
    out.terminal.tabStays = (await focus()).endsWith(" terminal");
    await press("Escape");
    await press("Shift+Tab");
    out.terminal.shiftLeftTo = await focus();
    await tabUntil(() => document.activeElement.closest(".xterm") !== null, null, { limit: 5 });
    await press("Escape");
    await press("Tab");
    out.terminal.escapeTabLeftTo = await focus();
  }

  async function terminalBackground() {
    await wait(() => document.querySelector("#terminal .xterm-viewport") !== null);
    return page.evaluate(() => getComputedStyle(document.querySelector("#terminal .xterm-viewport")).backgroundColor);
  }

  // Back to the tab `name` with Shift+Tab; a terminal is left with Escape first.
  async function backToTabs(name) {
    for (let n = 0; n < 60; n++) {
      if (await page.evaluate((t) => document.activeElement.getAttribute("role") === "tab" && document.activeElement.dataset.tab === t, name)) return;
      if ((await focus()).endsWith(" terminal")) await press("Escape");
      await press("Shift+Tab");
    }
    throw new Error("Shift+Tab did not lead back to the tab " + name + "; focus: " + (await focus()));
  }

  // From anywhere to the tab `name`: back to the tablist, then along it with the arrows.
  async function moveToTab(name) {
    if (!(await page.evaluate(() => document.activeElement.getAttribute("role") === "tab"))) {
      const shown = await page.evaluate(() => document.querySelector('.tabs [aria-selected="true"]').dataset.tab);
      await backToTabs(shown);
    }
    for (let n = 0; n < 12 && (await page.evaluate(() => document.activeElement.dataset.tab)) !== name; n++) await press("ArrowRight");
    if ((await page.evaluate(() => document.activeElement.dataset.tab)) !== name) throw new Error("the arrows did not reach the tab " + name);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(async (o) =>
    withBrowser({ spki: o.spki }, async (browser) => {
      const page = await browser.newPage({ viewport: { width: 1400, height: 860 }, colorScheme: "light" });
      const errors = [];
      page.on("console", (m) => { if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text()); });
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(o.url, { waitUntil: "domcontentloaded", timeout: 30000 });
      try {
        await page.waitForFunction(() => document.getElementById("status").textContent === "Connected", null, { timeout: 60000 });
      } catch {
        throw new Error("the page never connected; its status: " + (await page.locator("#status").textContent()) + "; console: " + errors.join(" | "));
      }
      const out = await keyboardWalk(page, browser, o);
      return { ...out, console: errors };
    }));
}
