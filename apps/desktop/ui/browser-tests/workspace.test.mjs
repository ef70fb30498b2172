// The scan workspace in a real browser: the children list of a generated tree, breadcrumbs and
// history, live progress, Smaller Items, the toolbar, the keyboard, the item menu, staleness,
// guidance and the panel width. The speed figures at the end are reported, not asserted.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, openOverview, startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget, {
  viewport: { width: 1180, height: 760 },
  started: ({ target, browser }) =>
    browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: target.baseUrl }),
  open: openOverview,
});
const { roleOf } = run;

const shell = (method, ...args) =>
  run.page.evaluate(([name, values]) => globalThis.__TALLOWBEE_FAKE_SHELL__[name](...values), [method, args]);
const list = () => run.page.getByRole("tree", { name: /^Items in / });
const row = (name) => list().getByRole("treeitem").filter({ has: run.page.getByText(name, { exact: true }) });
const search = () => new URL(run.page.url()).searchParams.get("node");
const liveText = () => run.page.locator("#details-panel [role=status][aria-live=polite]").textContent();
const crumbs = () => run.page.getByRole("navigation", { name: "Breadcrumbs" });

async function openScan(options = {}, path = "") {
  const scanId = await shell("createScan", { folderPath: "C:\\Work", durationMs: 0, ...options });
  await run.page.goto(`${run.target.baseUrl}/scan/${scanId}${path}`);
  return scanId;
}

async function openFolder(name) {
  // A click within 300 ms of the drill before it belongs to that gesture and is ignored.
  await run.page.waitForTimeout(320);
  await row(name).click();
  await roleOf("tree", `Items in ${name}`).waitFor();
}

