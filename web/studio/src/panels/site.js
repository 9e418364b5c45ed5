// The site panel: the site with its PHP version and actions, its services from the
// site's .env with the choices and installs, the database and its creation, the share
// through Lantaro, and cloud ship with its steps, cancel and the deployed link. Every
// button sends one page message; the application's answers redraw the panel.
import { addPanelStyles } from "./style.js";
import { button, el, row } from "./dom.js";
import { actionMessage, cloudView, databaseMessage, initialState, installLine, pendingLine, phpChoices, promptAnswer, promptView,
         reduce, refocusIndex, resultLine, serviceRows, shareView } from "./site-model.js";

const TYPES = ["site.info", "site.action.result", "php.install.progress", "service.install.progress", "site.databases",
               "lantaro.status", "cloud.status", "cloud.step", "cloud.exited", "cloud.error", "prompt.request"];

export function mount(element, ctx) {
  addPanelStyles();
  let state = initialState();
  const { zenk } = ctx;
  const send = (msg) => zenk.send(msg.type, msg);
  const box = el("div", { className: "panel-body site-panel" });
  element.append(box);

  for (const type of TYPES) {
    zenk.on(type, (msg) => {
      state = reduce(state, msg);
      // A failed action stays on screen until dismissed or an action succeeds.
      if (msg.type === "site.action.result") {
        if (msg.success) ctx.resolve("site-action");
        else ctx.error("site-action", resultLine(state.result));
      }
      render();
    });
  }
  zenk.onOpen(() => {
    send({ type: "site.info.request" });
    send({ type: "lantaro.status.request" });
    send({ type: "cloud.status.request" });
  });

  function act(action, version) {
    state = { ...state, pending: action, pendingVersion: version || "", result: null };
    send(actionMessage(action, version));
    render();
  }

  function siteSection() {
    const site = state.site;
    if (site === undefined) return el("p", { className: "muted", textContent: "Loading the site…" });
    if (site === null) return el("p", { className: "muted", textContent: "Zenk knows no site by this name." });
    const php = el("select", { "aria-label": "PHP version" });
    php.append(new Option("Global PHP (" + site.defaultPhpVersion + ")", ""));
    for (const c of phpChoices(site)) php.append(new Option(c.label, c.version, false, c.current));
    php.value = site.isolatedPhpVersion || "";
    php.addEventListener("change", () => (php.value ? act("isolate", php.value) : act("unisolate")));
    return el("section", {},
      el("h3", { textContent: site.name }),
      row("Address", el("a", { href: site.url, target: "_blank", rel: "noopener", textContent: site.url })),
      row("Folder", el("code", { textContent: site.path })),
      row("PHP", php, el("span", { className: "muted", textContent: " now " + site.phpVersion })),
      el("div", { className: "actions" },
        button(site.secured ? "Serve over HTTP" : "Serve over HTTPS", () => act(site.secured ? "unsecure" : "secure"), { disabled: !!state.pending }),
        button("Open in editor", () => act("open-ide")),
        button("Open folder", () => act("open-finder"))),
      el("p", { className: "muted status-line", textContent: state.pending ? pendingLine(state.pending, state.pendingVersion) : resultLine(state.result) }),
      el("p", { className: "muted", textContent: installLine(state.phpInstall, "PHP " + (state.phpInstall ? state.phpInstall.version : "")) }));
  }

  function servicesSection() {
    const site = state.site;
    if (!site) return null;
    const rows = serviceRows(site).map((r) => {
      const select = el("select", { "aria-label": r.title });
      if (r.unmanaged) select.append(new Option("Not managed by Zenk", ""));
      for (const o of r.options) select.append(new Option(o.label, o.key));
      select.value = r.selected;
      select.addEventListener("change", () => {
        const option = r.options.find((o) => o.key === select.value);
        if (option) send(option.message);
      });
      return el("div", { className: "service", dataset: { category: r.category } }, row(r.title, select),
                el("div", { className: "actions" }, ...r.installs.map((i) => button(i.label, () => send(i.message)))));
    });
    const install = state.serviceInstall;
    return el("section", {}, el("h3", { textContent: "Services (.env)" }), ...rows,
              el("p", { className: "muted", textContent: install ? installLine(install, install.serviceType) : "" }),
              databaseSection(site));
  }

  function databaseSection(site) {
    const list = el("datalist", { id: "site-databases" }, ...state.databases.list.map((d) => new Option(d, d)));
    const name = el("input", { type: "text", value: site.databaseName || "", placeholder: "database name", "aria-label": "Database name" });
    name.setAttribute("list", "site-databases");
    const create = el("input", { type: "checkbox", "aria-label": "Create the database" });
    const current = site.services && site.services.database && site.services.database.current;
    const serviceId = current && current.kind === "service" ? current.id : undefined;
    return el("div", { className: "database" },
      row("Database", name, list, el("label", {}, create, " create")),
      el("div", { className: "actions" },
        button("List databases", () => send(serviceId ? { type: "site.databases.request", serviceId } : { type: "site.databases.request" })),
        button("Use database", () => name.value.trim() && send(databaseMessage(name.value.trim(), create.checked)))),
      el("p", { className: "muted", textContent: state.databases.error ? "Databases: " + state.databases.error
                                                   : state.databases.loaded ? state.databases.list.length + " databases on the server" : "" }));
  }

  function shareSection() {
    const view = shareView(state.share);
    const token = el("input", { type: "password", placeholder: "Lantaro token", "aria-label": "Lantaro token" });
    const link = state.share && state.share.running && state.share.sharedUrl
      ? el("a", { href: state.share.sharedUrl, target: "_blank", rel: "noopener", textContent: state.share.sharedUrl }) : null;
    return el("section", { className: "share" }, el("h3", { textContent: "Share" }),
      el("p", { className: "status-line", textContent: view.line }), link,
      el("div", { className: "actions" },
        view.start ? button("Share publicly", () => send({ type: "lantaro.start" })) : null,
        view.stop ? button("Stop sharing", () => send({ type: "lantaro.stop" })) : null,
        state.share && state.share.dashboardUrl ? el("a", { href: state.share.dashboardUrl, target: "_blank", rel: "noopener", textContent: "Tunnel dashboard" }) : null),
      el("div", { className: "actions" }, token,
        button("Save token", () => token.value.trim() && send({ type: "lantaro.token.set", token: token.value.trim() })),
        button("Share settings", () => send({ type: "settings.open", pane: "lantaro" }))));
  }

  function cloudSection() {
    const view = cloudView(state.cloud);
    return el("section", { className: "cloud" }, el("h3", { textContent: "Cloud ship" }),
      el("p", { className: "status-line", textContent: view.line }),
      view.link ? el("a", { href: view.link, target: "_blank", rel: "noopener", textContent: view.link }) : null,
      el("div", { className: "actions" },
        view.connect ? button("Connect to Torvane Cloud", () => send({ type: "cloud.connect" })) : null,
        view.ship ? button("Ship", () => send({ type: "cloud.ship" })) : null,
        view.cancel ? button("Cancel", () => send({ type: "cloud.ship.cancel" })) : null),
      promptSection());
  }

  function promptSection() {
    const view = promptView(state.prompt);
    if (!view) return null;
    const answer = (value, cancelled) => {
      send(promptAnswer(state.prompt, value, cancelled));
      state = { ...state, prompt: null };
      render();
    };
    const body = el("div", { className: "prompt-request", role: "group", "aria-label": view.label },
                    el("strong", { textContent: view.label }), view.hint ? el("p", { className: "muted", textContent: view.hint }) : null);
    if (view.kind === "choice") {
      body.append(el("div", { className: "actions" }, ...view.choices.map((c) => button(c.label, () => answer(c.value, false)))));
    } else {
      const input = el("input", { type: "text", placeholder: view.placeholder, "aria-label": view.label });
      input.addEventListener("keydown", (e) => { if (e.key === "Enter") answer(input.value, false); });
      body.append(input, button("Answer", () => answer(input.value, false)));
    }
    body.append(button("Cancel", () => answer(null, true)));
    return body;
  }

  // The panel's controls that take the focus, in the Tab order, each with a key that names
  // it across a redraw.
  const controls = () => [...box.querySelectorAll("a[href], button:not(:disabled), select:not(:disabled), input:not(:disabled), textarea:not(:disabled)")];
  const keyOf = (c) => c.tagName + " " + (c.getAttribute("aria-label") || c.textContent);

  function render() {
    const active = document.activeElement;
    const before = active && box.contains(active) ? { key: keyOf(active), at: controls().indexOf(active) } : null;
    box.replaceChildren(siteSection(), servicesSection(), shareSection(), cloudSection());
    if (!before) return;
    const now = controls();
    const again = now[refocusIndex(before, now.map(keyOf))];
    if (again) again.focus();
  }
  render();
  return { shown() { if (zenk.connected) send({ type: "site.info.request" }); } };
}
