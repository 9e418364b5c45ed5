// The workspaces panel of the studio page as a person uses it, against a real Zenk test
// instance whose sidecar makes the worktrees and whose zenk tool serves them:
//   node studio-workspaces.mjs --studio URL --port N --worktrees DIR --out DIR [--spki HASH]...
// 1. A creation that fails: the name the sidecar picks is taken by a site already (the
//    test made it so); the panel shows the session's "workspace.create_error".
// 2. A creation with a prompt for the agent: its steps show, the workspace is listed, and
//    the agent's edit is served at the workspace's address (on port N).
// 3. A creation without a prompt, listed beside the first.
// 4. Both deleted with their Delete buttons (the confirmation accepted): gone from the list.
// DIR is the sidecar's workspaces folder; its folders are read while both are listed and
// after the deletes.
// Prints {"failure": {"steps", "line", "shownAsError"}, "withAgent": {"steps", "line",
//         "shownAsError", "host", "served"}, "plain": {…}, "listed": [row texts], "folders":
//         [...], "afterDelete": {"rows": [row texts], "line", "folders": [...]}, "shots": [...],
//         "console": [...]}.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { main, withBrowser } from "./runner.mjs";

// The workspace folders the sidecar holds: "<repository id>/<name>".
function folders(root) {
  const found = [];
  let repos = [];
  try { repos = readdirSync(root); } catch { return found; }
  for (const repo of repos) for (const name of readdirSync(join(root, repo))) found.push(repo + "/" + name);
  return found.sort();
}

main(async ({ studio, port, worktrees, out, spki }) =>
  withBrowser({ spki }, async (browser) => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const errors = [];
    page.on("console", (m) => { if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text()); });
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("dialog", (d) => d.accept());
    const panel = "#tab-workspaces .workspaces-panel";
    const statusLine = page.locator(`${panel} section:first-child .status-line`);
    const rowTexts = () => page.locator(`${panel} .workspace-list li`).allInnerTexts();
    const shots = [];
    async function shoot(name) {
      for (const scheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme: scheme });
        const file = join(out, name + "-" + scheme + ".png");
        await page.locator("#tab-workspaces").screenshot({ path: file });
        shots.push(file);
      }
      await page.emulateMedia({ colorScheme: "light" });
    }
    // Every text the creation line shows, in order, from the click until it ends.
    async function create(prompt) {
      await page.evaluate(() => {
        const line = document.querySelector("#tab-workspaces .workspaces-panel section:first-child .status-line");
        window.__zenkTestSteps = [];
        new MutationObserver(() => {
          const text = line.textContent;
          if (text && window.__zenkTestSteps.at(-1) !== text) window.__zenkTestSteps.push(text);
        }).observe(line, { childList: true, characterData: true, subtree: true });
      });
      await page.fill(`${panel} textarea`, prompt);
      await page.click(`${panel} button:has-text("Create workspace")`);
      await page.waitForFunction(() => /^(Created |Could not create)/.test(
        document.querySelector("#tab-workspaces .workspaces-panel section:first-child .status-line").textContent), null, { timeout: 90000 });
      return { steps: await page.evaluate(() => window.__zenkTestSteps), line: await statusLine.textContent(),
               shownAsError: await statusLine.evaluate((e) => e.classList.contains("error")) };
    }
    const createdHost = (line) => (/^Created (\S+)/.exec(line) || [])[1];

    await page.goto(studio, { waitUntil: "domcontentloaded", timeout: 30000 });
    await page.waitForFunction(() => (document.getElementById("status") || {}).textContent === "Connected", null, { timeout: 30000 });
    await page.click(".tabs button[data-tab='workspaces']");
    await page.locator(`${panel} .workspace-list li`).filter({ hasNotText: "Loading" }).first().waitFor({ timeout: 20000 });

    const failure = await create("");
    await shoot("workspaces-error");

    const withAgent = await create("change the greeting");
    withAgent.host = createdHost(withAgent.line);
    if (!withAgent.host) throw new Error("no workspace was created: " + JSON.stringify(withAgent));
    await page.locator(`${panel} .workspace-list li[data-host="${withAgent.host}"]`).waitFor({ timeout: 20000 });
    // The agent ran in the new workspace: its site serves the agent's edit.
    const site = await browser.newPage();
    const deadline = Date.now() + 60000;
    withAgent.served = "";
    while (Date.now() < deadline && !withAgent.served.includes("edited by the agent")) {
      const answer = await site.goto(`http://${withAgent.host}.test:${port}/`, { timeout: 20000 }).catch(() => null);
      withAgent.served = answer ? await answer.text() : "";
      if (!withAgent.served.includes("edited by the agent")) await site.waitForTimeout(500);
    }
    await site.close();

    const plain = await create("");
    plain.host = createdHost(plain.line);
    if (!plain.host) throw new Error("the second workspace was not created: " + JSON.stringify(plain));
    await page.locator(`${panel} .workspace-list li[data-host="${plain.host}"]`).waitFor({ timeout: 20000 });
    const listed = await rowTexts();
    const made = folders(worktrees);
    await shoot("workspaces-listed");

    for (const host of [withAgent.host, plain.host]) {
      await page.click(`${panel} button[aria-label="Delete ${host}"]`);
      await page.locator(`${panel} .workspace-list li[data-host="${host}"]`).waitFor({ state: "detached", timeout: 60000 });
    }
    await page.locator(`${panel} .workspace-list li`).filter({ hasText: "No workspaces yet." }).waitFor({ timeout: 20000 });
    const afterDelete = { rows: await rowTexts(), line: await statusLine.textContent(), folders: folders(worktrees) };
    await shoot("workspaces-empty");
    return { failure, withAgent, plain, listed, folders: made, afterDelete, shots, console: errors };
  }));
