// The frame and the drive overview in a real browser: title bar, window buttons, routes,
// drives, pinning and scanning a folder, and a reload during the scan.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget);
const { roleOf } = run;

describe("the frame", () => {
  it("has a 42 px title bar with the product, More options and the window buttons", async () => {
    await run.page.goto(`${run.target.baseUrl}/`);
    const header = run.page.locator("header");
    await header.getByText("Tallowbee", { exact: true }).waitFor();
    await header.getByText("0.1.0", { exact: true }).waitFor();
    assert.equal((await header.boundingBox()).height, 42);
    assert.equal(await header.getAttribute("data-tallowbee-drag-region"), "true");
    await roleOf("button", "More options").waitFor();
    const controls = roleOf("group", "Window controls");
    await controls.getByRole("button", { name: "Minimize" }).waitFor();
    await controls.getByRole("button", { name: "Close" }).waitFor();
    assert.equal(await controls.getByRole("button", { name: "Maximize" }).count(), 0);

    await roleOf("button", "More options").click();
    await roleOf("menuitem", "Privacy choices").waitFor();
    await roleOf("menuitem", "Open Demo Mode").waitFor();
    await roleOf("menuitem", "Check for updates").waitFor();
  });

  it("has the background the program's window shows until the page paints", async () => {
    // The window paints black (webkit_window.cpp) from its first frame; the page must match it.
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    const backgrounds = await run.page.evaluate(() =>
      [document.documentElement, document.body].map((element) => getComputedStyle(element).backgroundColor),
    );
    assert.ok(["rgba(0, 0, 0, 0)", "rgb(0, 0, 0)"].includes(backgrounds[0]), backgrounds[0]);
    assert.equal(backgrounds[1], "rgb(0, 0, 0)");
  });

  it("paints the frame while the overview's script is still loading", async () => {
    // The whole first frame used to wait for this script.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await run.page.route(/\/assets\/drive-overview-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await run.page.goto(`${run.target.baseUrl}/`);
    await run.page.locator("header").getByText("Tallowbee", { exact: true }).waitFor();
    assert.equal(await roleOf("list", "Drives").count(), 0);
    release();
    await roleOf("list", "Drives").waitFor();
  });

  it("sizes the home window from the overview's height", async () => {
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    // The content may still grow after the drives show (its font, say, arrives later on a busy
    // machine), so the last request and the height are compared in one go until they agree.
    await run.page.waitForFunction(() => {
      const last = globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests().at(-1)?.homeHeight;
      const main = document.querySelector("main");
      const content = main.querySelector('[data-window-content="home"]');
      return last > 200 && last === Math.ceil(main.getBoundingClientRect().top + content.scrollHeight) + 1;
    });
    const requests = await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests());
    assert.ok(requests.every((r) => r.view === "home" && r.animate === true));
  });

  it("asks for no animation when the user prefers reduced motion", async () => {
    await run.page.emulateMedia({ reducedMotion: "reduce" });
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    await run.page.waitForFunction(() => globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests().length > 1);
    const requests = await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests());
    assert.ok(requests.every((r) => r.animate === false));
  });

  it("drops blur and shadow from panels under forced colours", async () => {
    await run.page.emulateMedia({ forcedColors: "active" });
    await run.page.goto(`${run.target.baseUrl}/`);
    const card = roleOf("list", "Drives").locator(".glass").first();
    await card.waitFor();
    const style = await card.evaluate((element) => {
      const computed = getComputedStyle(element);
      return { backdrop: computed.backdropFilter, shadow: computed.boxShadow };
    });
    assert.deepEqual(style, { backdrop: "none", shadow: "none" });
  });

  it("shows the not-found view for an unknown address, with a way back", async () => {
    await run.page.goto(`${run.target.baseUrl}/nowhere`);
    await roleOf("heading", "This view does not exist").waitFor();
    await roleOf("group", "Window controls").waitFor();
    await roleOf("link", "Go to Drives").click();
    await roleOf("list", "Drives").waitFor();
    assert.equal(new URL(run.page.url()).pathname, "/");
  });
});

