// Small DOM helpers of the panels: elements from properties and children, buttons that
// run a function, and a row of label and value.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "dataset") Object.assign(node.dataset, value);
    else if (key.startsWith("aria-") || key === "role") node.setAttribute(key, value);
    else node[key] = value;
  }
  node.append(...children.filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

export function button(label, onClick, props = {}) {
  const b = el("button", { type: "button", textContent: label, ...props });
  b.addEventListener("click", onClick);
  return b;
}

export function row(label, ...value) {
  return el("div", { className: "kv" }, el("span", { className: "muted", textContent: label }), el("span", {}, ...value));
}
