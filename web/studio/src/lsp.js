// The page's client of the site's PHP language server. The application runs the server
// and relays its JSON-RPC messages: "lsp.start" / "lsp.stop" start and stop it,
// "lsp.tx" {payload} goes to it, and every page of the site gets "lsp.rx" {payload},
// "lsp.ready" {alreadyInitialized}, "lsp.error" {error} and "lsp.exit". Request ids carry
// a prefix of this page's own, so answers to another page's requests are left alone.

const REQUEST_TIMEOUT_MS = 20000;

export function createLspClient(zenk, { onState = () => {}, onDiagnostics = () => {} } = {}) {
  const prefix = "page-" + Math.random().toString(36).slice(2, 10) + "-";
  let seq = 0;
  const pending = new Map();
  // state: "off" | "starting" | "ready" | "error"; error: the last "lsp.error" text.
  let state = "off";
  let error = "";
  let rootUri = null;
  let rootPath = null;
  const documents = new Map();   // uri → {languageId, version, text}

  const setState = (next, why = "") => {
    state = next;
    error = why;
    onState(state, error);
  };
  const tx = (payload) => zenk.send("lsp.tx", { payload });

  function request(method, params) {
    if (state !== "ready") return Promise.reject(new Error("The PHP language server is not running"));
    return send(method, params);
  }
  // A request whatever the state: the initialize request goes while it is "starting".
  function send(method, params) {
    const id = prefix + ++seq;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error(method + " got no answer"));
      }, REQUEST_TIMEOUT_MS);
      pending.set(id, { resolve, reject, timer });
      if (!tx({ jsonrpc: "2.0", id, method, params })) {
        clearTimeout(timer);
        pending.delete(id);
        reject(new Error("Not connected to Zenk"));
      }
    });
  }
  const notify = (method, params) => tx({ jsonrpc: "2.0", method, params });

  function failPending(why) {
    for (const [id, p] of pending) {
      clearTimeout(p.timer);
      p.reject(new Error(why));
      pending.delete(id);
    }
  }

  async function initialize(already) {
    if (!already) {
      await send("initialize", {
        processId: null,
        rootUri,
        workspaceFolders: [{ uri: rootUri, name: zenk.site }],
        capabilities: {
          textDocument: {
            synchronization: { didSave: true, dynamicRegistration: false },
            completion: { completionItem: { snippetSupport: false, documentationFormat: ["plaintext", "markdown"] } },
            hover: { contentFormat: ["plaintext", "markdown"] },
            definition: { linkSupport: false },
            publishDiagnostics: { relatedInformation: false },
          },
          workspace: { workspaceFolders: true, configuration: true },
        },
      });
      notify("initialized", {});
    }
    setState("ready");
    // Documents open before a restart are opened again.
    for (const [uri, d] of documents) notify("textDocument/didOpen", { textDocument: { uri, languageId: d.languageId, version: d.version, text: d.text } });
  }

  zenk.on("lsp.ready", (msg) => {
    if (state !== "starting" || !rootUri) return;
    initialize(msg.alreadyInitialized === true).catch((e) => setState("error", "The PHP language server did not initialise: " + e.message));
  });
  zenk.on("lsp.error", (msg) => {
    failPending("The PHP language server failed");
    setState("error", typeof msg.error === "string" && msg.error ? msg.error : "The PHP language server failed.");
  });
  zenk.on("lsp.exit", () => {
    failPending("The PHP language server stopped");
    if (state !== "error") setState("off");
  });
  zenk.on("lsp.rx", (msg) => {
    const m = msg.payload;
    if (!m || typeof m !== "object") return;
    if (m.method === undefined && m.id !== undefined) {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      clearTimeout(p.timer);
      if (m.error) p.reject(new Error(m.error.message || "The language server refused the request"));
      else p.resolve(m.result);
      return;
    }
    if (m.method === "textDocument/publishDiagnostics" && m.params) {
      onDiagnostics(m.params.uri, Array.isArray(m.params.diagnostics) ? m.params.diagnostics : []);
      return;
    }
    // The server's own requests get the plain answers of a client without settings.
    if (m.id !== undefined && typeof m.method === "string") {
      let result = null;
      if (m.method === "workspace/configuration") result = (m.params && Array.isArray(m.params.items) ? m.params.items : []).map(() => null);
      if (m.method === "workspace/workspaceFolders") result = rootUri ? [{ uri: rootUri, name: zenk.site }] : null;
      tx({ jsonrpc: "2.0", id: m.id, result });
    }
  });
  // After a reconnection the server may have gone: it is asked for again.
  zenk.onOpen(() => {
    if (state === "ready" || state === "starting") {
      state = "starting";
      zenk.send("lsp.start");
    }
  });

  return {
    get state() { return state; },
    get error() { return error; },
    get rootPath() { return rootPath; },
    uriOf: (path) => (rootUri ? rootUri + "/" + path.split("/").map(encodeURIComponent).join("/") : null),
    // The site-relative path of a file URI, or null for one outside the site.
    pathOf(uri) {
      if (!rootUri || typeof uri !== "string") return null;
      const plain = decodeURIComponent(uri.replace(/^file:\/\//, ""));
      return plain.startsWith(rootPath + "/") ? plain.slice(rootPath.length + 1) : null;
    },
    start(root) {
      rootPath = root.replace(/\/+$/, "");
      rootUri = "file://" + rootPath.split("/").map(encodeURIComponent).join("/");
      setState("starting");
      zenk.send("lsp.start");
    },
    stop() {
      zenk.send("lsp.stop");
    },
    request,
    open(uri, languageId, text) {
      documents.set(uri, { languageId, version: 1, text });
      if (state === "ready") notify("textDocument/didOpen", { textDocument: { uri, languageId, version: 1, text } });
    },
    change(uri, text) {
      const d = documents.get(uri);
      if (!d || d.text === text) return;
      d.version += 1;
      d.text = text;
      if (state === "ready") notify("textDocument/didChange", { textDocument: { uri, version: d.version }, contentChanges: [{ text }] });
    },
    saved(uri) {
      if (documents.has(uri) && state === "ready") notify("textDocument/didSave", { textDocument: { uri } });
    },
    close(uri) {
      if (!documents.delete(uri)) return;
      if (state === "ready") notify("textDocument/didClose", { textDocument: { uri } });
    },
  };
}
