// The example application: what a web application does with the shell.
// Every step is also written to the shell's log (section "Example: "), so a
// run can be followed in <app data>/logs/browser.log with the preference
// verbose-logging=true.

import {
  ApiError, chooseSavePath, fileUrl, getPreference, listBrowsers, listFolder,
  previewInBrowser, readTextFile, setPreference, writeTextFile,
} from "./api.js";
import { capture } from "./capture.js";
import {
  checkBridgeRefusesBadArguments, describeShell, onShellEvent, rawFacts, shell, shellLog,
} from "./shell.js";

// Where this application keeps its own preferences.
const SECTION = "ExampleApp";

const TEXT_TYPES = new Set(["txt", "md", "json", "html", "htm", "css", "js", "xml", "csv", "log", "conf"]);
const IMAGE_TYPES = new Set(["png", "jpg", "jpeg", "gif", "svg", "webp"]);

const $ = (id) => document.getElementById(id);

const state = {
  folder: "",
  file: "",
  savedNote: "",
};

function activity(text) {
  const item = document.createElement("li");
  item.textContent = text;
  $("activity").append(item);
  const card = $("activity-card");
  card.scrollTop = card.scrollHeight;
  shellLog("info", `Example: ${text}`);
}

function describeError(error) {
  return error instanceof ApiError ? error.message : String(error.message || error);
}

function extensionOf(path) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

