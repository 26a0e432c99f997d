// The shell's bridge, window.skarnShell, as this application uses it.
//
// The shell puts a plain object on window before the page's own scripts
// run: facts about the shell as properties, and functions that send
// messages to the shell. It answers by dispatching DOM events on that same
// object (new CustomEvent(name, {detail}) then skarnShell.dispatchEvent),
// so the page gives the object the methods of an EventTarget first.
//
// Each function checks its arguments and throws when they do not fit
// (for instance setShellCloseTimeout(1.5): not an integer); a call that
// passes returns true at once, and any answer comes later as an event.

export const shell = window.skarnShell || null;

if (shell && typeof shell.dispatchEvent !== "function") {
  const target = new EventTarget();
  shell.addEventListener = target.addEventListener.bind(target);
  shell.removeEventListener = target.removeEventListener.bind(target);
  shell.dispatchEvent = target.dispatchEvent.bind(target);
}

// Named events carry {data, messageId} in their detail; "shellNotification"
// carries {transactionId, succeeded, name, data}.
export function onShellEvent(name, handler) {
  if (shell) shell.addEventListener(name, (event) => handler(event.detail || {}));
}

// One line in the shell's own log ("info", "warning", "error").
export function shellLog(level, text) {
  if (!shell) return;
  try {
    shell.log(level, text);
  } catch (error) {
    console.warn("skarnShell.log refused", error);
  }
}

// The facts the shell publishes as plain properties of window.skarnShell
// (the page may overwrite them), as key=value texts.
export function rawFacts() {
  if (!shell) return [];
  return Object.keys(shell)
    .filter((key) => typeof shell[key] !== "function")
    .map((key) => `${key}=${shell[key]}`);
}

function bits(value) {
  return value > 0 ? `${value}-bit` : "unknown";
}

// The same facts, put together for a reader: [label, text] rows.
export function describeShell() {
  if (!shell) return [];
  const s = shell;
  const mode = s.inAutomationMode ? "automation" : s.isInternalShell ? "developer" : "normal";
  const rows = [
    ["Shell", `${s.shellVersion || "?"}${s.isPreReleaseBuild ? " (pre-release)" : ""}, ${mode} mode`],
    ["Browser", `Chromium ${s.chromiumMajorVersion}.${s.chromiumMinorVersion}.` +
                `${s.chromiumBuildVersion}.${s.chromiumPatchVersion} (API ` +
                `${s.cefMajorVersion}.${s.cefMinorVersion}.${s.cefPatchVersion})`],
    ["System", `${s.osName} ${s.osMajorVersion}.${s.osMinorVersion}, ` +
               `${bits(s.osArchitecture)} system, ${bits(s.lwvArchitecture)} shell`],
  ];
  if (s.userDocumentsFolder) rows.push(["Documents", s.userDocumentsFolder]);
  if (s.appDataFolder) rows.push(["App data", s.appDataFolder]);
  return rows;
}

// Calls a bridge function with arguments it must refuse, and returns the
// text it threw ("" when it did not throw: a fault of the bridge).
export function checkBridgeRefusesBadArguments() {
  if (!shell) return "";
  try {
    shell.setShellCloseTimeout(1.5);
  } catch (error) {
    return String(error && error.message ? error.message : error);
  }
  return "";
}
