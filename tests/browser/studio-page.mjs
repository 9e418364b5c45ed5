// Opens a studio page (the site's studio or the build dashboard) and waits until its
// status line shows the expected text, or until it settles on another one.
//   node studio-page.mjs --url URL --expect TEXT [--spki HASH]... [--timeout MS]
// Prints {"reached": whether the status line showed TEXT, "status": what it shows at the
//         end, "secure": whether the page is a secure context, "token": the status of the
//         page's last token request, "console": its error lines}.
import { main, withBrowser } from "./runner.mjs";

main(async ({ url, expect, spki, timeout }) =>
  withBrowser({ spki }, async (browser) => {
    const page = await browser.newPage();
    const errors = [];
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    let token = null;
    page.on("response", (r) => { if (new URL(r.url()).pathname === "/zenk-studio/token") token = r.status(); });
    await page.goto(url, { waitUntil: "domcontentloaded", timeout: 30000 });
    let reached = true;
    try {
      await page.waitForFunction((want) => (document.getElementById("status") || {}).textContent === want, expect,
                                 { timeout: Number(timeout || 20000) });
    } catch {
      reached = false;
    }
    const status = await page.locator("#status").textContent();
    return { reached, status, secure: await page.evaluate(() => window.isSecureContext), token, console: errors };
  }));
