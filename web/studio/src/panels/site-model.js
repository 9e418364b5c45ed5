// The site panel's state, fed the application's messages: the site and its services
// ("site.info"), the outcome of the last action and installs, the databases of the
// database server, the share (Lantaro), cloud ship with its steps and the tool's
// questions. Pure; site.js draws it.

export const CATEGORIES = ["database", "queue", "cache", "broadcasting"];
const CATEGORY_TITLES = { database: "Database", queue: "Queue", cache: "Cache", broadcasting: "Broadcasting" };

export function initialState() {
  return { site: undefined, pending: null, pendingVersion: "", result: null, phpInstall: null, serviceInstall: null,
           databases: { list: [], error: "", loaded: false }, share: null,
           cloud: { connected: null, shipping: false, linked: false, url: "", step: null, exit: null, error: "" },
           prompt: null };
}

const text = (v) => (typeof v === "string" ? v : "");

export function reduce(state, msg) {
  if (!msg || typeof msg.type !== "string") return state;
  switch (msg.type) {
    case "site.info":
      return { ...state, site: msg.site && typeof msg.site === "object" ? msg.site : null };
    case "site.action.result":
      return { ...state, pending: null, pendingVersion: "",
               result: { action: text(msg.action), success: msg.success === true, error: text(msg.error), version: state.pendingVersion || "" } };
    case "php.install.progress":
      return { ...state, phpInstall: { version: text(msg.version), state: text(msg.state), progress: typeof msg.progress === "number" ? msg.progress : null } };
    case "service.install.progress":
      return { ...state, serviceInstall: { category: text(msg.category), serviceType: text(msg.serviceType), state: text(msg.state),
                                           progress: typeof msg.progress === "number" ? msg.progress : null } };
    case "site.databases":
      return { ...state, databases: { list: (Array.isArray(msg.databases) ? msg.databases : []).filter((d) => typeof d === "string"),
                                      error: text(msg.error), loaded: true } };
    case "lantaro.status": {
      // The reply form leaves out what it does not know: keep what the full form said.
      const before = state.share || {};
      const share = { running: msg.running === true,
                      sharedUrl: "sharedUrl" in msg ? text(msg.sharedUrl) : msg.running === true ? before.sharedUrl || "" : "",
                      dashboardUrl: "dashboardUrl" in msg ? text(msg.dashboardUrl) : before.dashboardUrl || "",
                      error: text(msg.error),
                      tokenSet: typeof msg.tokenSet === "boolean" ? msg.tokenSet : before.tokenSet ?? null,
                      plan: "plan" in msg ? text(msg.plan) : before.plan || "" };
      return { ...state, share };
    }
    case "cloud.status":
      return { ...state, cloud: { ...state.cloud, connected: msg.connected === true, shipping: msg.shipping === true,
                                  linked: msg.linked === true || (state.cloud.linked && !("linked" in msg)),
                                  url: text(msg.url) || state.cloud.url,
                                  step: msg.shipping === true ? (msg.step && typeof msg.step === "object" ? stepOf(msg.step) : state.cloud.step) : null,
                                  exit: msg.shipping === true ? null : state.cloud.exit,
                                  error: msg.shipping === true ? "" : state.cloud.error } };
    case "cloud.step":
      return { ...state, cloud: { ...state.cloud, shipping: true, exit: null, error: "", step: stepOf(msg) } };
    case "cloud.exited": {
      const code = typeof msg.exitCode === "number" ? msg.exitCode : -1;
      return { ...state, prompt: null, cloud: { ...state.cloud, shipping: false, step: null, exit: { code, duration: text(msg.duration), url: text(msg.url) },
                                                url: text(msg.url) || state.cloud.url } };
    }
    case "cloud.error":
      return { ...state, cloud: { ...state.cloud, error: text(msg.message) } };
    case "prompt.request":
      return { ...state, prompt: msg };
    default:
      return state;
  }
}

function stepOf(m) {
  return { label: text(m.label), stage: text(m.stage), elapsed: text(m.elapsed) };
}

