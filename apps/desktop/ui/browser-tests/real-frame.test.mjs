// The frame and a running scan against the real program over its loopback bridge: the title
// bar and window buttons acting on the program's window, the not-found view, and a scan of
// drive C: watched while it runs, on the overview, on its own route and across a reload.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, startRealProgramTarget, timeout, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startRealProgramTarget, {
  viewport: { width: 1180, height: 800 },
  // The bridge serves one page at a time.
});
const { roleOf } = run;
const controls = () => roleOf("group", "Window controls");
const bridge = (command, args = {}) =>
  run.page.evaluate(([name, values]) => globalThis.__TALLOWBEE_BRIDGE__.invoke(name, values), [command, args]);

/** The program's window as its test bridge reports it. */
async function windowState() {
  const answer = await run.page.request.get(`${run.target.baseUrl}/__tallowbee/test/window`);
  assert.equal(answer.status(), 200);
  return answer.json();
}

/** Asks `check` again until it answers something other than undefined. */
async function until(what, check) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${what}`);
    await run.page.waitForTimeout(100);
  }
}

const windowBecomes = (what, holds) => until(what, async () => ((await holds(await windowState())) ? true : undefined));

describe("the frame of the real program", () => {
  it("has the title bar, More options and the window buttons, which act on the window", async () => {
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    const info = await bridge("app_info");
    const header = run.page.locator("header");
    const product = header.getByText("Tallowbee", { exact: true });
    await product.waitFor();
    await header.getByText(info.version, { exact: true }).waitFor();
    assert.equal((await header.boundingBox()).height, 42);

    // A press on the product name moves the window; one on More options does not.
    const dragsBefore = (await windowState()).drags;
    await product.click();
    await windowBecomes("a window move", (state) => state.drags === dragsBefore + 1);
    await roleOf("button", "More options").click();
    await roleOf("menuitem", "Privacy choices").waitFor();
    await roleOf("menuitem", "Open Demo Mode").waitFor();
    await roleOf("menuitem", "Check for updates").waitFor();
    await run.page.keyboard.press("Escape");
    await roleOf("menuitem", "Privacy choices").waitFor({ state: "detached" });
    assert.equal((await windowState()).drags, dragsBefore + 1);

    // The overview's window cannot be maximised; its other buttons reach the window.
    assert.equal(await controls().getByRole("button", { name: "Maximize" }).count(), 0);
    await controls().getByRole("button", { name: "Minimize" }).click();
    await windowBecomes("the window minimised", (state) => state.minimized);
    await controls().getByRole("button", { name: "Close" }).click();
    await windowBecomes("the window closed", (state) => state.closed);
  });

  it("shows the not-found view for /nowhere, with a way back to the drives", async () => {
    await run.page.goto(`${run.target.baseUrl}/nowhere`);
    await roleOf("heading", "This view does not exist").waitFor();
    await controls().waitFor();
    await roleOf("link", "Go to Drives").click();
    await roleOf("list", "Drives").getByText("C:\\ (C:)", { exact: true }).waitFor();
    assert.equal(new URL(run.page.url()).pathname, "/");
  });
});

describe("a running scan of drive C:", () => {
  const drive = "C:\\ (C:)";
  const driveRow = () =>
    roleOf("list", "Drives").getByRole("listitem").filter({ has: run.page.getByText(drive, { exact: true }) });
  const rowProgress = () => driveRow().getByRole("status").filter({ hasText: /^Scanning · [\d,]+ files · / });
  const workspaceProgress = () => run.page.getByText("Still scanning. Discovered sizes are estimates", { exact: true });
  const filesIn = (text) => Number(text.match(/([\d,]+) files/)[1].replaceAll(",", ""));

  /** The scan as the program itself reports it, apart from what the page shows. */
  async function listing(scanId) {
    const scans = await bridge("list_scans");
    return scans.find((scan) => scan.scanId === scanId);
  }
  const statusOf = async (scanId) => (await listing(scanId))?.progress.status;

  /**
   * Waits until the page shows the scan running (true) or, should it have ended meanwhile on a
   * fast machine, until the program reports it completed and the page shows `ended` (false).
   */
  function showsRunning(scanId, running, ended) {
    return until("the scan shown running or completed", async () => {
      if (await running.isVisible()) return true;
      const status = await statusOf(scanId);
      if (status === "completed") {
        await ended.first().waitFor();
        await running.waitFor({ state: "hidden" });
        return false;
      }
      if (status !== "queued" && status !== "scanning") throw new Error(`the scan ended ${status}`);
      return undefined;
    });
  }

  it("shows the live progress, lands on /scan/<id> and still scans after a reload", async (t) => {
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("button", `Scan ${drive}`).click();
    await run.page.waitForURL(/\/scan\/[^/]+$/);
    const scanPath = new URL(run.page.url()).pathname;
    const scanId = decodeURIComponent(scanPath.slice("/scan/".length));
    const started = await listing(scanId);
    assert.ok(started, `the program knows the scan ${scanId} of the route`);
    assert.equal(started.source.folderPath, null, "it scans the whole drive");

    // Drive C: takes seconds: the workspace shows it running at least this once.
    await workspaceProgress().waitFor();
    await run.page.getByText(/ · [\d,]+ files · [\d,]+ folders · /).waitFor();
    const maximized = (await windowState()).maximized;
    await controls().getByRole("button", { name: /^(Maximize|Restore)$/ }).click();
    await windowBecomes("the window maximised or restored", (state) => state.maximized !== maximized);

    await run.page.goBack();
    const rowRunning = await showsRunning(scanId, rowProgress(), driveRow().getByText(/Last scanned/));
    if (rowRunning) {
      // The line is live: its count of files grows while the scan runs.
      const first = filesIn((await rowProgress().allTextContents())[0] ?? "0 files");
      await until("a growing file count", async () => {
        const [text] = await rowProgress().allTextContents();
        if (text !== undefined) return filesIn(text) > first ? true : undefined;
        return (await statusOf(scanId)) === "completed" ? true : undefined;
      });
    } else {
      t.diagnostic("the scan ended before the overview showed it running");
    }
    await run.page.mouse.move(0, 400);
    await run.page.screenshot({ path: join(artifacts, "real-overview-scanning.png") });

    // The card leads back into the scan, running or finished.
    await driveRow()
      .getByRole("button", { name: /^Open the (running Scan|results) of C:\\ \(C:\)$/ })
      .click({ position: { x: 4, y: 4 } });
    await run.page.waitForURL((url) => url.pathname === scanPath);

    const beforeReload = await statusOf(scanId);
    await run.page.reload();
    const stillRunning = await showsRunning(scanId, workspaceProgress(), run.page.getByRole("tree", { name: /^Items in / }));
    assert.equal(new URL(run.page.url()).pathname, scanPath);
    if (!stillRunning) t.diagnostic(`the scan ended around the reload (it was ${beforeReload} before it)`);

    // Leave the machine quiet for the other tests.
    await bridge("cancel_scan", { scanId });
    await until("the scan's end", async () => {
      const status = await statusOf(scanId);
      return status === "queued" || status === "scanning" ? undefined : status;
    });
  });
});
