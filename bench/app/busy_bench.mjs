// Finds which of a user's actions fail while the real program does long work on a finished
// scan, and how long they wait: the loopback test program `tallowbee-loopback` serves the page
// to Debian's headless Chromium, the page scans DIR ("Scan a folder"), and then, for each long
// piece of work, the commands a user's clicks send (adding an item to the basket, the children
// list and its next page, opening a folder, the inspector) are sent again and again through
// the page's own command bridge until the work ends:
//   - the Disk Map's pages of the scan's result being read (`get_scan_result`), while a file
//     of DIR changes now and then (so the scan's change tracking wants its lock);
//   - "Rescan changed folder" of the root's largest folder (its copy and graft at the end);
//   - a deletion of one small file (its tree update);
//   - an elevated full-root rescan and its merge, where the program may start its helper;
//   - the first result of the rescanned scan, which lets the older scan go.
// For each it prints every command's count, its failures by text and its longest answer. A
// failure whose text is "Scan results are not ready: ..." is the transient answer the page
// retries (a few times for a query, never for an action). DIR is changed: one file is appended
// to and one is moved to the Trash, so use a tree of your own, for example one that bench/scan's
// tallowbee-scan-tree-gen writes.
//
//   node bench/app/busy_bench.mjs DIR [--cpus LIST]
//
// Build first: TALLOWBEE_TARGETS="tallowbee-loopback tallowbee-scan-helper" scripts/build.sh,
// with the page's packages installed (scripts/npm-packages.sh); TALLOWBEE_BUILD_DIR picks
// the build. It is a benchmark, not a test: neither ctest nor scripts/test.sh runs it.
import { appendFile, readdir, stat } from "node:fs/promises";
import { basename, join, resolve } from "node:path";
import { launchBrowser, startRealProgramTarget, windowsPath } from "../../apps/desktop/ui/browser-tests/harness.mjs";
import { realProgramKit, realProgramViewport } from "../../apps/desktop/ui/browser-tests/real-program-kit.mjs";

function parseArguments(argv) {
  const options = { cpus: undefined, folder: undefined };
  for (let i = 0; i < argv.length; i += 1) {
    const word = argv[i];
    if (word === "--cpus" && i + 1 < argv.length) options.cpus = argv[++i];
    else if (!word.startsWith("--") && options.folder === undefined) options.folder = resolve(word);
    else throw new Error(`unknown argument ${word}`);
  }
  if (options.folder === undefined) throw new Error("usage: node bench/app/busy_bench.mjs DIR [--cpus LIST]");
  return options;
}

/**
 * In the page: sends each probe's command in turn, again and again, until `work` settles;
 * answers the work's outcome and each probe's count, failures and longest answer.
 */
function probeInPage({ work, probes }) {
  const bridge = globalThis.__TALLOWBEE_BRIDGE__;
  const channel = () => `__CHANNEL__:${bridge.openChannel(() => {})}`;
  const withChannels = (args) =>
    JSON.parse(JSON.stringify(args), (key, value) => (value === "$channel" ? channel() : value));
  // A command's failure rejects with its error ({message}) or a bare text.
  const call = (cmd, args) => bridge.invoke(cmd, withChannels(args));
  const textOf = (error) => (error instanceof Error ? error.message : typeof error === "string" ? error : (error?.message ?? JSON.stringify(error)));
  let done = false;
  const started = performance.now();
  const workRun = (async () => {
    try {
      let answer = await call(work.cmd, work.args);
      // A scan's start answers at once: the work ends with that scan's end.
      if (work.until === "stored") {
        for (;;) {
          // A children page, which lets no scan go as a result does.
          try {
            const root = await call("get_folder_children", {
              request: {
                scanId: answer.scanId, nodeId: 0, sort: "size", direction: "descending", filter: "all",
                minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null,
                page: 0, pageSize: 1, expandSmallerItems: false,
              },
            });
            if (root.status === "completed" || root.status === "stale") break;
          } catch {
            // Not stored yet.
          }
          await new Promise((wake) => setTimeout(wake, 20));
        }
      }
      return { ok: true, ms: performance.now() - started, answer };
    } catch (error) {
      return { ok: false, ms: performance.now() - started, error: textOf(error) };
    } finally {
      done = true;
    }
  })();
  const probeRuns = probes.map(async (probe) => {
    const seen = { name: probe.name, count: 0, longestMs: 0, failures: {} };
    while (!done) {
      const at = performance.now();
      try {
        await call(probe.cmd, probe.args);
      } catch (error) {
        const text = textOf(error);
        seen.failures[text] = (seen.failures[text] ?? 0) + 1;
      }
      seen.count += 1;
      seen.longestMs = Math.max(seen.longestMs, performance.now() - at);
      await new Promise((wake) => setTimeout(wake, 5));
    }
    return seen;
  });
  return Promise.all([workRun, Promise.all(probeRuns)]).then(([outcome, seen]) => ({ outcome, seen }));
}