function formatSize(bytes) {
  const n = Number(bytes);
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

// ---- The shell's facts ----

function showFacts() {
  const list = $("facts");
  for (const [label, text] of describeShell()) {
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = text;
    list.append(dt, dd);
  }
  shellLog("info", `Example: Shell facts: ${rawFacts().join(" ")}`);
  activity("Read the shell's facts");

  const refusal = checkBridgeRefusesBadArguments();
  const check = $("bridge-check");
  if (refusal) {
    check.textContent = `The bridge checks its arguments: setShellCloseTimeout(1.5) threw "${refusal}".`;
    activity(`Bridge check: setShellCloseTimeout(1.5) threw "${refusal}"`);
  } else {
    check.textContent = "setShellCloseTimeout(1.5) did not throw: the bridge should refuse it.";
    check.classList.add("bad");
    activity("Bridge check: setShellCloseTimeout(1.5) did not throw");
  }
}

// ---- Folders and files ----

async function openFolder(path) {
  const entries = await listFolder(path);
  entries.sort((a, b) => (a.type === b.type ? a.name.localeCompare(b.name)
                                            : a.type === "directory" ? -1 : 1));
  state.folder = path;
  $("folder").value = path;
  const list = $("entries");
  list.replaceChildren();
  const parent = path.replace(/\/[^/]+\/?$/, "") || "/";
  if (parent !== path) list.append(entryButton("..", "directory", parent, ""));
  for (const entry of entries) {
    list.append(entryButton(entry.name, entry.type, entry.uri,
                            entry.type === "file" ? formatSize(entry.size) : ""));
  }
  const names = entries.map((e) => (e.type === "directory" ? `${e.name}/` : e.name));
  activity(`Listed ${path}: ${entries.length} entries: ${names.join(", ")}`);
  await setPreference(SECTION, "folder", path);
}

function entryButton(name, type, path, size) {
  const item = document.createElement("li");
  const button = document.createElement("button");
  button.type = "button";
  button.dataset.path = path;
  const label = document.createElement("span");
  label.textContent = name;
  if (type === "directory") label.className = "folder";
  const detail = document.createElement("span");
  detail.className = "size";
  detail.textContent = size;
  button.append(label, detail);
  button.addEventListener("click", () => {
    const action = type === "directory" ? openFolder(path) : openFile(path);
    action.catch((error) => activity(`Could not open ${path}: ${describeError(error)}`));
  });
  item.append(button);
  return item;
}

async function openFile(path) {
  const kind = extensionOf(path);
  const text = $("viewer-text");
  const image = $("viewer-image");
  $("viewer-title").textContent = path.slice(path.lastIndexOf("/") + 1);
  $("viewer-hint").textContent = path;
  if (IMAGE_TYPES.has(kind)) {
    text.hidden = true;
    await new Promise((resolve, reject) => {
      image.onload = resolve;
      image.onerror = () => reject(new Error("the image did not load"));
      image.src = fileUrl(path);
    });
    image.hidden = false;
    activity(`Opened ${path}: image of ${image.naturalWidth} x ${image.naturalHeight} pixels`);
  } else if (TEXT_TYPES.has(kind)) {
    image.hidden = true;
    const content = await readTextFile(path);
    text.textContent = content;
    text.hidden = false;
    const firstLine = content.split("\n", 1)[0].slice(0, 120);
    activity(`Opened ${path}: text of ${new TextEncoder().encode(content).length} bytes: ${firstLine}`);
  } else {
    text.hidden = true;
    image.hidden = true;
    $("viewer-hint").textContent = `${path}: not a text or image file`;
    activity(`Not shown: ${path}`);
  }
  state.file = path;
  for (const button of document.querySelectorAll(".entries button")) {
    button.classList.toggle("current", button.dataset.path === path);
  }
  $("preview").disabled = !["html", "htm"].includes(kind) || !$("browsers").value;
  await setPreference(SECTION, "file", path);
}

// ---- The note ----

async function saveNote() {
  const note = $("note").value;
  if (note === state.savedNote) return;
  // The shell keeps no empty text values: an emptied note is not stored.
  if (!note) return;
  await setPreference(SECTION, "note", note);
  state.savedNote = note;
  activity(`Note kept: ${note}`);
}

function escapeHtml(text) {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

// A small HTML document holding the note, written where the user chooses.
async function saveNoteAs() {
  const suggestion = `${state.folder || shell.userDocumentsFolder}/note.html`;
  const path = await chooseSavePath(suggestion, "Save the note");
  if (!path) {
    activity("Save as: cancelled");
    return;
  }
  const documentText = [
    "<!doctype html>",
    `<html data-version="${Date.now()}">`,
    "<head>",
    '<meta charset="utf-8">',
    `<meta name="generator" content="Vorlax Lumen Weave ${shell.shellVersion || ""}">`,
    "<title>Note</title>",
    "</head>",
    `<body><p>${escapeHtml($("note").value)}</p></body>`,
    "</html>",
    "",
  ].join("\n");
  await writeTextFile(path, documentText);
  const done = $("save-done");
  done.textContent = `Saved ${path}`;
  done.className = "result good";
  done.hidden = false;
  activity(`Note saved as ${path}`);
}

// ---- Preview and capture ----

async function findBrowsers() {
  const select = $("browsers");
  const browsers = await listBrowsers();
  select.replaceChildren(...browsers.map((id) => new Option(id, id)));
  if (!browsers.length) select.append(new Option("no browser found", ""));
  activity(`Installed browsers: ${browsers.join(", ") || "none"}`);
}

async function preview() {
  const browser = $("browsers").value;
  await previewInBrowser(state.file, browser);
  const done = $("preview-done");
  done.textContent = `Opened in ${browser}`;
  done.hidden = false;
  activity(`Preview of ${state.file} opened in ${browser}`);
}

async function runCapture(kind) {
  const status = $("capture-status");
  const folder = state.folder || shell.userDocumentsFolder;
  const job = kind === "gif"
    ? { mode: "gif", outputPath: `${folder}/capture.gif`, browsers: 2, frames: 20, fps: 10,
        width: 320, height: 121 }
    : { mode: "png", outputPath: `${folder}/capture.png`, browsers: 1, width: 320, height: 121 };
  status.className = "result";
  status.textContent = "Capturing…";
  activity(`Capture of ${job.outputPath} started`);
  try {
    const result = await capture(job, {
      onProgress: (pages) => {
        const frames = pages.reduce((n, p) => n + ((p && p.frames) || 0), 0);
        status.textContent = `Capturing… ${frames} frame(s) painted`;
      },
    });
    status.className = "result good";
    status.textContent = `Wrote ${result.outputPath}`;
    const image = $("capture-result");
    image.src = `${fileUrl(result.outputPath)}&t=${Date.now()}`;
    image.hidden = false;
    activity(`Capture wrote ${result.outputPath} (${result.frames} frame(s))`);
  } catch (error) {
    status.className = "result bad";
    status.textContent = describeError(error);
    activity(`Capture failed: ${describeError(error)}`);
  }
}

// ---- What the shell sends ----

function answerShell() {
  // Closing: the shell asks first; acknowledging within its time limit
  // (500 ms unless setShellCloseTimeout said otherwise) keeps it waiting
  // until the page itself says closeShell, so the note can be kept.
  onShellEvent("requestClose", () => {
    shell.acknowledgeCloseRequest();
    activity("Close requested: keeping the note, then closing");
    saveNote()
      .catch((error) => activity(`The note was not kept: ${describeError(error)}`))
      .finally(() => shell.closeShell());
  });
  onShellEvent("openTemplate", ({ data }) => activity(`Template to open: ${data}`));
  onShellEvent("shellDragEnter", ({ data }) => activity(`Files dragged in: ${data}`));

  // UI automation (developer mode): the script player asks before and
  // after a script, and asks where controls are (by element id).
  onShellEvent("preAutomationScriptExecute", ({ messageId }) => {
    activity("An automation script starts");
    shell.preAutomationScriptExecuteCompleted(messageId);
  });
  onShellEvent("postAutomationScriptExecute", ({ messageId }) => {
    activity("An automation script ended");
    shell.postAutomationScriptExecuteCompleted(messageId);
  });
  onShellEvent("initiateControlLookup", ({ data, messageId }) => {
    // A hidden control has an empty rectangle: the player asks again.
    const r = document.getElementById(data)?.getBoundingClientRect() || new DOMRect();
    shell.controlLookupCompleted(data, r.left, r.top, r.width, r.height, messageId);
  });
  onShellEvent("automationIdFromPoint", ({ data, messageId }) => {
    const { x, y } = JSON.parse(data);
    const element = document.elementFromPoint(x, y)?.closest("[id]");
    const r = element ? element.getBoundingClientRect() : new DOMRect();
    shell.automationIdLookupCompleted(element ? element.id : "", r.left, r.top, r.width, r.height,
                                      messageId);
  });
}

function wireControls() {
  $("folder-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const path = $("folder").value.trim();
    openFolder(path).catch((error) => activity(`Could not list ${path}: ${describeError(error)}`));
  });
  let noteTimer = 0;
  $("note").addEventListener("input", () => {
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => saveNote().catch((e) => activity(describeError(e))), 600);
  });
  $("save-note").addEventListener("click", () => {
    saveNoteAs().catch((error) => activity(`Save as failed: ${describeError(error)}`));
  });
  $("preview").addEventListener("click", () => {
    preview().catch((error) => activity(`Preview failed: ${describeError(error)}`));
  });
  $("capture-gif").addEventListener("click", () => runCapture("gif"));
  $("capture-png").addEventListener("click", () => runCapture("png"));
  document.addEventListener("pointerdown", (event) => {
    const target = event.target.closest("[id]");
    activity(`Click at (${Math.round(event.clientX)}, ${Math.round(event.clientY)})` +
             (target ? ` on ${target.id}` : ""));
  });
}

