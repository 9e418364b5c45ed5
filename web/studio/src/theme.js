// The colours of the page's terminal views and editor for the desktop's light or dark
// preference, matching studio.css.
export function terminalTheme(dark) {
  return dark
    ? { background: "#0c0f13", foreground: "#e6e9ef", cursor: "#7c9cff", selectionBackground: "#2a3a66" }
    : { background: "#ffffff", foreground: "#1d2330", cursor: "#3a5ccc", selectionBackground: "#cdd9fb",
        // The default palette's bright colours are hard to read on white.
        yellow: "#8a6d00", brightYellow: "#8a6d00", cyan: "#0b7285", brightCyan: "#0b7285", white: "#5e6878", brightWhite: "#1d2330" };
}
