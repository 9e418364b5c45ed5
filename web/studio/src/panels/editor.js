// The editor panel: one open file of the site, read with "file.read" and written with
// "file.save"; the application answers "file.contents", "file.saved" and
// "file.save_error".
export function mount(element, ctx) {
  element.innerHTML = `
    <div class="head"><span class="muted path">No file open</span><button type="button" class="save" disabled>Save</button></div>
    <textarea class="code" spellcheck="false" disabled></textarea>`;
  const pathLabel = element.querySelector(".path");
  const area = element.querySelector("textarea");
  const save = element.querySelector(".save");
  let path = ctx.load("path", null);

  const doSave = () => { if (path) ctx.zenk.send("file.save", { path, content: area.value }); };
  save.addEventListener("click", doSave);
  area.addEventListener("keydown", (e) => {
    if (e.key === "s" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); doSave(); }
  });
  ctx.zenk.on("file.contents", (msg) => {
    if (msg.path !== path) return;
    area.value = String(msg.content ?? "");
    area.disabled = false;
    save.disabled = false;
    pathLabel.textContent = path;
  });
  ctx.zenk.on("file.save_error", (msg) => { if (msg.path === path) ctx.notice("Could not save " + msg.path + ": " + msg.error); });
  // The file open before a reload is read again.
  ctx.zenk.onOpen(() => { if (path) ctx.zenk.send("file.read", { path }); });

  return {
    open(p) {
      path = p;
      ctx.store("path", p);
      pathLabel.textContent = p + " (loading…)";
      ctx.zenk.send("file.read", { path: p });
    },
  };
}