/** The root's largest folder, a small folder below it and a file in that one. */
async function places(page, scanId) {
  return page.evaluate(async (id) => {
    const bridge = globalThis.__TALLOWBEE_BRIDGE__;
    const call = (cmd, args) => bridge.invoke(cmd, args);
    const children = (nodeId, filter, sort = "size") =>
      call("get_folder_children", {
        request: {
          scanId: id, nodeId, sort, direction: sort === "size" ? "descending" : "ascending", filter,
          minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null,
          page: 0, pageSize: 100, expandSmallerItems: true,
        },
      });
    const result = await call("get_scan_result", { scanId: id, focusId: null });
    const items = (page) => page.items.filter((entry) => entry.kind === "item").map((entry) => entry.item);
    const big = items(await children(result.rootId, "folders"))[0];
    const small = items(await children(big.id, "folders")).at(-1);
    const file = items(await children(small.id, "files")).at(-1);
    return { rootId: result.rootId, big, small, file };
  }, scanId);
}

function childrenRequest(scanId, nodeId, page = 0) {
  return {
    request: {
      scanId, nodeId, sort: "size", direction: "descending", filter: "all",
      minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null,
      page, pageSize: 100, expandSmallerItems: false,
    },
  };
}

/** What a user's clicks send about one scan. */
function userProbes(scanId, where) {
  return [
    { name: "add to basket", cmd: "add_to_cleanup_basket", args: { request: { kind: "item", scanId, nodeId: where.file.id } } },
    { name: "children list", cmd: "get_folder_children", args: childrenRequest(scanId, where.rootId) },
    { name: "children next page", cmd: "get_folder_children", args: childrenRequest(scanId, where.big.id, 1) },
    { name: "open a folder", cmd: "get_scan_result", args: { scanId, focusId: where.small.id } },
    { name: "inspector", cmd: "get_item_inspection", args: { request: { scanId, nodeId: where.small.id } } },
  ];
}

function report(title, { outcome, seen }) {
  const how = outcome.ok ? "ended" : `failed (${outcome.error})`;
  console.log(`${title}: ${how} after ${(outcome.ms / 1000).toFixed(2)} s`);
  for (const probe of seen) {
    const failures = Object.entries(probe.failures);
    const failed = failures.reduce((sum, [, n]) => sum + n, 0);
    console.log(`  ${probe.name.padEnd(20)} ${String(probe.count).padStart(5)} sent, ${String(failed).padStart(4)} failed, longest ${probe.longestMs.toFixed(0).padStart(6)} ms`);
    for (const [text, n] of failures) console.log(`      ${n} x ${text}`);
  }
}

