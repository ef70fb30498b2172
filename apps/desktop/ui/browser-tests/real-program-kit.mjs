// What the browser tests of the real program (and bench/app's benchmark) share: their browser
// target, the locators of the workspace and the basket, and the small folders they write and
// scan.
import { spawnSync } from "node:child_process";
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dropReadOverride, openOverview, startRealProgramTarget, useBrowserTarget, windowsPath } from "./harness.mjs";

/** The window size the pages of the real program are shown at. */
export const realProgramViewport = { width: 1180, height: 800 };

/** The real program (in Demo Mode when asked) with one page at a time, as its bridge serves. */
export function useRealProgram({ demo = false, withoutReadOverride = false, volume, ...options } = {}) {
  return useBrowserTarget(() => startRealProgramTarget({ demo, withoutReadOverride, volume }), {
    viewport: realProgramViewport,
    open: openOverview,
    ...options,
  });
}

export function realProgramKit(run) {
  const list = () => run.page.getByRole("tree", { name: /^Items in / });
  const row = (name) => list().getByRole("treeitem").filter({ has: run.page.getByText(name, { exact: true }) });
  const basket = () => run.page.getByRole("region", { name: "Cleanup Basket" });
  const summary = () => basket().getByTestId("basket-summary");
  const dialog = () => run.page.getByRole("alertdialog");

  /** A folder of the test's own under the work folder; a number is a file of that many bytes. */
  async function makeFolder(name, files) {
    const folder = join(run.target.workDir, name);
    for (const [relative, content] of Object.entries(files)) {
      const file = join(folder, relative);
      await mkdir(join(file, ".."), { recursive: true });
      await writeFile(file, typeof content === "number" ? Buffer.alloc(content, 0x61) : content);
    }
    return folder;
  }

  /** Pins the folder through the folder dialog, which starts its scan, and waits for its end. */
  async function scanFolder(folder, leaf) {
    await run.target.queueDialogAnswer(run.page, windowsPath(folder));
    await run.roleOf("button", "Scan a folder").click();
    await run.page.waitForURL(/\/scan\/[^/]+$/);
    await run.roleOf("tree", `Items in ${leaf}`).waitFor();
    await run.page.getByText("Still scanning", { exact: false }).waitFor({ state: "detached" });
  }

  return { list, row, basket, summary, dialog, makeFolder, scanFolder };
}

/**
 * Why the real program cannot be given a volume of its own here (a loop-mounted ext4 file
 * system in a mount namespace of its own), or null when it can.
 */
export async function whyNoVolumeOfItsOwn() {
  const folder = await mkdtemp(join(tmpdir(), "tallowbee-volume-"));
  const image = join(folder, "probe.img");
  try {
    const made = spawnSync("mkfs.ext4", ["-q", "-F", image, "1M"], { encoding: "utf8" });
    if (made.error !== undefined || made.status !== 0) return `mkfs.ext4 cannot make a volume (${made.error?.code ?? made.stderr.trim()})`;
    const mounted = spawnSync("unshare", ["-m", "--propagation", "private", "mount", "-o", "loop", image, folder], { encoding: "utf8" });
    if (mounted.error !== undefined || mounted.status !== 0) return `a loop volume cannot be mounted here (${mounted.error?.code ?? mounted.stderr.trim()})`;
    return null;
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

/**
 * Why a program started here would read a file its permissions refuse, or null when it would
 * not: as root the program is started without the read override, which this tries first.
 */
export async function whyPermissionsDoNotRestrict() {
  const folder = await mkdtemp(join(tmpdir(), "tallowbee-permissions-"));
  const sealed = join(folder, "sealed.txt");
  try {
    await writeFile(sealed, "x");
    await chmod(sealed, 0o000);
    const [command, args] = process.getuid() === 0 ? ["setpriv", [...dropReadOverride, "cat", sealed]] : ["cat", [sealed]];
    const read = spawnSync(command, args, { encoding: "utf8" });
    if (read.error !== undefined) return `${command} cannot be run (${read.error.code}), so root reads every folder`;
    if (read.status === 0) return "this process reads a file with no permissions (a root that keeps its read override)";
    if (!/Permission denied/.test(read.stderr)) return `the permission check failed otherwise: ${read.stderr.trim()}`;
    return null;
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}
