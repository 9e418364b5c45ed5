// The chat's dictation: what the application's dictation messages make of the button and
// the prompt. One dictation runs per site; the page follows only the one it started (its
// id), and the words spoken so far stand in the prompt after what was typed before.
// Pure functions, run by node's test runner as well as by the page.

export function initialDictation() {
  return {
    supported: false, // the application can dictate on this computer ("session.ready")
    id: null,         // the dictation this page started, while it runs
    state: "idle",    // "idle" | "preparing" | "recording"
    base: "",         // the prompt as it was when the dictation started
    text: "",         // the words so far
    final: false,     // the application delivered the words in full
    error: "",        // why the last dictation failed
    devices: [],      // {id, name, kind, isDefault}
    selectedId: null, // the chosen input; null: the system's default
  };
}

const str = (v) => (typeof v === "string" ? v : "");

// The start message of a new dictation: the prompt's text is kept as its base.
export function startDictation(d, prompt, id) {
  return { state: { ...d, id, state: "preparing", base: str(prompt), text: "", final: false, error: "" },
           message: { type: "dictation.start", dictationId: id } };
}

export function reduceDictation(d, msg) {
  const type = str(msg && msg.type);
  switch (type) {
    case "session.ready":
      return { ...d, supported: !!(msg.dictation && msg.dictation.supported === true) };
    case "dictation.devices":
      return {
        ...d,
        devices: (Array.isArray(msg.devices) ? msg.devices : []).filter((x) => x && typeof x.id === "string" && x.id)
          .map((x) => ({ id: x.id, name: str(x.name) || x.id, kind: str(x.kind), isDefault: x.isDefault === true })),
        selectedId: typeof msg.selectedId === "string" && msg.selectedId ? msg.selectedId : null,
      };
    case "dictation.state":
      if (d.id === null || msg.dictationId !== d.id) return d;
      if (msg.state === "preparing" || msg.state === "recording") return { ...d, state: msg.state };
      if (msg.state === "error") return { ...d, id: null, state: "idle", error: str(msg.message) || "Dictation failed." };
      return { ...d, id: null, state: "idle" };
    case "dictation.transcript":
      if (d.id === null || msg.dictationId !== d.id) return d;
      return { ...d, text: str(msg.text), final: msg.final === true };
    default:
      return d;
  }
}

// The prompt while and after dictating: the base, then the words, with one space between.
export function dictatedPrompt(d) {
  const words = d.text.trim();
  if (!words) return d.base;
  if (!d.base || /\s$/.test(d.base)) return d.base + words;
  return d.base + " " + words;
}

// The button: its label, and what a click sends ("start", "stop" or "cancel").
export function dictationButton(d) {
  if (d.state === "recording") return { label: "■ Stop dictating", action: "stop" };
  if (d.state === "preparing") return { label: "Preparing… (cancel)", action: "cancel" };
  return { label: "🎤 Dictate", action: "start" };
}
