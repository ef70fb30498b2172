// Where the browser tests run the page, and the browser that drives it: the built page under
// `vite preview` with the fake shell injected, or the real program over its loopback bridge.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, afterEach, before, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { preview } from "vite";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
export const artifacts = join(ui, "test-results");

/** How long a test waits for the page: generous, as the browser tests share the machine
 * with the other tests of the build. */
export const timeout = 30_000;

/** The speed measurements take a minute or more, so the test command leaves them out. */
export const benchSkip = process.env.TALLOWBEE_PAGE_BENCH === "1" ? false : "set TALLOWBEE_PAGE_BENCH=1 to measure";

// Headless mode itself comes from the launch option, which passes "--headless".
const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The built page served on a loopback port, with the fake shell in every page. */
export async function startFakeShellTarget() {
  const server = await preview({
    root: ui,
    logLevel: "silent",
    preview: { host: "127.0.0.1", port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address();
  return {
    baseUrl: `http://127.0.0.1:${address.port}`,
    async preparePage(page) {
      await page.addInitScript({ path: join(ui, "browser-tests/fake-shell.js") });
    },
    async stop() {
      await new Promise((resolve) => server.httpServer.close(resolve));
    },
  };
}

/** The build folder: TALLOWBEE_BUILD_DIR, else the checkout's build/. */
export const buildDir = () => resolve(process.env.TALLOWBEE_BUILD_DIR ?? join(ui, "../../../build"));

/** The loopback test program of the build folder; a clear failure when it has not been built. */
export function realProgramPath() {
  const program = join(buildDir(), "apps/desktop/tallowbee-loopback");
  if (!existsSync(program)) {
    throw new Error(`${program} is not built: run scripts/build.sh (or set TALLOWBEE_BUILD_DIR)`);
  }
  return program;
}

/** A host path in the form the program shows it: host "/" is drive C:. */
export const windowsPath = (hostPath) => `C:${hostPath.replaceAll("/", "\\")}`;

/**
 * A pointer drag in small steps, as a hand would make it, resting two frames at its end before
 * the release: the drag kit finds what lies under the pointer in a frame, and a release before
 * it lands nowhere. `hold` runs before the release.
 */
export async function drag(page, from, to, { hold } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let step = 1; step <= 12; step += 1) {
    await page.mouse.move(from.x + ((to.x - from.x) * step) / 12, from.y + ((to.y - from.y) * step) / 12);
  }
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  if (hold !== undefined) await hold();
  await page.mouse.up();
}

/**
 * A point of the page's Disk Map in page pixels: ring 1 is the first ring around the hole, turn
 * is the fraction of the circle clockwise from 12 o'clock.
 */
export async function diskMapPoint(page, ring, turn) {
  const box = await page.getByRole("img", { name: /^Disk Map of / }).boundingBox();
  const radius = box.width / 2;
  const hole = Math.max(24, Math.round(radius * 0.2));
  const width = (radius - hole - 1) / 5;
  const distance = hole + (ring - 0.5) * width;
  return { x: box.x + radius + distance * Math.sin(turn * 2 * Math.PI), y: box.y + radius - distance * Math.cos(turn * 2 * Math.PI) };
}

/** The middle of an element on the page. */
export async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/**
 * The real program serving the page over its loopback bridge, with its own data folder and its
 * own freedesktop data home (so the Trash it fills is the test's, not the user's). `workDir`
 * is an empty folder for the test's files, on the same volume as that Trash. With
 * `withoutReadOverride`, a program started as root is refused what file permissions refuse.
 * `cpus`, a taskset list such as "0,1", holds the program to those processors; `pid` is the
 * program's. With `volume`, an async function that fills the folder it is given, the program
 * runs in a mount namespace of its own in which an ext4 volume made of that folder is mounted
 * on `volumeMount`, a folder of `workDir`; `volumeFolder` reaches it from outside.
 */
export async function startRealProgramTarget({ demo = false, withoutReadOverride = false, cpus, volume } = {}) {
  const program = realProgramPath();
  const root = await mkdtemp(join(tmpdir(), "tallowbee-program-"));
  const folders = {
    data: join(root, "data"),
    dataHome: join(root, "data-home"),
    config: join(root, "config"),
    cache: join(root, "cache"),
    workDir: join(root, "work"),
  };
  await Promise.all(Object.values(folders).map((folder) => mkdir(folder)));
  const volumeMount = join(folders.workDir, "Volume");
  const volumeImage = join(root, "volume.img");
  if (volume !== undefined) {
    const content = join(root, "volume");
    try {
      await mkdir(content);
      await mkdir(volumeMount);
      await volume(content);
      await runQuietly("mkfs.ext4", ["-q", "-F", "-E", "root_owner=0:0", "-d", content, volumeImage, "64M"]);
    } catch (error) {
      await rm(root, { recursive: true, force: true });
      throw error;
    }
  }
  const env = {
    ...process.env,
    TALLOWBEE_ACCEPTANCE_DATA_DIR: folders.data,
    XDG_DATA_HOME: folders.dataHome,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
  };
  delete env.TALLOWBEE_DEMO;
  const args = demo ? ["--demo"] : [];
  let command = [program, ...args];
  if (withoutReadOverride && process.getuid() === 0) command = ["setpriv", ...dropReadOverride, ...command];
  // The mount goes with the namespace, and its loop device with the mount.
  const mountFirst = 'mount -o loop "$0" "$1" && shift && exec "$@"';
  if (volume !== undefined) command = ["unshare", "-m", "--propagation", "private", "sh", "-c", mountFirst, volumeImage, volumeMount, ...command];
  // setpriv, unshare, sh and taskset exec what follows in their own process, so the pid stays
  // the program's.
  if (cpus !== undefined) command = ["taskset", "-c", cpus, ...command];
  // Its own process group, so that stopping it ends the helpers it started as well.
  const child = spawn(command[0], command.slice(1), {
    env,
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  // A test run that ends early still takes the program with it.
  const endGroup = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  };
  process.once("exit", endGroup);
  let errors = "";
  child.stderr.on("data", (chunk) => {
    errors = (errors + chunk).slice(-4000);
  });
  const exited = new Promise((done) =>
    child.once("exit", (code, signal) => {
      process.off("exit", endGroup);
      done({ code, signal });
    }),
  );
  let sessionUrl;
  let waiting;
  try {
    sessionUrl = await new Promise((found, failed) => {
      let out = "";
      child.stdout.on("data", (chunk) => {
        out += chunk;
        const line = out.match(/^loopback: (\S+)$/m);
        if (line) found(line[1]);
      });
      child.once("error", failed);
      exited.then(({ code, signal }) => failed(new Error(`${program} ended (${code ?? signal}) before serving:\n${errors}`)));
      waiting = setTimeout(() => failed(new Error(`${program} gave no address within ${timeout} ms:\n${errors}`)), timeout);
    });
  } catch (error) {
    await stopGroup(child, exited);
    await rm(root, { recursive: true, force: true });
    throw error;
  } finally {
    clearTimeout(waiting);
  }
  const baseUrl = new URL(sessionUrl).origin;
  // The bridge hands out its session cookie once, so one browser context holds it.
  let sessionContext;
  return {
    baseUrl,
    pid: child.pid,
    ...folders,
    trashFiles: join(folders.dataHome, "Trash/files"),
    volumeMount,
    volumeFolder: join(`/proc/${child.pid}/root`, volumeMount),
    async preparePage(page) {
      await rejectPrivacyChoices(page);
      const context = page.context();
      if (sessionContext === undefined) {
        sessionContext = context;
        await page.goto(sessionUrl);
      } else if (sessionContext !== context) {
        throw new Error("the program's session belongs to another browser context");
      }
    },
    /** Queues the answer of the next folder dialog, a Windows path or null for a cancel. */
    async queueDialogAnswer(page, path) {
      const answer = await page.request.get(`${baseUrl}/__tallowbee/test/dialog?answer=${encodeURIComponent(path ?? "")}`);
      if (answer.status() !== 204) throw new Error(`the dialog answer was refused (${answer.status()})`);
    },
    async stop() {
      await stopGroup(child, exited);
      await rm(root, { recursive: true, force: true });
    },
  };
}

/** Runs a command to its end; its error output is the failure's text. */
function runQuietly(command, args) {
  return new Promise((done, failed) => {
    const child = spawn(command, args, { stdio: ["ignore", "ignore", "pipe"] });
    let errors = "";
    child.stderr.on("data", (chunk) => {
      errors += chunk;
    });
    child.once("error", failed);
    child.once("exit", (code) => (code === 0 ? done() : failed(new Error(`${command} failed (${code}): ${errors.trim()}`))));
  });
}

/**
 * The setpriv options that leave root subject to file permissions, as any other user is: without
 * the two capabilities that read and search past them, now or after exec.
 */
export const dropReadOverride = ["--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search", "--"];

async function stopGroup(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
    } catch {
      // Already gone.
    }
  };
  signal("SIGTERM");
  const late = setTimeout(() => signal("SIGKILL"), 5_000);
  await exited;
  clearTimeout(late);
}

/** The first-run privacy dialog of a fresh data folder never blocks a test: it is rejected. */
export async function rejectPrivacyChoices(page) {
  const dialog = page.getByRole("dialog", { name: "Privacy choices" });
  await page.addLocatorHandler(dialog, () => dialog.getByRole("button", { name: "Reject all", exact: true }).click());
}

/** Debian's Chromium with a fresh profile that is removed afterwards. */
export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "tallowbee-browser-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TALLOWBEE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags,
    viewport: { width: 720, height: 560 },
  });
  await mkdir(artifacts, { recursive: true });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Registers a test file's hooks: the target and the browser for the whole file, handed to
 * `started` once both run, and unless `eachPage` is false a fresh page per test, sized to
 * `viewport` when given, prepared for the target, then handed to `prepare` and to `open` (all
 * optional), and closed after the test: a page left open goes on polling and drawing, and the
 * pages of a whole file would slow every test after them. `skip` starts nothing. The returned
 * getters read the current ones.
 */
