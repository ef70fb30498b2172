// Times the whole program as a user meets it: the loopback test program `tallowbee-loopback`
// serving the page to Debian's headless Chromium, over one host folder.
//   1. start → first screen: from starting the program to the frame that draws the drives
//      overview with its drives; "serving" is the part until the program tells its address,
//      the rest is the page loading and asking for the drives;
//   2. scan → map: from the click on "Scan a folder" (which pins DIR and scans it) to the page
//      receiving the scan's end ("done"), to the first frame of the Disk Map after it
//      ("shown"), and to the map's final picture ("full"): the first frame from which the
//      map's base layer draws the same segments until the page falls quiet, so every ring
//      the map fills is in it; "fill pages" counts the `get_folder_children` requests after
//      the end; "result ms" is how long the first `get_scan_result` after the end took;
//   3. drill → map complete: a click on the row of the root's largest folder, to the map's
//      final picture as above (this includes the 500 ms drill animation when the filling ends
//      sooner), to the last `get_folder_children` answer, and how many of those the drill sent
//      (the children list's own pages count too);
//   4. the program's memory after the first scan and its drill, and after two Rescans of the
//      same folder from the overview: its peak resident memory so far (VmHWM) and its resident
//      memory (VmRSS) once that has settled (unchanged for a second), which shows whether
//      the memory of the scans let go came back.
// Each run starts a fresh program (fresh data folders and XDG homes, removed afterwards) and
// a fresh browser profile. Before each run the engine's own benchmark
// (bench/scan's tallowbee-scan-bench DIR) measures the same folder, so the two alternate on
// the same cache state; the scan ratios are per run, then the median. One warm-up round of
// both comes first and is not counted. It prints every run and the medians. The page is
// watched from inside: its command socket for requests and answers, the map's base canvas for
// its frames (a hook on its path calls, about one call per drawn segment).
//
//   node bench/app/app_bench.mjs DIR [--runs N] [--cpus LIST]
//
// --runs: counted runs (default 5). --cpus: a taskset list ("0,1") that holds the program and
// the engine's benchmark to those processors; the browser is not held. DIR must be on a
// listed volume (not tmpfs), for example the tree bench/scan's tallowbee-scan-tree-gen
// writes. Build first: TALLOWBEE_TARGETS="tallowbee-loopback tallowbee-scan-bench"
// scripts/build.sh, with the page's packages installed (scripts/npm-packages.sh);
// TALLOWBEE_BUILD_DIR picks the build. It is a benchmark, not a test: neither ctest nor
// scripts/test.sh runs it.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { availableParallelism, loadavg } from "node:os";
import { basename, join, resolve } from "node:path";
import { promisify } from "node:util";
import {
  buildDir,
  launchBrowser,
  startRealProgramTarget,
  windowsPath,
} from "../../apps/desktop/ui/browser-tests/harness.mjs";
import { realProgramKit, realProgramViewport } from "../../apps/desktop/ui/browser-tests/real-program-kit.mjs";

const run = promisify(execFile);

function parseArguments(argv) {
  const options = { runs: 5, cpus: undefined, folder: undefined };
  for (let i = 0; i < argv.length; i += 1) {
    const word = argv[i];
    if (word === "--runs" && i + 1 < argv.length) options.runs = Number(argv[++i]);
    else if (word === "--cpus" && i + 1 < argv.length) options.cpus = argv[++i];
    else if (!word.startsWith("--") && options.folder === undefined) options.folder = resolve(word);
    else throw new Error(`unknown argument ${word}`);
  }
  if (options.folder === undefined || !Number.isInteger(options.runs) || options.runs < 1) {
    throw new Error("usage: node bench/app/app_bench.mjs DIR [--runs N] [--cpus LIST]");
  }
  return options;
}

/**
 * Runs in every document of the page before its scripts: notes the command socket's requests
 * and answers, the scan ends its channels bring, clicks, the map's base-layer frames and the
 * frame that first shows the drives.
 */
