// The studio page's copy, in a real browser: the page's own copy function, run inside a
// click, puts the text on the browser's clipboard, on a secure page (https, localhost)
// and on a plain-http site page alike, with no help from Zenk. The pages are served by
// the test itself (request interception), the module is the studio's source file.
//   node studio-copy.mjs --module PATH
// Prints {"secure": text read back, "plain": text read back}.
import { readFileSync } from "node:fs";
import { main, withBrowser } from "./runner.mjs";

const PAGE = `<!doctype html><meta charset="utf-8"><button id="copy">Copy</button><p id="state"></p>
<script type="module">
import { copyText } from "./clipboard.js";
document.getElementById("copy").addEventListener("click", async () => {
  document.getElementById("state").textContent = String(await copyText(document.body.dataset.text));
});
</script>`;

main(async (o) =>
  withBrowser({}, async (browser) => {
    const module = readFileSync(o.module, "utf8");
    const context = await browser.newContext();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: "http://localhost:8765" });
    await context.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.pathname.endsWith("/clipboard.js"))
        return route.fulfill({ contentType: "text/javascript", body: module });
      return route.fulfill({ contentType: "text/html", body: PAGE });
    });
    // The clipboard is read back on the secure page, where the browser lets a page read it.
    const reader = await context.newPage();
    await reader.goto("http://localhost:8765/reader.html");
    const read = () => reader.evaluate(() => navigator.clipboard.readText());

    const out = {};
    for (const [name, origin, text] of [["secure", "http://localhost:8765", "answer over localhost"],
                                        ["plain", "http://shop.test", "answer over plain http"]]) {
      const page = await context.newPage();
      await page.goto(origin + "/zenk-studio/");
      if (name === "plain" && (await page.evaluate(() => window.isSecureContext)))
        throw new Error("the plain-http page counts as secure: the fallback is not exercised");
      await page.evaluate((t) => { document.body.dataset.text = t; }, text);
      await page.click("#copy");
      await page.waitForFunction(() => document.getElementById("state").textContent !== "");
      const said = await page.locator("#state").textContent();
      if (said !== "true") throw new Error(name + ": the copy said " + said);
      out[name] = await read();
      if (out[name] !== text) throw new Error(name + ": the clipboard holds " + JSON.stringify(out[name]));
      await page.close();
    }
    return out;
  }));