/** A file somewhere in DIR whose appends the scan's change tracking notices. */
async function someFile(folder) {
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isFile() && (await stat(path)).size > 0) return path;
    if (entry.isDirectory()) {
      const inner = await someFile(path);
      if (inner !== undefined) return inner;
    }
  }
  return undefined;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const browser = await launchBrowser();
  let target;
  try {
    const page = await browser.context.newPage();
    page.setDefaultTimeout(1_800_000);
    await page.setViewportSize(realProgramViewport);
    target = await startRealProgramTarget({ cpus: options.cpus });
    await target.preparePage(page);
    const roleOf = (role, name) => page.getByRole(role, { name, exact: true });
    const kit = realProgramKit({ page, target, roleOf });
    const scanStarted = Date.now();
    await kit.scanFolder(options.folder, basename(options.folder));
    const scanId = decodeURIComponent(new URL(page.url()).pathname.split("/").at(-1));
    console.log(`busy benchmark of ${windowsPath(options.folder)}: scanned in ${((Date.now() - scanStarted) / 1000).toFixed(1)} s as ${scanId}`);
    const where = await places(page, scanId);
    console.log(`largest folder ${where.big.path}, small folder ${where.small.path}, file ${where.file.path}`);
    const probes = userProbes(scanId, where);

    report("map pages read", await page.evaluate(probeInPage, { work: { cmd: "get_scan_result", args: { scanId, focusId: null } }, probes }));

    const changing = await someFile(options.folder);
    let writes = 0;
    const toucher = setInterval(() => {
      writes += 1;
      void appendFile(changing, "x");
    }, 40);
    try {
      const work = { cmd: "get_scan_result", args: { scanId, focusId: null } };
      const rounds = [];
      for (let round = 0; round < 5; round += 1) rounds.push(await page.evaluate(probeInPage, { work, probes }));
      const merged = { outcome: rounds.at(-1).outcome, seen: rounds[0].seen.map((probe, i) => ({
        ...probe,
        count: rounds.reduce((sum, r) => sum + r.seen[i].count, 0),
        longestMs: Math.max(...rounds.map((r) => r.seen[i].longestMs)),
        failures: rounds.reduce((all, r) => {
          for (const [text, n] of Object.entries(r.seen[i].failures)) all[text] = (all[text] ?? 0) + n;
          return all;
        }, {}),
      })) };
      report(`map pages read x5 while ${basename(changing)} changes`, merged);
    } finally {
      clearInterval(toucher);
    }
    console.log(`  (${writes} appends)`);

    // One rescan for each action alone, so no action's wait hides another's answer; each goes
    // on the scan the last one made.
    let current = { scanId, where };
    for (const name of ["add to basket", "children list", "open a folder"]) {
      const alone = userProbes(current.scanId, current.where).filter((probe) => probe.name === name);
      const rescan = await page.evaluate(probeInPage, {
        work: { cmd: "rescan_path", args: { request: { scanId: current.scanId, nodeId: current.where.big.id }, onProgress: "$channel" }, until: "stored" },
        probes: alone,
      });
      report(`rescan changed folder, ${name} on the old scan`, rescan);
      const rescanned = rescan.outcome.answer?.scanId;
      if (rescanned === undefined) break;
      const next = await places(page, rescanned);
      // The first result of the new scan lets the old one go.
      report("letting the old scan go", await page.evaluate(probeInPage, {
        work: { cmd: "get_scan_result", args: { scanId: rescanned, focusId: null } },
        probes: userProbes(rescanned, next),
      }));
      current = { scanId: rescanned, where: next };
    }
    const rescanned = current.scanId;
    if (rescanned !== scanId) {
      const currentProbes = userProbes(rescanned, current.where);
      const deletion = await page.evaluate(async ({ scanId: id, nodeId }) => {
        const bridge = globalThis.__TALLOWBEE_BRIDGE__;
        const channel = () => `__CHANNEL__:${bridge.openChannel(() => {})}`;
        const call = (cmd, args) => bridge.invoke(cmd, args);
        await call("clear_cleanup_basket", { scanId: id });
        await call("add_to_cleanup_basket", { request: { kind: "item", scanId: id, nodeId } });
        const plan = await call("validate_cleanup_plan", { scanId: id, onProgress: channel() });
        return plan.items.map((item) => ({ path: item.item.path, fingerprint: item.reviewFingerprint }));
      }, { scanId: rescanned, nodeId: current.where.file.id });
      report("deletion of one file", await page.evaluate(probeInPage, {
        work: { cmd: "move_to_recycle_bin", args: { request: { scanId: rescanned, approvals: deletion }, onProgress: "$channel" } },
        probes: currentProbes.filter((probe) => probe.name !== "add to basket"),
      }));
      report("elevated full-root rescan", await page.evaluate(probeInPage, {
        work: { cmd: "elevated_rescan", args: { request: { scanId: rescanned, scope: "fullRoot" }, onProgress: "$channel" } },
        probes: currentProbes.filter((probe) => probe.name !== "add to basket"),
      }));
    }
  } finally {
    await browser.close();
    await target?.stop();
  }
}

main().catch((error) => {
  console.error(error instanceof Error ? error.stack : error);
  process.exitCode = 1;
});