function installRecorder() {
  const now = () => performance.now();
  const record = { requests: [], draws: [], clicks: [], scanEnds: [], firstScreenAt: null };
  globalThis.__appBench = record;

  // The bridge object is frozen, so its socket is where requests can be seen.
  const open = new Map();
  const invoke = /^\{"kind":"invoke","id":(\d+),"cmd":"([^"]*)"/;
  const reply = /^\{"kind":"reply","id":(\d+),"ok":(true|false)/;
  const Native = WebSocket;
  globalThis.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (event) => {
        if (typeof event.data !== "string") return;
        // Only the head: children pages run to hundreds of kilobytes.
        const head = event.data.slice(0, 96);
        const answer = reply.exec(head);
        if (answer !== null) {
          const request = open.get(answer[1]);
          open.delete(answer[1]);
          if (request !== undefined) Object.assign(request, { end: now(), ok: answer[2] === "true" });
        } else if (head.startsWith('{"kind":"channel"') && event.data.includes('"status":"completed"')) {
          record.scanEnds.push(now());
        }
      });
    }
    send(data) {
      const call = typeof data === "string" ? invoke.exec(data.slice(0, 128)) : null;
      if (call !== null) {
        const request = { cmd: call[2], start: now(), end: null, ok: null };
        record.requests.push(request);
        open.set(call[1], request);
      }
      return super.send(data);
    }
  };

  addEventListener(
    "click",
    (event) => record.clicks.push({ at: event.timeStamp, label: event.target.closest?.("[aria-label]")?.getAttribute("aria-label") ?? null }),
    true,
  );

  // The map's base canvas lies under its overlay canvas. Each of its frames starts by filling
  // (or clearing) the square, then draws one sub-path per segment, starting with a moveTo.
  const context = CanvasRenderingContext2D.prototype;
  let base = null;
  let draw = null;
  for (const name of ["fillRect", "clearRect"]) {
    const original = context[name];
    context[name] = function (...args) {
      if (this.canvas.nextElementSibling instanceof HTMLCanvasElement) {
        base = this;
        draw = { start: now(), end: now(), segments: 0, hash: 0 };
        record.draws.push(draw);
      }
      return original.apply(this, args);
    };
  }
  const moveTo = context.moveTo;
  context.moveTo = function (x, y) {
    if (this === base) {
      draw.segments += 1;
      draw.hash = (Math.imul(draw.hash, 31) + Math.imul(Math.round(x * 16), 7919) + Math.round(y * 16)) | 0;
    }
    return moveTo.call(this, x, y);
  };
  const fill = context.fill;
  context.fill = function (...args) {
    const result = fill.apply(this, args);
    if (this === base) draw.end = now();
    return result;
  };

  const drives = 'ul[aria-label="Drives"] > li';
  const watch = new MutationObserver(() => {
    if (document.querySelector(drives) === null) return;
    watch.disconnect();
    requestAnimationFrame(() => {
      record.firstScreenAt = now();
    });
  });
  watch.observe(document, { childList: true, subtree: true });
}

/** What the page noted since `since` (its own clock). */
const readRecord = (page, since) =>
  page.evaluate((from) => {
    const record = globalThis.__appBench;
    return {
      now: performance.now(),
      requests: record.requests.filter((request) => request.start >= from),
      draws: record.draws.filter((draw) => draw.start >= from),
      clicks: record.clicks.filter((click) => click.at >= from),
      scanEnds: record.scanEnds.filter((at) => at >= from),
    };
  }, since);

const pageNow = (page) => page.evaluate(() => performance.now());

/** The map's reads: the page falls quiet when none is open and nothing was drawn for a while. */
const mapReads = new Set(["get_folder_children", "get_scan_result"]);

async function settle(page, since, { quietMs = 1500, limitMs = 600_000 } = {}) {
  const started = Date.now();
  for (;;) {
    const seen = await readRecord(page, since);
    const reads = seen.requests.filter((request) => mapReads.has(request.cmd));
    const open = reads.some((request) => request.end === null);
    const last = Math.max(since, ...reads.map((request) => request.end ?? request.start), ...seen.draws.map((draw) => draw.end));
    if (!open && seen.now - last >= quietMs) return seen;
    if (Date.now() - started > limitMs) throw new Error(`the page did not fall quiet within ${limitMs} ms`);
    await page.waitForTimeout(100);
  }
}

/** The first frame, not before `floor`, from which every frame draws the final picture. */
function finalFrame(draws, floor) {
  const last = draws.at(-1);
  if (last === undefined || last.start < floor) return undefined;
  const same = (draw) => draw.hash === last.hash && draw.segments === last.segments && draw.start >= floor;
  let first = draws.length - 1;
  while (first > 0 && same(draws[first - 1])) first -= 1;
  return draws[first];
}

async function memory(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(status)?.[1]);
  return { peakMiB: kib("VmHWM") / 1024, residentMiB: kib("VmRSS") / 1024 };
}

/** The memory once the resident size has stayed within 1 MiB for a second (at most 30 s). */
async function settledMemory(pid) {
  let last = await memory(pid);
  for (let waited = 0; waited < 30_000; waited += 1000) {
    await new Promise((done) => setTimeout(done, 1000));
    const now = await memory(pid);
    if (Math.abs(now.residentMiB - last.residentMiB) < 1) return now;
    last = now;
  }
  return last;
}

const withCpus = (cpus, command) => (cpus === undefined ? command : ["taskset", "-c", cpus, ...command]);