export function useBrowserTarget(
  startTarget,
  { viewport, started, prepare, open, eachPage = true, skip = false } = {},
) {
  let target;
  let browser;
  let page;

  before(async () => {
    if (skip) return;
    target = await startTarget();
    browser = await launchBrowser();
    // A second top-level before() would not wait for this one, so the file's own start-up runs here.
    await started?.({ target, browser });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  if (eachPage) {
    beforeEach(async () => {
      page = await browser.context.newPage();
      page.setDefaultTimeout(timeout);
      if (viewport !== undefined) await page.setViewportSize(viewport);
      await target.preparePage(page);
      await prepare?.(page);
      await open?.(page, target);
    });
    afterEach(async () => {
      await page?.close();
    });
  }

  return {
    get target() {
      return target;
    },
    get browser() {
      return browser;
    },
    get page() {
      return page;
    },
    /** The element of the current page with this role and exactly this name. */
    roleOf: (role, name) => page.getByRole(role, { name, exact: true }),
  };
}

/**
 * Stops the page's clock a moment from now. On a loaded machine that moment can pass before
 * the pause is asked for, which the clock refuses: then a later one is taken.
 */
export async function pauseClockSoon(page) {
  for (;;) {
    const at = await page.evaluate(() => Date.now() + 1_000);
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (error) {
      if (!String(error).includes("to the past")) throw error;
    }
  }
}

/** Opens the overview and waits for its drives. */
export async function openOverview(page, target) {
  await page.goto(`${target.baseUrl}/`);
  await page.getByRole("list", { name: "Drives" }).waitFor();
}
