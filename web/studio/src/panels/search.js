// The Search panel: the site's project search ("file.search", answered with
// "file.search.results" or "file.search.error" for the request's id, which every page of
// the site receives). A match opens in the editor at its line.
import { groupMatches, searchRequest, summaryText } from "../search-model.js";

export function mount(element, ctx) {
  const { zenk } = ctx;
  element.innerHTML = `
    <form class="search-form">
      <div class="row">
        <input type="search" class="search-query grow" placeholder="Search the site's files" aria-label="Search for" autocomplete="off">
        <button type="submit">Search</button>
      </div>
      <div class="row">
        <label><input type="checkbox" class="search-regex"> Regular expression</label>
        <label><input type="checkbox" class="search-case"> Match case</label>
        <label><input type="checkbox" class="search-word"> Whole word</label>
        <input type="text" class="search-include grow" placeholder="Only in (globs, e.g. app/**,*.blade.php)" aria-label="Only in files matching">
      </div>
    </form>
    <p class="search-summary muted" aria-live="polite"></p>
    <div class="search-results"></div>`;
  const q = (sel) => element.querySelector(sel);
  const prefix = "search-" + Math.random().toString(36).slice(2, 8) + "-";
  let seq = 0;
  let current = null;   // the id of the request whose answer is awaited or shown
  const form = ctx.load("form", { query: "", isRegex: false, caseSensitive: false, wholeWord: false, include: "" });
  q(".search-query").value = form.query;
  q(".search-regex").checked = form.isRegex;
  q(".search-case").checked = form.caseSensitive;
  q(".search-word").checked = form.wholeWord;
  q(".search-include").value = form.include;

  function readForm() {
    Object.assign(form, { query: q(".search-query").value, isRegex: q(".search-regex").checked, caseSensitive: q(".search-case").checked,
                          wholeWord: q(".search-word").checked, include: q(".search-include").value });
    ctx.store("form", form);
  }
  function search() {
    readForm();
    if (!form.query) { q(".search-summary").textContent = ""; q(".search-results").replaceChildren(); current = null; return; }
    current = prefix + ++seq;
    if (zenk.send("file.search", searchRequest(current, form))) q(".search-summary").textContent = "Searching…";
  }
  q(".search-form").addEventListener("submit", (e) => { e.preventDefault(); search(); });

  function render(groups, truncated) {
    q(".search-summary").textContent = summaryText(groups, truncated);
    const box = q(".search-results");
    box.replaceChildren();
    for (const g of groups) {
      const section = document.createElement("section");
      const h = document.createElement("h4");
      h.textContent = g.path;
      const count = document.createElement("span");
      count.className = "muted";
      count.textContent = " " + g.hits.length;
      h.append(count);
      const list = document.createElement("ul");
      list.className = "list";
      for (const hit of g.hits) {
        const li = document.createElement("li");
        li.tabIndex = 0;
        li.setAttribute("role", "button");
        li.title = "Open " + g.path + " at line " + hit.line;
        const line = document.createElement("span");
        line.className = "muted line-no";
        line.textContent = hit.line;
        const mark = document.createElement("mark");
        mark.textContent = hit.match;
        li.append(line, document.createTextNode(hit.before.trimStart()), mark, document.createTextNode(hit.after));
        const open = () => ctx.openFile(g.path, hit.line, hit.column);
        li.addEventListener("click", open);
        li.addEventListener("keydown", (e) => {
          if (e.key === "Enter") open();
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            const all = [...box.querySelectorAll("li")];
            const next = all[all.indexOf(li) + (e.key === "ArrowDown" ? 1 : -1)];
            if (next) { e.preventDefault(); next.focus(); }
          }
        });
        list.append(li);
      }
      section.append(h, list);
      box.append(section);
    }
  }
  zenk.on("file.search.results", (msg) => {
    if (msg.requestId !== current) return;
    render(groupMatches(msg.matches), msg.truncated === true);
  });
  zenk.on("file.search.error", (msg) => {
    if (msg.requestId !== current) return;
    q(".search-results").replaceChildren();
    q(".search-summary").textContent = "The search failed: " + (msg.error || "no reason given");
  });
  // The last search runs again after a reload or a reconnection.
  zenk.onOpen(() => { if (form.query) search(); });
  return { shown: () => q(".search-query").focus() };
}