// What the action buttons send, and the state they put the panel in until the answer.
export function actionMessage(action, version) {
  const msg = { type: "site.action", action };
  if (version) msg.version = version;
  return msg;
}

// The PHP choices: pin to a version (installing it first when needed) or follow the
// global version again.
export function phpChoices(site) {
  if (!site) return [];
  const versions = Array.isArray(site.availablePhpVersions) ? site.availablePhpVersions : [];
  return versions.filter((v) => v && typeof v.version === "string").map((v) => ({
    version: v.version, installed: v.installed === true,
    label: "PHP " + v.version + (v.installed === true ? "" : " (install)") + (site.defaultPhpVersion === v.version ? " · global" : ""),
    current: site.isolatedPhpVersion ? site.isolatedPhpVersion === v.version : false,
  }));
}

// One row per service category: the current choice and the options to switch to
// (built-in, installed services) or to install.
export function serviceRows(site) {
  const services = site && site.services && typeof site.services === "object" ? site.services : {};
  return CATEGORIES.filter((c) => services[c]).map((category) => {
    const c = services[category];
    const current = c.current && typeof c.current === "object" ? c.current : { kind: "unmanaged" };
    const options = [
      ...(Array.isArray(c.native) ? c.native : []).map((o) => ({ key: "native:" + o.id, label: o.name, message: { type: "site.service.set", category, kind: "native", nativeId: o.id } })),
      ...(Array.isArray(c.installed) ? c.installed : []).map((s) => ({ key: "service:" + s.id, label: s.name + (s.port ? " :" + s.port : ""),
                                                                          message: { type: "site.service.set", category, kind: "service", serviceId: s.id } })),
    ];
    const selected = current.kind === "unmanaged" ? "" : current.kind + ":" + current.id;
    const installs = (Array.isArray(c.available) ? c.available : []).map((a) => ({ label: "Install " + a.name, message: { type: "site.service.install", category, serviceType: a.type } }));
    return { category, title: CATEGORY_TITLES[category], selected, unmanaged: current.kind === "unmanaged", options, installs };
  });
}

// The message that switches the site's database, created first when asked.
export function databaseMessage(name, create) {
  return { type: "site.database.set", database: name, create: create === true };
}

// "Installing PHP 8.4… 40%", "Installed PHP 8.4", "PHP 8.4 could not be installed".
export function installLine(install, what) {
  if (!install) return "";
  const percent = typeof install.progress === "number" ? " " + Math.round(install.progress * 100) + "%" : "";
  switch (install.state) {
    case "started": return "Installing " + what + "…";
    case "progress": return "Installing " + what + "…" + percent;
    case "completed": return "Installed " + what;
    case "failed": return what + " could not be installed";
    default: return "";
  }
}

// The site actions in the person's words: [under way, done, could not]. version: the PHP
// version asked for, when the action has one.
const ACTION_WORDS = {
  isolate: (v) => ["Switching the site to PHP " + v + "…", "The site runs on PHP " + v + ".", "Could not switch the site to PHP " + v],
  unisolate: () => ["Switching the site back to the global PHP…", "The site runs on the global PHP again.", "Could not switch the site back to the global PHP"],
  secure: () => ["Turning on HTTPS…", "The site is served over HTTPS.", "Could not serve the site over HTTPS"],
  unsecure: () => ["Turning off HTTPS…", "The site is served over HTTP.", "Could not stop serving the site over HTTPS"],
  "open-ide": () => ["Opening the site in the editor…", "Opened the site in the editor.", "Could not open the site in the editor"],
  "open-finder": () => ["Opening the site's folder…", "Opened the site's folder.", "Could not open the site's folder"],
  "site.service.set": () => ["Changing the site's service…", "The site's .env uses the new service.", "Could not change the site's service"],
  "site.service.install": () => ["Installing the service…", "The service is installed.", "Could not install the service"],
  "database-set": () => ["Changing the site's database…", "The site's .env uses the new database.", "Could not change the site's database"],
};

function actionWords(action, version) {
  const words = ACTION_WORDS[action];
  return words ? words(version || "") : ["Working…", "Done.", "Could not finish the site action"];
}

