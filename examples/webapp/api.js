// The shell's local API: requests to https://shell.lumenweave.example/api/...
// never leave the machine; the shell answers them itself. Parameters go in
// the query string; answers are plain text or JSON, and failures are HTTP
// status codes without a body.

export const API_ORIGIN = "https://shell.lumenweave.example";

export class ApiError extends Error {
  constructor(what, status) {
    super(`${what} answered ${status}`);
    this.status = status;
  }
}

function apiUrl(path, params) {
  const query = Object.entries(params)
    .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
    .join("&");
  return `${API_ORIGIN}/api/${path}${query ? "?" + query : ""}`;
}

async function call(path, params, init = {}, okStatuses = [200, 201, 204]) {
  const response = await fetch(apiUrl(path, params), { cache: "no-store", ...init });
  if (!okStatuses.includes(response.status)) {
    throw new ApiError(`${path} ${params.method || params.mode || ""}`.trim(), response.status);
  }
  return response;
}

async function json(response) {
  const text = await response.text();
  return text ? JSON.parse(text) : {};
}

// ---- Folders and files ----

// The entries of a folder: [{type: "file"|"directory", name, uri, size, ...}].
export async function listFolder(path) {
  const answer = await json(await call("directory", { method: "read", path }));
  if (!answer.success) throw new Error(`the shell could not list ${path}`);
  return answer.contents;
}

// A fresh folder in the shell's temporary area.
export async function makeTempFolder() {
  const answer = await json(await call("directory", { method: "createTemp" }));
  if (!answer.success || !answer.path) throw new Error("no temporary folder");
  return answer.path;
}

// The address of a local file, for <img src> and friends: the shell
// streams it and answers byte ranges.
export function fileUrl(path) {
  return apiUrl("file", { method: "read", file: path });
}

// The first `limit` bytes of a local file as text.
export async function readTextFile(path, limit = 65536) {
  const response = await call("file", { method: "read", file: path },
                              { headers: { Range: `bytes=0-${limit - 1}` } }, [200, 206]);
  return response.text();
}

export async function fileExists(path) {
  const response = await call("file", { method: "exists", file: path });
  return response.status === 200;
}

// Writes a whole text file, creating it when it does not exist.
export async function writeTextFile(path, text) {
  const method = (await fileExists(path)) ? "save" : "create";
  const answer = await json(await call("file", { method, file: path },
                                       { method: "POST", body: text }));
  if (!answer.success) throw new Error(`the shell could not write ${path}`);
}

// ---- Preferences ----
// Values live in the shell's settings file, by section and key. Reads give
// the stored value, or `fallback` when there is none.

export async function getPreference(section, key, fallback = "") {
  // The shell needs a non-empty default; quotes around a string default
  // are taken off, so '' stands for the empty text.
  const response = await call("preference", {
    method: "get", type: "string", section, key, default: `'${fallback}'`,
  });
  return response.text();
}

export async function setPreference(section, key, value) {
  await call("preference", { method: "set", type: "string", section, key },
             { method: "POST", body: value });
}

// ---- Native dialogs ----

// The path the user chose in a save-as dialog, or "" when cancelled.
export async function chooseSavePath(initialPath, title) {
  const response = await call("dialog", {
    mode: "saveas", "initial-path": initialPath, "dialog-title": title,
  });
  return response.status === 200 ? response.text() : "";
}

// ---- Preview in an installed browser ----

export async function listBrowsers() {
  return (await json(await call("browser", { method: "list" }))).browsers || [];
}

// Opens a local page in an installed browser: the shell serves the page's
// folder on a loopback HTTP server and hands the browser that address.
export async function previewInBrowser(path, browser) {
  await call("browser", { method: "open", url: `file://${path}`, browser });
}

// ---- Capture (see capture.js) ----

export async function avSupport(params) {
  return json(await call("avsupport", params));
}
