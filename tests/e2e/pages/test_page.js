// What a test page does with the shell around what it tests: its lines go
// to the shell's log as errors (those reach the log file at once, and the
// test reads it while the shell runs), it closes when the shell asks, and
// it tells the shell it has loaded.
import { shell, shellLog, onShellEvent } from "/webapp/shell.js";

// Returns the page's log: `log(text)` writes "<prefix>: <text>".
export function startTestPage(prefix) {
  onShellEvent("requestClose", () => {
    shell.acknowledgeCloseRequest();
    shell.closeShell();
  });
  shell.webAppHasLoaded();
  return (text) => shellLog("error", `${prefix}: ${text}`);
}