async function start() {
  if (!shell) {
    $("shell-state").textContent =
      "window.skarnShell is missing: open this page inside the Lumen Weave shell (scripts/run).";
    return;
  }
  $("shell-state").textContent = "window.skarnShell is here. It says:";
  answerShell();
  wireControls();
  showFacts();

  // Where the user left off, from the shell's preferences.
  const [folder, file, note, lastOpened] = await Promise.all([
    getPreference(SECTION, "folder", shell.userDocumentsFolder || "/"),
    getPreference(SECTION, "file", ""),
    getPreference(SECTION, "note", ""),
    getPreference(SECTION, "last-opened", ""),
  ]);
  $("last-opened").textContent = lastOpened
    ? `Last opened ${new Date(Number(lastOpened)).toLocaleString()}.`
    : "This is the first time this example runs with these settings.";
  $("note").value = note;
  state.savedNote = note;
  const steps = [findBrowsers, () => openFolder(folder)];
  if (file) steps.push(() => openFile(file));
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      activity(`Start-up step failed: ${describeError(error)}`);
    }
  }
  // From here on the shell may send what it queued for the application
  // (templates) and automation scripts may play.
  shell.webAppHasLoaded();
  activity("Ready");
  await setPreference(SECTION, "last-opened", String(Date.now()));
}

start().catch((error) => activity(`Start-up failed: ${describeError(error)}`));