async function engineScan(bench, folder, cpus) {
  const [command, ...args] = withCpus(cpus, [bench, folder]);
  const { stdout } = await run(command, args, { maxBuffer: 1 << 20 });
  const wall = /^wall ([\d.]+) s/m.exec(stdout);
  const peak = /^peak memory ([\d.]+) MiB/m.exec(stdout);
  if (wall === null) throw new Error(`the engine's benchmark printed no wall time:\n${stdout}`);
  return { seconds: Number(wall[1]), peakMiB: Number(peak?.[1]) };
}

/** The root's largest folder, from the scan result the page reads. */
const largestFolder = (page, scanId) =>
  page.evaluate(async (id) => {
    const result = await globalThis.__TALLOWBEE_BRIDGE__.invoke("get_scan_result", { scanId: id, focusId: null });
    const items = new Map(result.nodes.map((node) => [node.item.id, node.item]));
    const root = result.nodes.find((node) => node.item.id === result.rootId);
    const folders = root.children
      .map((segment) => (segment.kind === "item" ? items.get(segment.nodeId) : undefined))
      .filter((item) => item?.itemType === "folder");
    return folders.reduce((largest, item) => (largest === undefined || item.sizeOnDiskBytes > largest.sizeOnDiskBytes ? item : largest), undefined)?.name;
  }, scanId);

const scanIdOf = (page) => decodeURIComponent(new URL(page.url()).pathname.split("/").at(-1));

/** Waits for the scan started at `since` to end in the page, then for the map to settle. */
async function scanAndMap(page, since, limitMs = 1_800_000) {
  const started = Date.now();
  while ((await readRecord(page, since)).scanEnds.length === 0) {
    if (Date.now() - started > limitMs) throw new Error(`the scan did not end within ${limitMs} ms`);
    await page.waitForTimeout(100);
  }
  const seen = await settle(page, since);
  const done = seen.scanEnds[0];
  const shown = seen.draws.find((draw) => draw.start >= done && draw.segments > 0);
  const picture = finalFrame(seen.draws, done);
  const after = (draw) => (draw === undefined ? Number.NaN : draw.end - since);
  const pages = seen.requests.filter((request) => request.cmd === "get_folder_children" && request.start >= done).length;
  const result = seen.requests.find((request) => request.cmd === "get_scan_result" && request.start >= done);
  const resultMs = result?.end == null ? Number.NaN : result.end - result.start;
  return { doneMs: done - since, shownMs: after(shown), mapMs: after(picture), pages, resultMs };
}

async function appRun(folder, cpus) {
  const browser = await launchBrowser();
  let target;
  const warnings = [];
  try {
    await browser.context.addInitScript(installRecorder);
    const page = await browser.context.newPage();
    page.setDefaultTimeout(600_000);
    await page.setViewportSize(realProgramViewport);
    page.on("console", (message) => {
      if (message.type() === "warning" && message.text().startsWith("[map]")) warnings.push(message.text());
    });

    const spawnedAt = performance.timeOrigin + performance.now();
    target = await startRealProgramTarget({ cpus });
    const servingMs = performance.timeOrigin + performance.now() - spawnedAt;
    await target.preparePage(page);
    await page.waitForFunction(() => globalThis.__appBench.firstScreenAt !== null);
    const shown = await page.evaluate(() => performance.timeOrigin + globalThis.__appBench.firstScreenAt);
    const firstScreenMs = shown - spawnedAt;

    const roleOf = (role, name) => page.getByRole(role, { name, exact: true });
    const kit = realProgramKit({ page, target, roleOf });
    const leaf = basename(folder);
    let mark = await pageNow(page);
    await kit.scanFolder(folder, leaf);
    const scanClick = (await readRecord(page, mark)).clicks.find((click) => click.label === "Scan a folder");
    const scan = await scanAndMap(page, scanClick.at);

    const name = await largestFolder(page, scanIdOf(page));
    if (name === undefined) throw new Error(`${folder} holds no folder to drill into`);
    mark = await pageNow(page);
    await kit.row(name).click();
    await roleOf("img", `Disk Map of ${name}`).waitFor();
    const drillClick = (await readRecord(page, mark)).clicks.at(-1).at;
    const drilled = await settle(page, drillClick);
    const pages = drilled.requests.filter((request) => request.cmd === "get_folder_children");
    const picture = finalFrame(drilled.draws, drillClick);
    const drill = {
      completeMs: picture === undefined ? Number.NaN : picture.end - drillClick,
      lastPageMs: pages.length === 0 ? Number.NaN : Math.max(...pages.map((request) => request.end)) - drillClick,
      requests: pages.length,
      failed: pages.filter((request) => !request.ok).length,
      segments: picture?.segments,
    };
    if ((await page.getByText("Some folders could not be loaded into the map.").count()) > 0) {
      warnings.push("the map said some folders could not be loaded");
    }
    const afterOne = await settledMemory(target.pid);

    for (let rescan = 0; rescan < 2; rescan += 1) {
      const before = scanIdOf(page);
      await page.getByRole("navigation", { name: "Breadcrumbs" }).getByRole("link", { name: "Drives", exact: true }).click();
      mark = await pageNow(page);
      await roleOf("button", `Rescan ${leaf}`).click();
      await page.waitForURL((url) => url.pathname.startsWith("/scan/") && !url.pathname.endsWith(`/${before}`));
      await scanAndMap(page, mark);
    }
    const afterThree = await settledMemory(target.pid);
    return { firstScreenMs, servingMs, scan, drill: { ...drill, name }, afterOne, afterThree, warnings };
  } finally {
    await browser.close();
    await target?.stop();
  }
}