describe("the workspace", () => {
  it("lists the children at once, drills down and comes back by keys and mouse buttons", async () => {
    await openScan();
    await roleOf("tree", "Items in Work").waitFor();
    assert.equal(await list().getByRole("treeitem").first().textContent().then((t) => t.startsWith("Many")), true);
    await crumbs().getByText("Work", { exact: true }).waitFor();
    assert.equal(await crumbs().getAttribute("data-tallowbee-drag-region"), "true");
    await run.page.screenshot({ path: join(artifacts, "workspace.png") });

    await openFolder("Projects");
    const projects = search();
    for (const name of ["alpha", "beta", "gamma", "delta", "epsilon"]) await openFolder(name);
    // Six ancestors: Drives, the first, the menu of the four between, the last, the folder.
    const links = await crumbs().getByRole("link").allTextContents();
    assert.deepEqual(links, ["Drives", "Work", "delta"]);
    await roleOf("button", "Show more of the path").click();
    // The menu opens a frame after the click; its items are read once it shows.
    await run.page.getByRole("menuitem").first().waitFor();
    assert.deepEqual(await run.page.getByRole("menuitem").allTextContents(), ["Projects", "alpha", "beta", "gamma"]);
    await roleOf("menuitem", "Projects").click();
    await roleOf("tree", "Items in Projects").waitFor();
    assert.equal(search(), projects);

    await run.page.goBack();
    await roleOf("tree", "Items in epsilon").waitFor();
    // The page's own history step; the browser's default for the key is cancelled.
    await run.page.keyboard.press("Alt+ArrowLeft");
    await roleOf("tree", "Items in delta").waitFor();
    await run.page.evaluate(() => window.dispatchEvent(new MouseEvent("mouseup", { button: 4, cancelable: true })));
    await roleOf("tree", "Items in epsilon").waitFor();
    await run.page.evaluate(() => window.dispatchEvent(new MouseEvent("mouseup", { button: 3, cancelable: true })));
    await roleOf("tree", "Items in delta").waitFor();
    await roleOf("button", "Back").click();
    await roleOf("tree", "Items in gamma").waitFor();
  });

  it("shows the progress line while scanning and drops it when the scan ends", async () => {
    const scanId = await openScan({ durationMs: 600_000 });
    await run.page.getByText("Still scanning. Discovered sizes are estimates", { exact: true }).waitFor();
    await run.page.getByText(/^C:\\Work · [\d,]+ files · [\d,]+ folders · /).waitFor();
    await run.page.getByRole("status").filter({ hasText: /^Scanning\. [\d,]+ files, [\d,]+ folders, .* measured\.$/ }).waitFor();
    await shell("finishScan", scanId);
    await run.page.getByText("Scan complete.", { exact: false }).waitFor();
    assert.equal(await roleOf("button", "Cancel").count(), 0);
    await row("Many").waitFor();
  });

  it("keeps saying Cancelling until a cancelled scan has stopped", async () => {
    await openScan({ durationMs: 600_000, stopMs: 2_000 });
    await roleOf("button", "Cancel").click();
    await roleOf("button", "Cancelling").waitFor();
    // The cancel was answered long before the scan's last listing ends.
    await run.page.waitForTimeout(800);
    assert.equal(await roleOf("button", "Cancel").count(), 0);
    assert.equal(await roleOf("button", "Cancelling").isDisabled(), true);
    await run.page.getByText("Incomplete — cancelled. Discovered sizes are estimates. Pending cleanup remains blocked.").waitFor();
    assert.equal(await roleOf("button", "Cancelling").count(), 0);
  });

  it("says a scan cancelled before any result is not available, and offers a retry", async () => {
    const scanId = await shell("createScan", { durationMs: 600_000 });
    await run.page.evaluate((id) => globalThis.__TALLOWBEE_BRIDGE__.invoke("cancel_scan", { scanId: id }), scanId);
    await run.page.goto(`${run.target.baseUrl}/scan/${scanId}`);
    await run.page.getByRole("alert").getByText("This Scan is not available").waitFor();
    await run.page.getByRole("alert").getByText("The Scan was cancelled.").waitFor();
    await run.page.getByText("Incomplete — cancelled. Discovered sizes are estimates. Pending cleanup remains blocked.").waitFor();
    await roleOf("button", "Retry Scan").click();
    await run.page.waitForURL((url) => url.pathname !== `/scan/${scanId}`);
  });

  it("keeps a failed retry's error with its own Scan when history goes back to another", async () => {
    const cancel = (id) => run.page.evaluate((scanId) => globalThis.__TALLOWBEE_BRIDGE__.invoke("cancel_scan", { scanId }), id);
    const first = await shell("createScan", { durationMs: 600_000 });
    await cancel(first);
    await run.page.goto(`${run.target.baseUrl}/scan/${first}`);
    await roleOf("button", "Retry Scan").click();
    await run.page.waitForURL((url) => url.pathname !== `/scan/${first}`);
    const second = new URL(run.page.url()).pathname.split("/").at(-1);
    await run.page.getByText("Still scanning", { exact: false }).waitFor();
    await cancel(second);
    await shell("refuseNextRescan");
    await roleOf("button", "Retry Scan").click();
    const refused = run.page.getByRole("alert").getByText("The Rescan was refused", { exact: true });
    await refused.waitFor();

    await run.page.goBack();
    await run.page.waitForURL((url) => url.pathname === `/scan/${first}`);
    await run.page.getByRole("alert").getByText("The Scan was cancelled.", { exact: true }).waitFor();
    await roleOf("button", "Retry Scan").waitFor();
    assert.equal(await refused.count(), 0);
  });

  for (const [reason, failure, shown] of [
    [
      "access was denied",
      "The Scan failed at C:\\Work: Access is denied. (0x80070005)",
      "The Scan failed at C:\\Work: Access is denied. (0x80070005)",
    ],
    ["the folder is gone", "The Scan failed at C:\\Work: The system cannot find the path specified. (0x80070003)", "This folder no longer exists."],
  ]) {
    it(`says why a scan failed before it read anything: ${reason}`, async () => {
      const scanId = await shell("createScan", { failure });
      await run.page.goto(`${run.target.baseUrl}/scan/${scanId}`);
      const alert = run.page.getByRole("alert").filter({ hasText: "This Scan is not available" });
      await alert.getByText(shown, { exact: true }).waitFor();
      await run.page.getByText("Incomplete — failed. Discovered sizes are estimates. Pending cleanup remains blocked.").waitFor();
    });
  }

  it("shows the root for a node the scan does not hold", async () => {
    await openScan({}, "?node=99999999");
    await run.page.getByText("That folder is not part of the loaded map, so the Scan root is shown.").waitFor();
    await roleOf("tree", "Items in Work").waitFor();
  });

  it("expands Smaller Items a thousand at a time as the list scrolls", async () => {
    await openScan();
    await openFolder("Many");
    const pagesAsked = async () =>
      (await shell("invocations", "get_folder_children"))
        .map((call) => call.args.request)
        .filter((request) => request.expandSmallerItems && request.nodeId === Number(search()))
        .map((request) => request.page);
    // The group may be there at once (the map may have fetched Many's page already), and a
    // click within 300 ms of the drill belongs to the drill.
    await run.page.waitForTimeout(320);
    await roleOf("button", "Expand Smaller Items").click();
    await row("file-000001.bin").or(list().getByRole("treeitem", { level: 2 }).first()).first().waitFor();
    await run.page.waitForFunction(() => document.querySelectorAll('[role=treeitem][aria-level="2"]').length > 10);
    assert.deepEqual([...new Set(await pagesAsked())], [0]);
    const member = list().locator('[role=treeitem][aria-level="2"]').first();
    assert.equal(await member.getAttribute("aria-setsize"), "99950");
    assert.equal(await member.getAttribute("data-hover-key"), `smaller:${search()}`);

    // Members share the group's hover: crossing from one to the next, over the gap between
    // them too, keeps every member lit.
    const members = list().locator('[role=treeitem][aria-level="2"]');
    await members.nth(0).hover();
    await list().evaluate((element) => {
      globalThis.__unlit = 0;
      new MutationObserver((records) => {
        globalThis.__unlit += records.filter((record) => record.oldValue !== null).length;
      }).observe(element, { subtree: true, attributeFilter: ["data-hovered"], attributeOldValue: true });
    });
    await members.nth(1).hover();
    const next = await members.nth(2).boundingBox();
    await run.page.mouse.move(next.x + next.width / 2, next.y - 2);
    await members.nth(2).hover();
    assert.equal(await run.page.evaluate(() => globalThis.__unlit), 0);
    assert.equal(await members.nth(1).getAttribute("data-hovered"), "");

    // Near the end of the first thousand members, the next thousand are asked for.
    await list().evaluate((element) => element.scrollTo({ top: element.scrollHeight }));
    await run.page.waitForFunction(() =>
      globalThis.__TALLOWBEE_FAKE_SHELL__
        .invocations("get_folder_children")
        .some((call) => call.args.request.expandSmallerItems && call.args.request.page === 1),
    );
    await run.page.waitForFunction(() => document.querySelector("[role=tree] > div").offsetHeight > 44 * 1900);
    assert.ok(!(await pagesAsked()).includes(2));

    // Collapsing from a member row makes the group row active.
    await list().locator('[role=treeitem][aria-level="2"]').first().evaluate((element) => element.scrollIntoView());
    await roleOf("button", "Collapse Smaller Items").click();
    assert.equal(await list().locator('[role=treeitem][aria-level="2"]').count(), 0);

    // The group's menu offers only the basket; the list's one menu follows the clicked row.
    await row("Smaller Items").click({ button: "right" });
    assert.deepEqual(await run.page.getByRole("menuitem").allTextContents(), ["Add to Cleanup BasketCtrl+B"]);
  });

  it("keeps the keyboard on the loading row's place when the members it stood for arrive", async () => {
    await openScan();
    await openFolder("Many");
    await shell("holdMemberPages");
    await run.page.waitForTimeout(320);
    await row("Smaller Items").click();
    const active = list().locator("[role=treeitem][tabindex='0']");
    await list().getByText("Loading more items").waitFor();
    await run.page.keyboard.press("ArrowRight");
    assert.match(await active.textContent(), /^Loading more items/);
    assert.ok((await shell("releaseMemberPages")) > 0);
    await run.page.waitForFunction(() => document.querySelectorAll('[role=treeitem][aria-level="2"]').length > 10);
    assert.equal(await active.getAttribute("aria-level"), "2");
    assert.equal(await active.getAttribute("aria-posinset"), "1");
    assert.equal(await active.evaluate((element) => element === document.activeElement), true);
    await run.page.keyboard.press("ArrowDown");
    assert.equal(await active.getAttribute("aria-posinset"), "2");
  });

  it("holds a page size's worth of rows over pages the back end clamps short", async () => {
    await openScan({ pageClamp: 123 });
    await openFolder("Many");
    const box = roleOf("searchbox", "Search within results");
    await box.fill("file");
    await box.press("Enter");
    await run.page.getByText("Showing the first 1,000 matches.").waitFor();
    assert.equal(await liveText(), "100,000 items match");
    assert.equal(await list().getByRole("treeitem").first().getAttribute("aria-setsize"), "1000");
    // Each page after the first starts after the rows held.
    const searched = (await shell("invocations", "get_folder_children"))
      .map((call) => call.args.request)
      .filter((request) => request.search === "file" && request.nodeId === Number(search()));
    assert.deepEqual([...new Set(searched.map((request) => request.page))].sort((a, b) => a - b), [0, 1, 2, 3, 4, 5, 6, 7, 8]);

    await box.fill("");
    await box.press("Enter");
    await run.page.waitForTimeout(320);
    await roleOf("button", "Expand Smaller Items").click();
    // A thousand members arrive before any scroll, not a clamped page's worth.
    await run.page.waitForFunction(() => document.querySelector("[role=tree] > div").offsetHeight > 44 * 1000);
  });

  it("offers to ask again for a later page of matches that failed", async () => {
    await openScan({ pageClamp: 123 });
    await openFolder("Many");
    await shell("failSearchPageOnce", 3);
    const box = roleOf("searchbox", "Search within results");
    await box.fill("file");
    await box.press("Enter");
    await list().getByText("Could not load more matches.").waitFor();
    assert.equal(await liveText(), "Could not load more matches.");
    await list().getByRole("button", { name: "Try again" }).click();
    await run.page.getByText("Showing the first 1,000 matches.").waitFor();
    assert.equal(await liveText(), "100,000 items match");
  });

  it("searches, sorts and filters, and keeps a search to the folder it was typed in", async () => {
    await openScan();
    await openFolder("Many");
    const box = roleOf("searchbox", "Search within results");
    await box.fill("file-00001");
    await box.press("Enter");
    await run.page.waitForFunction(() =>
      [...document.querySelectorAll("[role=status]")].some((e) => e.textContent === "10 items match"),
    );
    assert.equal(await list().getByRole("treeitem").count(), 10);
    // The list asks with Smaller Items expanded; the map's own fetches (never expanded) follow the search too.
    const searched = (await shell("invocations", "get_folder_children")).filter((c) => c.args.request.search !== null);
    assert.ok(searched.some((c) => c.args.request.search === "file-00001" && c.args.request.expandSmallerItems));
    assert.ok(searched.every((c) => c.args.request.search === "file-00001"));

    await box.fill("file");
    await run.page.getByText("Showing the first 1,000 matches.").waitFor();
    await box.fill("no such thing");
    await list().getByText('No items match "no such thing".').waitFor();

    await roleOf("button", "Back").click();
    await roleOf("tree", "Items in Work").waitFor();
    assert.equal(await box.inputValue(), "");
    await run.page.goForward();
    await roleOf("tree", "Items in Many").waitFor();
    assert.equal(await box.inputValue(), "no such thing");
    await box.fill("");
    await box.press("Enter");

    // Sort and filters follow the user to another folder.
    await roleOf("button", "Back").click();
    await roleOf("tree", "Items in Work").waitFor();
    const first = () => list().getByRole("treeitem").first().textContent();
    await run.page.getByRole("button", { name: "Sort: Size" }).click();
    await roleOf("menuitemradio", "Name").click();
    await run.page.getByRole("button", { name: "Sort: Name" }).waitFor();
    await run.page.waitForFunction(() => document.querySelector("[role=treeitem]")?.textContent.startsWith("Downloads"));
    await roleOf("button", "Reverse sort order").click();
    await run.page.waitForFunction(() => document.querySelector("[role=treeitem]")?.textContent.startsWith("XboxGames"));
    assert.match(await first(), /^XboxGames/);

    await roleOf("button", "Filter: Files and folders").click();
    await roleOf("menuitemradio", "Documents").click();
    await run.page.keyboard.press("Escape");
    await roleOf("button", "Filter: Documents, 1 active").waitFor();
    await run.page.waitForFunction(() => document.querySelectorAll("[role=treeitem]").length === 2);
    await roleOf("button", "Filter: Documents, 1 active").click();
    await roleOf("menuitemradio", "At least 1 GB").click();
    await run.page.keyboard.press("Escape");
    await list().getByText("No items match the current filters.").waitFor();
  });

  it("keeps a search typed just before going back to the folder it was typed in", async () => {
    await openScan();
    await openFolder("Many");
    const box = roleOf("searchbox", "Search within results");
    await box.fill("file-00001");
    await run.page.keyboard.press("Alt+ArrowLeft");
    await roleOf("tree", "Items in Work").waitFor();
    // Past the typing pause, which must not carry the search over to this folder.
    await run.page.waitForTimeout(400);
    assert.equal(await box.inputValue(), "");
    await row("Many").waitFor();
    await run.page.goForward();
    await roleOf("tree", "Items in Many").waitFor();
    assert.equal(await box.inputValue(), "file-00001");
    await run.page.waitForFunction(() => document.querySelectorAll("[role=treeitem]").length === 10);
  });

  it("moves by keyboard, opens, inspects and collects with Ctrl+B, and offers the item menu", async () => {
    await openScan();
    await roleOf("tree", "Items in Work").waitFor();
    const active = () => list().locator("[role=treeitem][tabindex='0']").textContent();
    await row("Many").click({ position: { x: 300, y: 20 } });
    await roleOf("tree", "Items in Many").waitFor();
    await run.page.goBack();
    await roleOf("tree", "Items in Work").waitFor();
    await list().getByRole("treeitem").first().focus();
    await run.page.keyboard.press("ArrowDown");
    assert.match(await active(), /^Steam/);
    const steamId = Number(await list().locator("[role=treeitem][tabindex='0']").getAttribute("data-hover-key"));
    await run.page.keyboard.press("End");
    assert.match(await active(), /^System Volum/);
    await run.page.keyboard.press("Home");
    assert.match(await active(), /^Many/);
    await run.page.keyboard.press("ArrowDown");
    await run.page.keyboard.press("Control+b");
    await run.page.getByText("Added to the Cleanup Basket").waitFor();
    // Shift is not looked at; Alt makes it another shortcut.
    await run.page.keyboard.press("Shift+Control+B");
    await run.page.getByText("Already in the Cleanup Basket").waitFor();
    await run.page.keyboard.press("Alt+Control+b");
    const added = await shell("invocations", "add_to_cleanup_basket");
    assert.deepEqual(added.map((call) => call.args.request.nodeId), [steamId, steamId]);

    // A protected folder is refused with the back end's sentence.
    await row("Windows").click({ button: "right" });
    await run.page.getByRole("menuitem", { name: /^Add to Cleanup Basket/ }).click();
    await run.page.getByText("Protected items cannot be added").waitFor();

    await row("notes.txt").click({ button: "right" });
    assert.deepEqual(await run.page.getByRole("menuitem").allTextContents(), [
      "Inspect",
      "Open",
      "Show in File Explorer",
      "Copy Path",
      "Properties",
      "Add to Cleanup BasketCtrl+B",
    ]);
    await roleOf("menuitem", "Copy Path").click();
    await run.page.getByText("Path copied").waitFor();
    assert.equal(await run.page.evaluate(() => navigator.clipboard.readText()), "C:\\Work\\notes.txt");

    await row("Projects").click({ button: "right" });
    await roleOf("menuitem", "Open").click();
    await row("locked.txt").click({ button: "right" });
    await roleOf("menuitem", "Show in File Explorer").click();
    await run.page.getByText("Could not show the item in File Explorer").waitFor();
    await row("locked.txt").dblclick();
    await run.page.waitForFunction(() =>
      [...document.querySelectorAll("#details-panel [role=status]")].some((e) => e.textContent === "Could not open C:\\Work\\locked.txt: Access is denied."),
    );
    assert.deepEqual(await shell("itemActions"), [
      { action: "open", path: "C:\\Work\\Projects" },
      { action: "reveal", path: "C:\\Work\\locked.txt" },
      { action: "open", path: "C:\\Work\\locked.txt" },
    ]);

    await row("notes.txt").click();
    assert.equal(await row("notes.txt").getAttribute("aria-selected"), "true");
  });

  it("shows the stale banner after a file in the scanned folder grows, and rescans", async () => {
    // Its rescan runs until the test ends it, however slow the machine.
    const scanId = await openScan({ rescanDurationMs: 600_000 });
    await roleOf("tree", "Items in Work").waitFor();
    await shell("changeOnDisk", scanId, "C:\\Work\\notes.txt");
    await run.page.getByRole("status").filter({ hasText: "Files changed on disk. Some sizes need a Rescan." }).waitFor();
    // The refresh follows five seconds after the stale message.
    const banner = run.page.getByRole("status").filter({ hasText: "Files changed under C:\\Work\\notes.txt." });
    await banner.waitFor();
    await row("notes.txt").getByText("Stale", { exact: true }).waitFor();
    await run.page.screenshot({ path: join(artifacts, "workspace-stale.png") });
    await roleOf("button", "Rescan changed folder").click();
    // Until the rescan ends, the page stays on this Scan and says that it runs.
    const running = roleOf("button", "Rescanning");
    await running.waitFor();
    await run.page.waitForTimeout(500);
    assert.equal(new URL(run.page.url()).pathname, `/scan/${scanId}`);
    assert.equal(await running.isDisabled(), true);
    const rescans = await shell("invocations", "rescan_path");
    assert.equal(rescans.length, 1);
    assert.equal(rescans[0].args.request.scanId, scanId);
    await shell("finishScan", String(Number(scanId) + 1));
    await run.page.waitForURL((url) => url.pathname === `/scan/${Number(scanId) + 1}`);
  });

  /** A Scan whose notes.txt changed, with the Rescan of its changed folder running. */
  async function startStaleRescan() {
    const scanId = await openScan({ rescanDurationMs: 600_000 });
    await roleOf("tree", "Items in Work").waitFor();
    await shell("changeOnDisk", scanId, "C:\\Work\\notes.txt");
    await roleOf("button", "Rescan changed folder").click();
    await roleOf("button", "Rescanning").waitFor();
    return scanId;
  }

  it("stays where the user went when a stale folder's rescan ends after they left its Scan", async () => {
    const scanId = await startStaleRescan();
    await crumbs().getByRole("link", { name: "Drives" }).click();
    await run.page.waitForURL((url) => url.pathname === "/");
    await shell("finishScan", String(Number(scanId) + 1));
    // Nothing on the overview marks the end: give the page the moment it took to move before.
    await run.page.waitForTimeout(1_000);
    assert.equal(new URL(run.page.url()).pathname, "/");
  });

  it("leaves an open Deletion Review open when a stale folder's rescan ends, and moves after it", async () => {
    const scanId = await startStaleRescan();
    await row("old-video.mp4").click({ button: "right" });
    await run.page.getByRole("menuitem", { name: /^Add to Cleanup Basket/ }).click();
    await run.page.getByRole("region", { name: "Cleanup Basket" }).getByRole("button", { name: "Review" }).click();
    const review = run.page.getByRole("alertdialog");
    await review.getByText("old-video.mp4", { exact: false }).first().waitFor();
    await shell("finishScan", String(Number(scanId) + 1));
    // Nothing marks the end while the review is open: give the page the moment it took to move.
    await run.page.waitForTimeout(1_000);
    assert.equal(new URL(run.page.url()).pathname, `/scan/${scanId}`);
    assert.equal(await review.count(), 1);
    await review.getByRole("button", { name: "Close" }).last().click();
    await run.page.waitForURL((url) => url.pathname === `/scan/${Number(scanId) + 1}`);
  });

  it("shows guidance for a known location, with one Settings request at a time", async () => {
    await openScan();
    await openFolder("Downloads");
    await run.page.getByText("Your Downloads folder", { exact: true }).waitFor();
    const open = roleOf("button", "Open Storage Sense settings");
    await open.dblclick();
    await run.page.getByRole("alert").getByText("Windows Settings could not be opened.").waitFor();
    const calls = await shell("invocations", "open_windows_settings");
    assert.deepEqual(calls.map((c) => c.args), [{ section: "storagePolicies" }]);
    await run.page.goBack();
    await openFolder("Steam");
    await run.page.getByText("Steam library", { exact: true }).waitFor();
    assert.equal(await run.page.locator("section[aria-label='Disk Map'] button", { hasText: /^Open / }).count(), 0);
    await run.page.goBack();
    await roleOf("tree", "Items in Work").waitFor();
    assert.equal(await run.page.getByText("Your Downloads folder").count(), 0);
  });

  it("keeps the inspector's name and the group's count readable at the default panel width", async () => {
    await openScan();
    await roleOf("tree", "Items in Work").waitFor();
    assert.equal(Math.round((await run.page.locator("#details-panel").boundingBox()).width), 340);
    await row("notes.txt").hover();
    await row("notes.txt").getByRole("button", { name: "Inspect notes.txt" }).click();
    const inspector = run.page.getByRole("region", { name: "Inspector for notes.txt" });
    await inspector.getByText("C:\\Work\\notes.txt", { exact: true }).waitFor();
    // After the opening transition, so the widths are the settled ones.
    await run.page.waitForTimeout(400);
    await run.page.screenshot({ path: join(artifacts, "workspace-inspector-header.png") });
    const widths = await inspector.locator("header").evaluate((header) => ({
      header: header.clientWidth,
      name: header.querySelector("h2").getBoundingClientRect().width,
    }));
    assert.ok(widths.name >= widths.header / 2, `name ${widths.name} of header ${widths.header}`);
    // Icon-only buttons keep their names.
    await inspector.getByRole("button", { name: "Show in File Explorer" }).waitFor();
    await run.page.keyboard.press("Escape");

    await openFolder("Many");
    const group = row("Smaller Items");
    await group.getByText(/^[\d,]+ items$/).waitFor();
    await run.page.screenshot({ path: join(artifacts, "workspace-smaller-items.png") });
    const cut = await group.evaluate((element) =>
      [...element.querySelectorAll("span")].filter((span) => /items$/.test(span.textContent) && span.scrollWidth > span.clientWidth).length,
    );
    assert.equal(cut, 0);
    // The count ends inside whatever clips it, not under an ellipsis.
    const count = await group.getByText(/^[\d,]+ items$/).evaluate((span) => ({
      right: span.getBoundingClientRect().right,
      visible: span.parentElement.getBoundingClientRect().right,
    }));
    assert.ok(count.right <= count.visible);
  });

  it("resizes the Details Panel by keyboard and keeps the width", async () => {
    await openScan();
    const handle = roleOf("separator", "Resize the Details Panel");
    await handle.focus();
    await run.page.keyboard.press("ArrowLeft");
    assert.equal(await handle.getAttribute("aria-valuenow"), "356");
    await run.page.keyboard.press("End");
    assert.equal(await handle.getAttribute("aria-valuenow"), "260");
    assert.equal(Math.round((await run.page.locator("#details-panel").boundingBox()).width), 260);
    assert.equal(await run.page.evaluate(() => localStorage.getItem("tallowbee.detailsPanelWidth")), "260");
    await run.page.reload();
    assert.equal(await handle.getAttribute("aria-valuenow"), "260");
  });
});
