// The styles of the site, dumps, workspaces and agent panels, added to the page once by
// the first of them to mount; the colours are the page's own (light and dark).
const CSS = `
.panel-body { flex: 1; overflow: auto; display: flex; flex-direction: column; gap: 14px; }
.panel-body section { border-bottom: 1px solid var(--line); padding-bottom: 12px; }
.panel-body h3 { margin: 0 0 8px; font-size: 15px; }
.panel-body .kv { display: grid; grid-template-columns: 110px 1fr; gap: 8px; align-items: center; margin: 4px 0; }
.panel-body .actions { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; margin: 6px 0; }
.panel-body select, .panel-body input[type=text], .panel-body input[type=password] { padding: 3px 6px; }
.panel-body textarea { width: 100%; padding: 6px; resize: vertical; }
.panel-body .status-line { margin: 4px 0; }
.panel-body .error { color: var(--bad); margin: 4px 0; }
.panel-body a { color: var(--accent); }
.prompt-request { border: 1px solid var(--warn); border-radius: 8px; padding: 8px; margin-top: 8px; display: flex; flex-direction: column; gap: 6px; }
.dumps-list, .workspace-list { list-style: none; margin: 0; padding: 0; }
.dumps-list li { display: flex; gap: 8px; align-items: baseline; padding: 4px 0; border-bottom: 1px solid var(--line); }
.dumps-list .title { flex: 1; white-space: pre-wrap; word-break: break-word; font-size: 12px; }
.dumps-list .where { font-size: 12px; font-family: ui-monospace, monospace; }
.dumps-list .where.link { border: none; background: none; padding: 0; color: var(--accent); text-decoration: underline; cursor: pointer; }
.workspace-list li { display: flex; gap: 8px; align-items: center; padding: 4px 0; }
.workspace-list li a { font-weight: 600; }
.workspace-list li button { margin-left: auto; }
`;

export function addPanelStyles() {
  if (document.getElementById("zenk-panel-styles")) return;
  const style = document.createElement("style");
  style.id = "zenk-panel-styles";
  style.textContent = CSS;
  document.head.append(style);
}
