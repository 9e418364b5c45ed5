// The browser tests' runner: Debian's chromium, driven by playwright-core, opening pages
// that Zenk's nginx serves. Names of the local domain resolve to loopback inside the
// browser, and a site's certificate is trusted by its public key alone, so a test needs
// neither the machine's resolver nor its trust store. A test script calls main() with
// what it does; the C++ side reads the one JSON line it prints.
import { chromium } from "playwright-core";

// "--url x --spki a --spki b" as { url: "x", spki: ["a", "b"] }; repeatable keys are lists.
export function options(argv, lists = ["spki"]) {
  const out = Object.fromEntries(lists.map((k) => [k, []]));
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    const value = argv[i + 1];
    if (value === undefined) throw new Error("no value for " + argv[i]);
    if (lists.includes(key)) out[key].push(value);
    else out[key] = value;
  }
  return out;
}

// Runs fn(browser) with a fresh headless chromium. spki: base64 SHA-256 hashes of the
// public keys whose certificates count as valid.
export async function withBrowser({ spki = [] } = {}, fn) {
  const args = ["--host-resolver-rules=MAP *.test 127.0.0.1"];
  if (spki.length) args.push("--ignore-certificate-errors-spki-list=" + spki.join(","));
  const browser = await chromium.launch({
    executablePath: process.env.ZENK_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // The tests run as ordinary users in containers, where chromium's own sandbox may
    // find no namespaces to use.
    chromiumSandbox: false,
    args,
    timeout: 60000,
  });
  try {
    return await fn(browser);
  } finally {
    await browser.close();
  }
}

// Runs a test script's body with its command line's options and prints its result as
// one JSON line; a failure prints {"error": …} and sets a failing exit code.
export async function main(body, lists) {
  try {
    const result = await body(options(process.argv.slice(2), lists));
    process.stdout.write(JSON.stringify(result) + "\n");
  } catch (e) {
    process.stdout.write(JSON.stringify({ error: String((e && e.stack) || e) }) + "\n");
    process.exitCode = 1;
  }
}
