// The editor's rules: which language a file is, and how the language server's answers
// (positions, diagnostics, completions, hovers, locations) read in the editor. Pure
// functions over a document with CodeMirror's Text interface (lines, line(n)), run by
// node's test runner as well as by the page.

// The language of a site-relative path.
export function languageOf(path) {
  const name = String(path || "").toLowerCase();
  if (name.endsWith(".blade.php")) return "blade";
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : "";
  switch (ext) {
    case "php": case "phtml": return "php";
    case "js": case "mjs": case "cjs": return "javascript";
    case "ts": case "mts": return "typescript";
    case "jsx": return "jsx";
    case "tsx": return "tsx";
    case "css": case "scss": case "less": return "css";
    case "html": case "htm": case "vue": case "svelte": return "html";
    case "json": return "json";
    default: return "plain";
  }
}

// A language-server position {line, character} (both from 0) as an offset in doc; one
// past the end of its line or of the document is held at the end.
export function offsetOf(doc, position) {
  const lineNo = Math.min(Math.max(0, position.line | 0) + 1, doc.lines);
  const line = doc.line(lineNo);
  return Math.min(line.from + Math.max(0, position.character | 0), line.to);
}

export function positionOf(doc, offset) {
  const line = doc.lineAt(offset);
  return { line: line.number - 1, character: offset - line.from };
}

const SEVERITY = { 1: "error", 2: "warning", 3: "info", 4: "hint" };

// The server's diagnostics as CodeMirror's, in document order. The server that said it
// (its "source") is kept apart as origin: CodeMirror's own source line follows the
// message without a space in the text a screen reader or a copy reads ("Unexpected
// ';'.intelephense"), so the editor draws it itself (diagnosticOrigin).
export function diagnosticsFor(doc, list) {
  return (Array.isArray(list) ? list : [])
    .filter((d) => d && d.range && d.range.start && d.range.end)
    .map((d) => {
      const from = offsetOf(doc, d.range.start);
      const to = Math.max(from, offsetOf(doc, d.range.end));
      return { from, to, severity: SEVERITY[d.severity] || "error", message: String(d.message || ""), origin: d.source ? String(d.source) : "" };
    })
    .sort((a, b) => a.from - b.from);
}

// The words after a diagnostic's message that name who said it: " (intelephense)", or "".
export function diagnosticOrigin(diagnostic) {
  return diagnostic && diagnostic.origin ? " (" + diagnostic.origin + ")" : "";
}

// LSP completion kinds as CodeMirror's icon types.
const KINDS = { 2: "method", 3: "function", 4: "function", 5: "property", 6: "variable", 7: "class", 8: "interface", 9: "namespace",
                10: "property", 12: "constant", 13: "enum", 14: "keyword", 20: "enum", 21: "constant", 22: "class", 25: "type" };

const docText = (d) => (typeof d === "string" ? d : d && typeof d.value === "string" ? d.value : "");

// A completion answer (a list or {items}) as CodeMirror options. The text put in is the
// item's edit or insert text; snippet place-holders are dropped.
export function completionOptions(result) {
  const items = Array.isArray(result) ? result : result && Array.isArray(result.items) ? result.items : [];
  return items.filter((i) => i && typeof i.label === "string").map((i) => {
    let apply = i.textEdit && typeof i.textEdit.newText === "string" ? i.textEdit.newText : typeof i.insertText === "string" ? i.insertText : i.label;
    if (i.insertTextFormat === 2) apply = apply.replace(/\$\{\d+(:([^}]*))?\}/g, "$2").replace(/\$\d+/g, "");
    const option = { label: i.label, apply, type: KINDS[i.kind] || "text" };
    if (i.detail) option.detail = String(i.detail);
    const info = docText(i.documentation);
    if (info) option.info = info;
    if (typeof i.sortText === "string") option.sortText = i.sortText;
    return option;
  });
}

// A hover answer as plain text ("" when there is none).
export function hoverText(result) {
  if (!result || result.contents === undefined || result.contents === null) return "";
  const parts = Array.isArray(result.contents) ? result.contents : [result.contents];
  return parts.map(docText).filter(Boolean).join("\n\n")
    .replace(/^```\w*\n?|```$/gm, "")
    .trim();
}

// A definition answer (a Location, a list of them, or LocationLinks) as {uri, line, character}.
export function locationsOf(result) {
  const list = Array.isArray(result) ? result : result ? [result] : [];
  return list.map((l) => {
    const uri = l && (l.uri || l.targetUri);
    const range = l && (l.range || l.targetSelectionRange || l.targetRange);
    return uri && range && range.start ? { uri, line: range.start.line | 0, character: range.start.character | 0 } : null;
  }).filter(Boolean);
}

// Whether two file URIs name the same file: servers escape characters of their own
// choosing (":" in a path, a drive letter's case), so they are compared decoded.
export function sameUri(a, b) {
  if (typeof a !== "string" || typeof b !== "string") return false;
  const plain = (u) => { try { return decodeURIComponent(u); } catch { return u; } };
  return plain(a) === plain(b);
}