const median = (values) => {
  const sorted = values.filter((value) => !Number.isNaN(value)).sort((a, b) => a - b);
  if (sorted.length === 0) return Number.NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const columns = [
  ["first screen ms", (r) => r.firstScreenMs, 0],
  ["serving ms", (r) => r.servingMs, 0],
  ["scan done s", (r) => r.scan.doneMs / 1000, 2],
  ["map shown s", (r) => r.scan.shownMs / 1000, 2],
  ["map full s", (r) => r.scan.mapMs / 1000, 2],
  ["fill pages", (r) => r.scan.pages, 0],
  ["result ms", (r) => r.scan.resultMs, 0],
  ["engine s", (r) => r.engine.seconds, 2],
  ["done/engine", (r) => r.scan.doneMs / 1000 / r.engine.seconds, 2],
  ["shown/engine", (r) => r.scan.shownMs / 1000 / r.engine.seconds, 2],
  ["full/engine", (r) => r.scan.mapMs / 1000 / r.engine.seconds, 2],
  ["drill ms", (r) => r.drill.completeMs, 0],
  ["last page ms", (r) => r.drill.lastPageMs, 0],
  ["pages", (r) => r.drill.requests, 0],
  ["peak 1 MiB", (r) => r.afterOne.peakMiB, 1],
  ["peak 3 MiB", (r) => r.afterThree.peakMiB, 1],
  ["peak 3/1", (r) => r.afterThree.peakMiB / r.afterOne.peakMiB, 2],
  ["rss 1 MiB", (r) => r.afterOne.residentMiB, 1],
  ["rss 3 MiB", (r) => r.afterThree.residentMiB, 1],
  ["rss 3/1", (r) => r.afterThree.residentMiB / r.afterOne.residentMiB, 2],
  ["engine MiB", (r) => r.engine.peakMiB, 1],
];

const cell = (value, digits, width) => (Number.isNaN(value) ? "n/a" : value.toFixed(digits)).padStart(width);
const printRow = (label, values) =>
  console.log(`${label.padEnd(7)}${columns.map(([title, , digits], i) => cell(values[i], digits, title.length + 2)).join("")}`);

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const bench = join(buildDir(), "bench/scan/tallowbee-scan-bench");
  if (!existsSync(bench)) throw new Error(`${bench} is not built: run scripts/build.sh (or set TALLOWBEE_BUILD_DIR)`);
  const held = options.cpus === undefined ? "not held" : `held to processors ${options.cpus}`;
  console.log(`app benchmark of ${windowsPath(options.folder)}: ${options.runs} runs after 1 warm-up, ` +
    `${availableParallelism()} processors, program and engine ${held}`);
  console.log(`load average at start ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  console.log(`${"run".padEnd(7)}${columns.map(([title]) => title.padStart(title.length + 2)).join("")}`);

  const results = [];
  for (let round = 0; round <= options.runs; round += 1) {
    const engine = await engineScan(bench, options.folder, options.cpus);
    const app = await appRun(options.folder, options.cpus);
    const result = { engine, ...app };
    printRow(round === 0 ? "warm-up" : String(round), columns.map(([, read]) => read(result)));
    if (round === 0) console.log(`        the drill goes into ${app.drill.name}, ${app.drill.segments} segments when complete`);
    for (const warning of app.warnings) console.log(`        ${warning}`);
    if (app.drill.failed > 0) console.log(`        ${app.drill.failed} children pages of the drill failed`);
    if (round > 0) results.push(result);
  }
  printRow("median", columns.map(([, read]) => median(results.map(read))));
  console.log(`load average at end ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
}

main().catch((error) => {
  console.error(error instanceof Error ? error.message : error);
  process.exitCode = 1;
});
