// The widget on a site's own page and the studio page's site, dumps, workspaces and agent
// panels, in a real browser, with screenshots of each in light and dark.
//   node studio-session-panels.mjs --site URL --studio URL --dump URL --out DIR [--spki HASH]...
// On the site's page: the names the page's window has before the widget loads and after
// (none may be added), then the badge's panel; the dev command is started from its Start
// button and the row of its process is awaited. On the studio page each panel's tab is
// shown and its first content awaited; with the dumps panel open, the page at --dump is
// requested and the dump it makes is awaited in the panel.
// Prints {"globalsAdded": [...], "widget": {"badge", "rows": [[name, state, last]…]},
//         "panels": {name: text…}, "shots": [file…], "console": [error lines]}.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { main, withBrowser } from "./runner.mjs";

const PANELS = {
  site: ".site-panel h3",
  dumps: ".dumps-panel .status-line",
  workspaces: ".workspaces-panel .workspace-list li",
  agent: ".agent-panel select",
};

async function shoot(page, out, name, shots) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const file = join(out, name + "-" + scheme + ".png");
    await page.screenshot({ path: file });
    shots.push(file);
  }
}

main(async ({ site, studio, dump, out, spki }) =>
  withBrowser({ spki }, async (browser) => {
    mkdirSync(out, { recursive: true });
    const shots = [];
    const errors = [];
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });

    // The site's own page: its window's names before the widget (which loads after the
    // page) and once the badge is there.
    await page.goto(site, { waitUntil: "domcontentloaded", timeout: 30000 });
    const before = await page.evaluate(() => Object.getOwnPropertyNames(window));
    const badge = page.locator("[data-zenk-studio-badge] button.badge");
    await badge.waitFor({ timeout: 20000 });
    const after = await page.evaluate(() => Object.getOwnPropertyNames(window));
    const globalsAdded = after.filter((n) => !before.includes(n));
    const badgeText = await badge.textContent();
    await badge.click();
    const start = page.locator("[data-zenk-studio-badge] li[data-process='dev'] button");
    await start.waitFor({ timeout: 20000 });
    await start.click();
    const server = page.locator("[data-zenk-studio-badge] li[data-process='dev:server']");
    await server.locator(".last").filter({ hasText: "Server running" }).waitFor({ timeout: 30000 });
    const rows = await page.$$eval("[data-zenk-studio-badge]", (hosts) =>
      [...hosts[0].shadowRoot.querySelectorAll("li[data-process]")].map((li) =>
        [li.querySelector(".name").firstChild.textContent, li.querySelector(".state").textContent, li.querySelector(".last").textContent]));
    await shoot(page, out, "widget", shots);

    // The studio page's panels.
    await page.emulateMedia({ colorScheme: "light" });
    await page.goto(studio, { waitUntil: "domcontentloaded", timeout: 30000 });
    await page.waitForFunction(() => (document.getElementById("status") || {}).textContent === "Connected", null, { timeout: 30000 });
    const panels = {};
    for (const [name, ready] of Object.entries(PANELS)) {
      await page.click(`.tabs button[data-tab='${name}']`);
      const first = page.locator(`#tab-${name} ${ready}`).first();
      await first.waitFor({ timeout: 20000 });
      if (name === "dumps") {
        // The site's page that dumps, opened beside the studio page.
        const other = await browser.newPage();
        const made = await other.goto(dump, { waitUntil: "load", timeout: 30000 });
        if (!made || !made.ok()) throw new Error("the dumping page answered " + (made ? made.status() : "nothing"));
        await other.close();
        await page.locator("#tab-dumps .dumps-list li").filter({ hasText: "hello from the site" }).first().waitFor({ timeout: 20000 });
      }
      if (name === "workspaces") await page.locator(`#tab-${name} .workspace-list li`).filter({ hasNotText: "Loading" }).first().waitFor({ timeout: 20000 });
      panels[name] = (await page.locator(`#tab-${name}`).innerText()).slice(0, 2000);
      await shoot(page, out, "panel-" + name, shots);
    }
    return { globalsAdded, widget: { badge: badgeText, rows }, panels, shots, console: errors };
  }));
