// Opens a page as a user's browser does: no certificate error is ignored, so an https
// page loads only when its certificate chains to an authority the browser trusts (for
// chromium on Linux: those of $HOME/.pki/nssdb).
//   node https-page.mjs --url URL [--shot PNG]
// Prints {"loaded": whether the page came, "netError": the navigation's error (such as
// net::ERR_CERT_AUTHORITY_INVALID), "status": its HTTP status, "secure": whether it is a
// secure context, "text": the start of its body text}.
import { main, withBrowser } from "./runner.mjs";

main(async ({ url, shot }) =>
  withBrowser({}, async (browser) => {
    const page = await browser.newPage();
    try {
      const response = await page.goto(url, { waitUntil: "domcontentloaded", timeout: 30000 });
      const text = await page.evaluate(() => (document.body ? document.body.innerText : "").slice(0, 200));
      if (shot) await page.screenshot({ path: shot });
      return { loaded: true, netError: "", status: response ? response.status() : 0,
               secure: await page.evaluate(() => window.isSecureContext), text };
    } catch (e) {
      const message = String((e && e.message) || e);
      const code = message.match(/net::ERR_[A-Z_]+/);
      return { loaded: false, netError: code ? code[0] : message, status: 0, secure: false, text: "" };
    }
  }));
