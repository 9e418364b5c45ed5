// The Search panel's rules: the "file.search" request for what the user asked, and the
// answer's matches grouped by file with the matched part marked. Pure functions.

export const MAX_RESULTS = 2000;

export function searchRequest(requestId, form) {
  const msg = { requestId, query: String(form.query || ""), isRegex: form.isRegex === true, caseSensitive: form.caseSensitive === true,
                wholeWord: form.wholeWord === true, maxResults: MAX_RESULTS };
  if (form.include && form.include.trim()) msg.include = form.include.trim();
  return msg;
}

// Matches ({path, line, column, length, preview}; line and column from 1, the column
// inside the preview) grouped by file in the order they came, each split into the text
// before, at and after the match.
export function groupMatches(matches) {
  const files = new Map();
  for (const m of Array.isArray(matches) ? matches : []) {
    if (!m || typeof m.path !== "string") continue;
    const preview = String(m.preview ?? "");
    const at = Math.max(0, (m.column | 0) - 1);
    const len = Math.max(0, m.length | 0);
    if (!files.has(m.path)) files.set(m.path, []);
    files.get(m.path).push({ line: m.line | 0, column: (m.column | 0) || 1, before: preview.slice(0, at), match: preview.slice(at, at + len), after: preview.slice(at + len) });
  }
  return [...files].map(([path, hits]) => ({ path, hits }));
}

export function summaryText(groups, truncated) {
  const count = groups.reduce((n, g) => n + g.hits.length, 0);
  if (count === 0) return "No matches.";
  const text = count + (count === 1 ? " match" : " matches") + " in " + groups.length + (groups.length === 1 ? " file" : " files");
  return truncated ? text + " (only the first " + count + " are shown)" : text;
}
