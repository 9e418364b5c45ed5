// How the studio page is used from the keyboard alone: the page's lists as listboxes
// (one row in the Tab order, arrows move, Enter opens), the work tabs as a tablist, and
// a way out of the widgets that keep Tab for themselves (the editor, the terminals).
// The page is shown in the application's own web view too, where nothing lies beyond
// it: focus that leaves a widget goes on to a control of the page, never to nowhere.

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex], [contenteditable=true]";

// The controls Tab visits, in the page's order.
export function tabbables(root = document) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((e) =>
    (e.tabIndex >= 0 || (e.isContentEditable && !e.hasAttribute("tabindex"))) && !e.disabled && !e.closest("[hidden], [inert]") && e.getClientRects().length > 0
    && getComputedStyle(e).visibility !== "hidden");
}

// Moves focus from the widget `from` to the next control of the page outside it (the
// previous one when `backwards`), around the page's ends. Returns the control focused.
export function moveFocus(from, backwards = false) {
  const all = tabbables().filter((e) => !from.contains(e));
  if (all.length === 0) return null;
  const after = (e) => (from.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const target = backwards ? [...all].reverse().find((e) => !after(e)) || all[all.length - 1] : all.find(after) || all[0];
  target.focus();
  return target;
}

// Fills `list` as a single-select listbox of `rows` ({key, label, selected, build(li)}):
// one row is in the Tab order (the one last focused, else the selected one, else the
// first); Up/Down/Home/End move between rows, Enter or Space opens a row (`open(row)`),
// Delete removes it where `remove(row)` is given. A row that had focus before the list
// was drawn again keeps it.
export function fillListbox(list, rows, { label, open, remove }) {
  list.setAttribute("role", "listbox");
  if (label) list.setAttribute("aria-label", label);
  const focusedRow = list.contains(document.activeElement) ? document.activeElement.closest('[role="option"]') : null;
  const hadFocus = focusedRow ? focusedRow.dataset.key : null;
  // The row the person last moved to; until then the selected row (the chat on screen).
  const remembered = rows.some((r) => r.key === list.dataset.current) ? list.dataset.current : null;
  const current = remembered ?? (rows.find((r) => r.selected) || rows[0] || {}).key;
  list.replaceChildren();
  for (const row of rows) {
    const li = document.createElement("li");
    li.setAttribute("role", "option");
    li.dataset.key = row.key;
    li.setAttribute("aria-selected", String(row.selected === true));
    li.tabIndex = row.key === current ? 0 : -1;
    if (row.selected) li.classList.add("active");
    li.textContent = row.label;
    if (remove) li.setAttribute("aria-keyshortcuts", "Delete");
    if (row.build) row.build(li);
    li.addEventListener("click", () => { focusRow(list, li, false); open(row); });
    li.addEventListener("keydown", (e) => {
      if (e.target !== li) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        open(row);
      } else if (e.key === "Delete" && remove) {
        e.preventDefault();
        remove(row);
      } else {
        const options = [...list.querySelectorAll('[role="option"]')];
        const at = options.indexOf(li);
        const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: options.length - 1 }[e.key];
        if (to === undefined) return;
        e.preventDefault();
        if (options[to]) focusRow(list, options[to], true);
      }
    });
    list.append(li);
  }
  if (hadFocus !== null) {
    const again = [...list.children].find((li) => li.dataset.key === hadFocus) || list.querySelector('[tabindex="0"]');
    if (again) again.focus();
  }
}

function focusRow(list, li, focus) {
  for (const other of list.querySelectorAll('[role="option"]')) other.tabIndex = -1;
  li.tabIndex = 0;
  list.dataset.current = li.dataset.key;
  if (focus) {
    li.focus();
    li.scrollIntoView({ block: "nearest" });
  }
}

// The page's focus goes around: Tab from its last control goes to its first, Shift+Tab
// from its first to its last, instead of leaving the page for nothing.
export function wrapPageFocus() {
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Tab" || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    const all = tabbables();
    if (all.length === 0) return;
    const edge = e.shiftKey ? all[0] : all[all.length - 1];
    if (document.activeElement !== edge && !(edge.contains(document.activeElement))) return;
    e.preventDefault();
    (e.shiftKey ? all[all.length - 1] : all[0]).focus();
  });
}

// Makes `nav`'s buttons (data-tab NAME, each showing the element #tab-NAME) a tablist:
// roles and labels tie tabs and panels, Left/Right/Home/End move along the tabs and show
// the one reached (`select(name)`), and only the shown tab is in the Tab order. A panel is
// itself a stop in the Tab order, so one with nothing to focus can be reached and read.
export function wireTablist(nav, select) {
  nav.setAttribute("role", "tablist");
  for (const b of tabsOf(nav)) {
    const panel = document.getElementById("tab-" + b.dataset.tab);
    b.setAttribute("role", "tab");
    b.id = "tab-button-" + b.dataset.tab;
    b.setAttribute("aria-controls", panel.id);
    panel.setAttribute("role", "tabpanel");
    panel.setAttribute("aria-labelledby", b.id);
    panel.tabIndex = 0;
  }
  nav.addEventListener("keydown", (e) => {
    const tabs = tabsOf(nav);
    const at = tabs.indexOf(e.target);
    if (at < 0) return;
    const to = { ArrowRight: (at + 1) % tabs.length, ArrowLeft: (at - 1 + tabs.length) % tabs.length, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    select(tabs[to].dataset.tab);
    // A panel that focuses its own field when shown does not take the tablist's focus.
    tabs[to].focus();
  });
}

// The tablist's state for the tab `name` shown.
export function markSelectedTab(nav, name) {
  for (const b of tabsOf(nav)) {
    const on = b.dataset.tab === name;
    b.classList.toggle("active", on);
    b.setAttribute("aria-selected", String(on));
    b.tabIndex = on ? 0 : -1;
  }
}

const tabsOf = (nav) => [...nav.querySelectorAll("button[data-tab]")];

// The terminals keep Tab for the shell. Escape then Tab (Shift+Tab: backwards) moves
// focus out, as in the code editors people know: the Escape waits a moment for a Tab, and
// goes to the shell as it was typed when anything else follows. `sendEscape()` gives the
// held Escape to the terminal's program.
export const TERMINAL_EXIT_HINT = "Esc then Tab leaves the terminal";
export const ESCAPE_WAIT_MS = 600;

// A terminal that only shows a program's output takes no keys: Tab moves on as anywhere.
export function outputTerminalKeys(term, title) {
  term.attachCustomKeyEventHandler((e) => e.key !== "Tab");
  if (term.textarea) term.textarea.setAttribute("aria-label", title + " output");
}

export function terminalFocusExit(term, box, sendEscape) {
  let held = null;
  const release = () => {
    if (held === null) return;
    clearTimeout(held);
    held = null;
    sendEscape();
  };
  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== "keydown") return true;
    if (held !== null && e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      clearTimeout(held);
      held = null;
      e.preventDefault();
      moveFocus(box, e.shiftKey);
      return false;
    }
    if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
      release();
      held = setTimeout(release, ESCAPE_WAIT_MS);
      return false;
    }
    // Modifier keys alone (the Shift of Shift+Tab) neither release nor spend the Escape.
    if (!["Shift", "Control", "Alt", "Meta"].includes(e.key)) release();
    return true;
  });
  if (term.textarea) {
    term.textarea.setAttribute("aria-label", "Terminal — " + TERMINAL_EXIT_HINT);
    term.textarea.setAttribute("aria-keyshortcuts", "Escape Tab");
  }
}