describe("the drive overview", () => {
  it("lists the drives with their names, space and state", async () => {
    await run.page.goto(`${run.target.baseUrl}/`);
    const drives = roleOf("list", "Drives");
    await drives.getByText("NVMe SSD (C:)").waitFor();
    await drives.getByText("Archive (C:\\mnt\\archive)").waitFor();
    await drives.getByText("Critically full").waitFor();
    await drives.getByText("Not reachable").waitFor();
    assert.equal(await roleOf("button", "Rescan NVMe SSD (C:)").isEnabled(), true);
    assert.equal(await roleOf("button", "Scan Team share (C:\\mnt\\team)").isDisabled(), true);
    const meter = drives.getByRole("meter").first();
    assert.equal(await meter.getAttribute("aria-valuenow"), "84");
    await run.page.waitForLoadState("networkidle");
    await run.page.screenshot({ path: join(artifacts, "overview.png") });
  });

  it("pins a picked folder, scans it, lands on the scan and keeps it scanning after a reload", async () => {
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.queueDialogAnswer("C:\\tmp\\tallowbee-pin"));
    await roleOf("button", "Scan a folder").click();
    await run.page.waitForURL(/\/scan\/\d+$/);
    const scanPath = new URL(run.page.url()).pathname;
    await run.page.getByText("Still scanning. Discovered sizes are estimates", { exact: true }).waitFor();

    await run.page.goBack();
    const pins = roleOf("list", "Pinned folders");
    await pins.getByText("tallowbee-pin", { exact: true }).waitFor();
    await pins.getByRole("status").getByText(/^Scanning · [\d,]+ files · /).waitFor();
    await run.page.screenshot({ path: join(artifacts, "overview-scanning.png") });

    // A press on the card outside its controls opens the scan.
    await pins.getByRole("button", { name: "Open the running Scan of tallowbee-pin" }).click({ position: { x: 4, y: 4 } });
    await run.page.waitForURL((url) => url.pathname === scanPath);
    await run.page.reload();
    await run.page.getByText("Still scanning. Discovered sizes are estimates", { exact: true }).waitFor();
    assert.equal(new URL(run.page.url()).pathname, scanPath);
  });

  // Picks a folder, which pins it and starts its scan, and comes back to the overview while
  // that scan runs; answers the scan's address.
  async function pinScanningFolder(path) {
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    await run.page.evaluate((picked) => globalThis.__TALLOWBEE_FAKE_SHELL__.queueDialogAnswer(picked), path);
    await roleOf("button", "Scan a folder").click();
    await run.page.waitForURL(/\/scan\/\d+$/);
    const scanPath = new URL(run.page.url()).pathname;
    await run.page.goBack();
    await roleOf("list", "Pinned folders").getByRole("status").getByText(/^Scanning · /).waitFor();
    return scanPath;
  }
  const invoked = (command) => run.page.evaluate((name) => globalThis.__TALLOWBEE_FAKE_SHELL__.invocations(name), command);

  it("opens the running scan of a folder dropped again instead of starting a second one", async () => {
    const scanPath = await pinScanningFolder("C:\\tmp\\tallowbee-again");
    await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.dropFolders(["C:\\tmp\\tallowbee-again"]));
    await run.page.waitForURL((url) => url.pathname === scanPath);
    await run.page.getByText("Still scanning. Discovered sizes are estimates", { exact: true }).waitFor();
    assert.equal((await invoked("start_scan")).length, 1);
  });

  it("cancels the running scan of a folder it unpins", async () => {
    const scanPath = await pinScanningFolder("C:\\tmp\\tallowbee-unpinned");
    await roleOf("button", "More actions for tallowbee-unpinned").click();
    await roleOf("menuitem", "Unpin").click();
    await run.page.waitForFunction(() => globalThis.__TALLOWBEE_FAKE_SHELL__.invocations("cancel_scan").length > 0);
    assert.deepEqual((await invoked("cancel_scan")).map((call) => call.args.scanId), [scanPath.split("/").pop()]);
    assert.equal(await roleOf("list", "Pinned folders").count(), 0);
  });

  it("shows a refused pin in the banner and starts no scan", async () => {
    await run.page.goto(`${run.target.baseUrl}/`);
    await roleOf("list", "Drives").waitFor();
    await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.dropFolders(["C:\\", "C:\\other"]));
    await run.page
      .getByRole("alert")
      .getByText("Could not pin the folder: That is a drive root; it is already on the overview")
      .waitFor();
    assert.equal(new URL(run.page.url()).pathname, "/");
    await roleOf("button", "Dismiss").click();
    assert.equal(await run.page.getByRole("alert").count(), 0);
  });
});

describe("the scan view", () => {
  it("shows the maximise button, which follows the window's resize event", async () => {
    await run.page.goto(`${run.target.baseUrl}/scan/77`);
    const controls = roleOf("group", "Window controls");
    await controls.getByRole("button", { name: "Maximize" }).waitFor();
    assert.equal(await run.page.locator("header").getByText("Tallowbee", { exact: true }).count(), 0);
    await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.maximizeFromOutside());
    await controls.getByRole("button", { name: "Restore" }).waitFor();
    const requests = await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests());
    assert.deepEqual(requests, [{ view: "scan", animate: true, homeHeight: null }]);
  });
});