// The line while an action waits for its answer.
export function pendingLine(action, version) {
  return actionWords(action, version)[0];
}

// The result line of the last site action: what happened, or what could not be done and
// the reason Zenk gave.
export function resultLine(result) {
  if (!result) return "";
  const words = actionWords(result.action, result.version);
  if (result.success) return words[1];
  return words[2] + (result.error ? ": " + result.error : ".");
}

// The share: its state line and which buttons it has.
export function shareView(share) {
  if (!share) return { line: "Share status unknown", start: false, stop: false, needsToken: false };
  if (share.error) return { line: "Share failed: " + share.error, start: true, stop: false, needsToken: share.tokenSet === false };
  if (share.running) return { line: share.sharedUrl ? "Shared at " + share.sharedUrl : "Starting the share…", start: false, stop: true, needsToken: false };
  return { line: share.tokenSet === false ? "Add your Lantaro token to share this site" : "Not shared", start: share.tokenSet !== false,
           stop: false, needsToken: share.tokenSet === false };
}

// Cloud ship: its line, and whether Ship, Cancel and Connect show.
export function cloudView(cloud) {
  if (cloud.connected === false && !cloud.shipping) return { line: "Not connected to Torvane Cloud", connect: true, ship: false, cancel: false, link: "" };
  if (cloud.shipping) {
    const step = cloud.step;
    return { line: step ? step.label + (step.elapsed ? " (" + step.elapsed + ")" : "") : "Shipping…", connect: false, ship: false, cancel: true, link: "" };
  }
  if (cloud.exit) {
    const e = cloud.exit;
    if (e.code === 0) return { line: "Shipped" + (e.duration ? " in " + e.duration : ""), connect: false, ship: true, cancel: false, link: e.url || cloud.url };
    const why = cloud.error || (e.code === -1 ? "cancelled" : e.code === 130 ? "a question was cancelled" : "exit code " + e.code);
    return { line: "Ship failed: " + why, connect: false, ship: true, cancel: false, link: "" };
  }
  if (cloud.error) return { line: cloud.error, connect: false, ship: cloud.connected === true, cancel: false, link: "" };
  return { line: cloud.connected ? (cloud.linked ? "Linked to Torvane Cloud" : "Ready to ship") : "Checking Torvane Cloud…",
           connect: false, ship: cloud.connected === true, cancel: false, link: cloud.url };
}

// The tool's question as the page asks it: choices, yes/no, or a text.
export function promptView(prompt) {
  if (!prompt) return null;
  const label = text(prompt.label) || "The cloud tool asks a question";
  if (Array.isArray(prompt.options) && prompt.options.length)
    return { label, hint: text(prompt.hint), kind: "choice",
             choices: prompt.options.map((o) => (o && typeof o === "object" ? { value: o.value ?? o.label, label: text(o.label) || String(o.value) } : { value: o, label: String(o) })) };
  if ("yes" in prompt || "no" in prompt || prompt.kind === "confirm")
    return { label, hint: text(prompt.hint), kind: "choice", choices: [{ value: true, label: text(prompt.yes) || "Yes" }, { value: false, label: text(prompt.no) || "No" }] };
  return { label, hint: text(prompt.hint), kind: "text", placeholder: text(prompt.placeholder) };
}

export function promptAnswer(prompt, value, cancelled = false) {
  return { type: "prompt.response", requestId: text(prompt && prompt.requestId), cancelled, value: cancelled ? null : value };
}

// Which control takes the focus back after the panel is drawn anew, when one of its
// controls had it: a message that redraws the panel (an answer, a status) must not drop a
// keyboard user on the page's body. `before` is the focused control's key and its place
// among the controls; `after` the keys of the controls drawn now. The same control when
// its key is still there (the one at the same place first, for keys drawn twice), else
// the one at the same place (a button whose label changed), else the last; -1 when none.
export function refocusIndex(before, after) {
  if (!before || after.length === 0) return -1;
  if (after[before.at] === before.key) return before.at;
  const same = after.indexOf(before.key);
  if (same >= 0) return same;
  return Math.min(before.at, after.length - 1);
}
