// Capturing an animated page into a GIF, or a still into a PNG, with the
// shell's hidden capture browsers (/api/avsupport).
//
// The capture page (../capture/index.html) is copied with a job.json into a
// fresh temporary folder, because the shell loads capture pages from local
// files. Then: create-capture makes the hidden browsers, load-capture opens
// the page in each, the pages paint and hand over their frames themselves,
// and get-image-capture-status shows each page's last status text, which
// this application polls until every page reports "done".

import { avSupport, makeTempFolder, writeTextFile } from "./api.js";

const CAPTURE_PAGE = new URL("../capture/index.html", import.meta.url);

// job: {mode: "gif" | "png", outputPath, width, height, browsers, and for a
// GIF frames, fps (optional: loop, maxColor, dither, metadata); for a still
// optional colors}. The output is one row less high than `height`: the
// capture page's bottom row carries its paint markers.
export async function capture(job, { onProgress = () => {}, timeoutMs = 60000 } = {}) {
  const page = await fetch(CAPTURE_PAGE, { cache: "no-store" });
  if (!page.ok) throw new Error(`the capture page answered ${page.status}`);
  const folder = await makeTempFolder();
  await writeTextFile(`${folder}/index.html`, await page.text());
  await writeTextFile(`${folder}/job.json`, JSON.stringify(job));

  const created = await avSupport({
    method: "create-capture",
    "total-browsers": job.browsers,
    "initial-width": job.width,
    "initial-height": job.height,
  });
  const id = created.captureId;
  if (created.totalBrowsers !== job.browsers) {
    job = { ...job, browsers: created.totalBrowsers };
  }
  try {
    await avSupport({ method: "load-capture", "capture-id": id, file: `${folder}/index.html` });
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const status = await avSupport({ method: "get-image-capture-status", "capture-id": id });
      const pages = status.captureStatusArray || [];
      onProgress(pages);
      const failed = pages.find((p) => p && p.state === "failed");
      if (failed) throw new Error(`capture page ${failed.index} failed: ${failed.reason}`);
      if (pages.length === job.browsers && pages.every((p) => p && p.state === "done")) {
        // Each page's last status: {state, index, frames, started, finished},
        // and for a GIF when its frames were all taken (taken) and how many
        // it painted again (repainted)
        // (times in ms since the epoch).
        return { outputPath: job.outputPath, frames: pages.reduce((n, p) => n + p.frames, 0), pages };
      }
      if (Date.now() > deadline) throw new Error("the capture did not finish in time");
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  } finally {
    await avSupport({ method: "stop-capture", "capture-id": id }).catch(() => {});
    await avSupport({ method: "remove-capture", "capture-id": id }).catch(() => {});
  }
}
