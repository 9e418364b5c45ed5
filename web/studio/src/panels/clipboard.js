// Copying from the page itself, inside the user's click: the browser owns the focus and
// its clipboard, so the text goes there directly (desktops ignore clipboard changes from
// an application that has no focus). A secure page (https, localhost) uses the
// asynchronous clipboard; a plain-http page, where the browser offers none, copies a
// selection, which a click allows. Resolves to whether the text was copied.
export async function copyText(text, doc = document) {
  const view = doc.defaultView;
  if (view && view.isSecureContext && view.navigator.clipboard) {
    try {
      await view.navigator.clipboard.writeText(text);
      return true;
    } catch {
      // Refused (no permission): the selection's copy below may still be allowed.
    }
  }
  const area = doc.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  doc.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = doc.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}
