// The scan workspace against the real program over its loopback bridge, on a small tree each
// test writes and scans: breadcrumbs and history, Smaller Items, search, sort and filters, the
// keyboard, the item menu, and the staleness watcher's banner after a file grows, with the
// rescan that clears it. Every size asserted is that of a file written here.
import assert from "node:assert/strict";
import { appendFile, truncate, utimes } from "node:fs/promises";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, timeout, windowsPath } from "./harness.mjs";
import { realProgramKit, useRealProgram } from "./real-program-kit.mjs";

const run = useRealProgram({
  started: ({ target, browser }) =>
    browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: target.baseUrl }),
});
const { roleOf } = run;

const kit = realProgramKit(run);
const { list, row } = kit;
const rows = () => list().getByRole("treeitem");
const members = () => list().locator('[role=treeitem][aria-level="2"]');
const crumbs = () => run.page.getByRole("navigation", { name: "Breadcrumbs" });
const statusText = (text) => run.page.getByRole("status").filter({ hasText: text });

const KiB = 1024;
const chain = ["alpha", "beta", "gamma", "delta", "epsilon"];
const twoYearsAgo = new Date(Date.now() - 2 * 365 * 86_400_000);

/**
 * The scanned tree. Sizes are whole 4 KiB blocks, so size on disk is the written size. In Many,
 * each small file is under 0.5 % of the folder, which the back end folds into Smaller Items;
 * at the top every child is well above it and stays a row of its own.
 */
const treeFiles = {
  "Backup.zip": 256 * KiB,
  "Notes.txt": 12 * KiB,
  "Report-old.pdf": 16 * KiB,
  "Many/large.bin": 1024 * KiB,
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`Many/file-${String(i + 1).padStart(2, "0")}.txt`, 4 * KiB])),
  ...Object.fromEntries(chain.map((name, i) => [`Projects/${chain.slice(0, i + 1).join("/")}/${name}-readme.txt`, 4 * KiB])),
  [`Projects/${chain.join("/")}/report.pdf`]: 8 * KiB,
};
// Largest first: Many 1,072 KB, Backup.zip, Projects 28 KB, Report-old.pdf, Notes.txt.
const bySize = ["Many", "Backup.zip", "Projects", "Report-old.pdf", "Notes.txt"];

/** Writes the tree under the work folder as `leaf`; Backup.zip and Report-old.pdf are old. */
async function makeTree(leaf) {
  const folder = await kit.makeFolder(leaf, treeFiles);
  for (const old of ["Backup.zip", "Report-old.pdf"]) await utimes(join(folder, old), twoYearsAgo, twoYearsAgo);
  return folder;
}

/** Pins the folder through the folder dialog, which starts its scan, and waits for its end. */
async function scanTree(leaf) {
  const folder = await makeTree(leaf);
  await kit.scanFolder(folder, leaf);
  await row("Notes.txt").waitFor();
  return folder;
}

async function openFolder(name) {
  // A click within 300 ms of the drill before it belongs to that gesture and is ignored.
  await run.page.waitForTimeout(320);
  await row(name).click();
  await roleOf("tree", `Items in ${name}`).waitFor();
}

/** The names of the list's rows in order, from the names given. */
async function rowNames(names, of = rows()) {
  const texts = await of.allTextContents();
  return texts.map((text) => names.find((name) => text.startsWith(name)) ?? text);
}

/** Waits until `read` gives `expected`: menus and lists fill in after the gesture that opens them. */
async function becomes(read, expected) {
  const end = Date.now() + timeout;
  for (;;) {
    const seen = await read();
    if (JSON.stringify(seen) === JSON.stringify(expected)) return;
    if (Date.now() > end) assert.deepEqual(seen, expected);
    await run.page.waitForTimeout(100);
  }
}

const rowsBecome = (names) => becomes(() => rowNames(names), names);
const menuBecomes = (entries) => becomes(() => run.page.getByRole("menuitem").allTextContents(), entries);

const sizeOf = async (name) => (await row(name).textContent()).match(/[\d.]+ (?:B|KB|MB)$/)?.[0];

describe("the workspace of the real program", () => {
  it("lists the scan's sizes, drills down and comes back by keys and mouse buttons", async () => {
    await scanTree("Drill");
    await rowsBecome(bySize);
    for (const [name, size] of [["Many", "1.0 MB"], ["Backup.zip", "256.0 KB"], ["Projects", "28.0 KB"], ["Notes.txt", "12.0 KB"]]) {
      assert.equal(await sizeOf(name), size, `${name} shows ${size}`);
    }
    await crumbs().getByText("Drill", { exact: true }).waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-workspace-tree.png") });

    await openFolder("Projects");
    const projects = new URL(run.page.url()).searchParams.get("node");
    for (const name of chain) await openFolder(name);
    await row("report.pdf").waitFor();
    assert.equal(await sizeOf("report.pdf"), "8.0 KB");
    // Six ancestors: Drives, the first, the menu of the four between, the last, the folder.
    await becomes(() => crumbs().getByRole("link").allTextContents(), ["Drives", "Drill", "delta"]);
    await roleOf("button", "Show more of the path").click();
    await menuBecomes(["Projects", "alpha", "beta", "gamma"]);
    await roleOf("menuitem", "Projects").click();
    await roleOf("tree", "Items in Projects").waitFor();
    assert.equal(new URL(run.page.url()).searchParams.get("node"), projects);

    await run.page.goBack();
    await roleOf("tree", "Items in epsilon").waitFor();
    await run.page.keyboard.press("Alt+ArrowLeft");
    await roleOf("tree", "Items in delta").waitFor();
    await run.page.evaluate(() => window.dispatchEvent(new MouseEvent("mouseup", { button: 4, cancelable: true })));
    await roleOf("tree", "Items in epsilon").waitFor();
    await run.page.evaluate(() => window.dispatchEvent(new MouseEvent("mouseup", { button: 3, cancelable: true })));
    await roleOf("tree", "Items in delta").waitFor();
    await roleOf("button", "Back").click();
    await roleOf("tree", "Items in gamma").waitFor();
    await crumbs().getByRole("link", { name: "Drill", exact: true }).click();
    await roleOf("tree", "Items in Drill").waitFor();
    await rowsBecome(bySize);
  });

  it("groups the small files of a folder as Smaller Items and expands them", async () => {
    await scanTree("Grouped");
    await openFolder("Many");
    await rowsBecome(["large.bin", "Smaller Items"]);
    assert.equal(await sizeOf("large.bin"), "1.0 MB");
    const group = row("Smaller Items");
    assert.match(await group.textContent(), /^Smaller Items 12 items.*48\.0 KB$/);

    // A click within 300 ms of the drill belongs to the drill.
    await run.page.waitForTimeout(320);
    await roleOf("button", "Expand Smaller Items").click();
    await run.page.waitForFunction(() => document.querySelectorAll('[role=treeitem][aria-level="2"]').length === 12);
    assert.equal(await members().first().getAttribute("aria-setsize"), "12");
    const names = Array.from({ length: 12 }, (_, i) => `file-${String(i + 1).padStart(2, "0")}.txt`);
    const shown = await members().allTextContents();
    assert.deepEqual(shown.map((text) => names.find((name) => text.startsWith(name))).sort(), names);
    assert.ok(shown.every((text) => text.endsWith("4.0 KB")), shown.join(" | "));
    await run.page.screenshot({ path: join(artifacts, "real-workspace-smaller-items.png") });

    await roleOf("button", "Collapse Smaller Items").click();
    await members().first().waitFor({ state: "detached" });
    // The group names no concrete item: its menu offers only the basket.
    await group.click({ button: "right" });
    await menuBecomes(["Add to Cleanup BasketCtrl+B"]);
    await run.page.keyboard.press("Escape");
  });

  it("searches, sorts and filters the scanned rows", async () => {
    await scanTree("Sorted");
    await openFolder("Many");
    const box = roleOf("searchbox", "Search within results");
    // Searching looks into Smaller Items as well.
    await box.fill("file-1");
    await box.press("Enter");
    await statusText(/^3 items match$/).waitFor();
    await rowsBecome(["file-10.txt", "file-11.txt", "file-12.txt"]);
    await box.fill("no such thing");
    await list().getByText('No items match "no such thing".').waitFor();
    await box.fill("");
    await box.press("Enter");
    await rowsBecome(["large.bin", "Smaller Items"]);

    await roleOf("button", "Back").click();
    await roleOf("tree", "Items in Sorted").waitFor();
    await rowsBecome(bySize);
    await run.page.getByRole("button", { name: "Sort: Size" }).click();
    await roleOf("menuitemradio", "Name").click();
    await run.page.getByRole("button", { name: "Sort: Name" }).waitFor();
    const byName = ["Backup.zip", "Many", "Notes.txt", "Projects", "Report-old.pdf"];
    await rowsBecome(byName);
    await roleOf("button", "Reverse sort order").click();
    await rowsBecome(byName.toReversed());

    await roleOf("button", "Filter: Files and folders").click();
    await roleOf("menuitemradio", "Documents").click();
    await run.page.keyboard.press("Escape");
    await roleOf("button", "Filter: Documents, 1 active").waitFor();
    await rowsBecome(["Report-old.pdf", "Notes.txt"]);
    await roleOf("button", "Filter: Documents, 1 active").click();
    await roleOf("menuitemradio", "Older than 1 year").click();
    await run.page.keyboard.press("Escape");
    await roleOf("button", "Filter: Documents, 2 active").waitFor();
    await rowsBecome(["Report-old.pdf"]);
    await roleOf("button", "Filter: Documents, 2 active").click();
    await roleOf("menuitemradio", "At least 10 MB").click();
    await run.page.keyboard.press("Escape");
    await list().getByText("No items match the current filters.").waitFor();
  });

  it("holds a search's first 1,000 matches in a folder whose long path makes short pages", async () => {
    // About 1,000 bytes of path: the back end pages its children 50 rows at a time.
    const deep = Array.from({ length: 4 }, (_, i) => `${"long".repeat(60)}-${i}`).join("/");
    const leaf = deep.split("/").at(-1);
    const files = Object.fromEntries(Array.from({ length: 1_100 }, (_, i) => [`${deep}/match-${String(i).padStart(4, "0")}.txt`, 1]));
    const folder = join(await kit.makeFolder("Long", { ...files, [`${deep}/other.txt`]: 1 }), deep);
    await kit.scanFolder(folder, leaf);
    const page = await run.page.evaluate(
      (scanId) => globalThis.__TALLOWBEE_BRIDGE__.invoke("get_scan_result", { scanId, focusId: null }),
      new URL(run.page.url()).pathname.split("/").at(-1),
    );
    assert.ok(page.nodes[0].children.length < 100, `a root page of ${page.nodes[0].children.length} rows is not clamped`);

    const box = roleOf("searchbox", "Search within results");
    await box.fill("match");
    await box.press("Enter");
    await run.page.getByText("Showing the first 1,000 matches.").waitFor({ timeout: 2 * timeout });
    await statusText(/^1,100 items match$/).waitFor();
    assert.equal(await rows().first().getAttribute("aria-setsize"), "1000");
  });

  it("says no items match the filters when Files and a size bound hide every small file", async () => {
    await kit.scanFolder(await kit.makeFolder("Tiny", { "a.txt": 4 * KiB, "b.txt": 4 * KiB, "sub/c.txt": 4 * KiB }), "Tiny");
    await row("a.txt").waitFor();
    await roleOf("button", "Filter: Files and folders").click();
    await roleOf("menuitemradio", "Files").click();
    await roleOf("menuitemradio", "At least 10 MB").click();
    await run.page.keyboard.press("Escape");
    await roleOf("button", "Filter: Files, 2 active").waitFor();
    await list().getByText("No items match the current filters.").waitFor();
  });

  it("applies a search typed while the workspace still loads its first folder", async () => {
    const folder = await makeTree("Early");
    // The scan result is held back until the test lets it go, so the toolbar takes the search
    // before any folder is in focus, however long typing it takes.
    let holdResult = true;
    const held = [];
    await run.page.routeWebSocket(/.*/, (page) => {
      const server = page.connectToServer();
      page.onMessage((message) => {
        if (holdResult && String(message).includes("get_scan_result")) held.push(() => server.send(message));
        else server.send(message);
      });
      server.onMessage((message) => page.send(message));
    });
    await run.page.reload();
    await run.target.queueDialogAnswer(run.page, windowsPath(folder));
    await roleOf("button", "Scan a folder").click();
    await run.page.waitForURL(/\/scan\/[^/]+$/);
    const box = roleOf("searchbox", "Search within results");
    await box.fill("Report");
    await box.press("Enter");
    assert.equal(await list().count(), 0, "the folder came into focus before the search");
    holdResult = false;
    for (const send of held.splice(0)) send();
    await roleOf("tree", "Items in Early").waitFor();
    await rowsBecome(["Report-old.pdf"]);
    assert.equal(await box.inputValue(), "Report");
  });

  it("drops a node in the address that is not a plain whole number and shows the root", async () => {
    await scanTree("Address");
    const scan = new URL(run.page.url()).pathname;
    for (const node of ["%225%22", "-1", "2.5"]) {
      await run.page.goto(`${run.target.baseUrl}${scan}?node=${node}`);
      await roleOf("tree", "Items in Address").waitFor();
      await row("Notes.txt").waitFor();
      assert.equal(await run.page.getByText("This Scan is not available").count(), 0, node);
      assert.equal(await run.page.getByText("That folder is not part of the loaded map", { exact: false }).count(), 0, node);
    }
  });

  it("moves by keyboard, drills with Enter and collects with Ctrl+B, and offers the item menu", async () => {
    const folder = await scanTree("Keys");
    await rowsBecome(bySize);
    const activeRow = async () => (await rowNames(bySize, list().locator("[role=treeitem][tabindex='0']")))[0];
    const activeBecomes = (name) => becomes(activeRow, name);
    await rows().first().focus();
    await activeBecomes("Many");
    await run.page.keyboard.press("ArrowDown");
    await activeBecomes("Backup.zip");
    await run.page.keyboard.press("End");
    await activeBecomes("Notes.txt");
    await run.page.keyboard.press("ArrowUp");
    await activeBecomes("Report-old.pdf");
    await run.page.keyboard.press("Home");
    await activeBecomes("Many");
    await run.page.keyboard.press("Enter");
    await roleOf("tree", "Items in Many").waitFor();
    await run.page.keyboard.press("Alt+ArrowLeft");
    await roleOf("tree", "Items in Keys").waitFor();

    await row("Backup.zip").click();
    await list().locator("[role=treeitem][aria-selected=true]").filter({ hasText: "Backup.zip" }).waitFor();
    await run.page.keyboard.press("Control+b");
    await run.page.getByText("Added to the Cleanup Basket").waitFor();
    await run.page.keyboard.press("Control+b");
    await run.page.getByText("Already in the Cleanup Basket").waitFor();
    await run.page.getByRole("region", { name: "Cleanup Basket" }).getByText(/^1 item · 256\.0 KB will be deleted$/).waitFor();

    await row("Notes.txt").click({ button: "right" });
    await menuBecomes([
      "Inspect",
      "Open",
      "Show in File Explorer",
      "Copy Path",
      "Properties",
      "Add to Cleanup BasketCtrl+B",
    ]);
    await roleOf("menuitem", "Copy Path").click();
    await run.page.getByText("Path copied").waitFor();
    assert.equal(await run.page.evaluate(() => navigator.clipboard.readText()), windowsPath(join(folder, "Notes.txt")));
  });

  it("says a Scan replaced by its Rescan is not available when history goes back to it", async () => {
    const folder = await kit.makeFolder("Replaced", { "kept.txt": 8 * KiB });
    await kit.scanFolder(folder, "Replaced");
    const first = new URL(run.page.url()).pathname;
    await crumbs().getByRole("link", { name: "Drives" }).click();
    await roleOf("button", "Rescan Replaced").click();
    await run.page.waitForURL((url) => url.pathname !== first && url.pathname.startsWith("/scan/"));
    await run.page.getByText("Still scanning", { exact: false }).waitFor({ state: "detached" });
    await row("kept.txt").waitFor();

    await run.page.goBack();
    await roleOf("button", "Rescan Replaced").waitFor();
    await run.page.goBack();
    await run.page.waitForURL((url) => url.pathname === first);
    await run.page.getByText("This Scan is not available", { exact: true }).waitFor();
    await run.page.getByText("That Scan does not exist", { exact: true }).waitFor();
    assert.equal(await row("kept.txt").count(), 0);
  });

  it("shows the stale banner after a file in the scanned folder grows, and the rescan clears it", async () => {
    const folder = await scanTree("Watched");
    const scanPath = new URL(run.page.url()).pathname;
    assert.equal(await sizeOf("Many"), "1.0 MB");
    const counted = run.page.getByText(/^Scan complete\. 22 files, 8 folders, /);
    await counted.waitFor();
    // Only a change of at least 1 GiB makes a branch stale: 512 KiB written, then a hole of
    // 1 GiB past them that takes no disk space.
    const large = join(folder, "Many/large.bin");
    await appendFile(large, Buffer.alloc(512 * KiB, 0x62));
    await truncate(large, 1536 * KiB + 1024 ** 3);
    // The watcher's report and the page's refresh after it take seconds: wait generously.
    const banner = statusText(
      `Files changed under ${windowsPath(join(folder, "Many"))}. Sizes stay unchanged until that folder is scanned again.`,
    );
    await banner.waitFor({ timeout: 4 * timeout });
    await statusText(/^Files changed on disk\. Some sizes need a Rescan\.$/).waitFor();
    // The deepest folder the change explains is the one marked; sizes stay until it runs again.
    await row("Many").getByText("Stale", { exact: true }).waitFor();
    assert.equal(await row("Notes.txt").getByText("Stale", { exact: true }).count(), 0);
    assert.equal(await sizeOf("Many"), "1.0 MB");
    await run.page.screenshot({ path: join(artifacts, "real-workspace-stale.png") });

    await roleOf("button", "Rescan changed folder").click();
    await run.page.waitForURL((url) => url.pathname !== scanPath, { timeout: 4 * timeout });
    await roleOf("tree", "Items in Watched").waitFor({ timeout: 4 * timeout });
    await run.page.getByText("Still scanning", { exact: false }).waitFor({ state: "detached", timeout: 4 * timeout });
    await run.page.waitForFunction(
      () => [...document.querySelectorAll("[role=treeitem]")].find((e) => e.textContent.startsWith("Many"))?.textContent.endsWith("1.5 MB"),
      undefined,
      { timeout: 4 * timeout, polling: 200 },
    );
    await banner.waitFor({ state: "detached" });
    await row("Many").getByText("Stale", { exact: true }).waitFor({ state: "detached" });
    // The new Scan is the whole folder again: its counts are not only the rescanned branch's.
    await counted.waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-workspace-rescanned.png") });

    // Two folders change. Rescanning the one in focus leaves the other stale, and the banner
    // names that one, as it did before the Rescan.
    await truncate(large, 1536 * KiB + 2 * 1024 ** 3);
    await truncate(join(folder, "Projects/alpha/alpha-readme.txt"), 4 * KiB + 1024 ** 3);
    // Together they explain only the whole folder.
    const changedPlace = (path) => statusText(`Files changed under ${windowsPath(path)}. Sizes stay unchanged until that folder is scanned again.`);
    await changedPlace(folder).waitFor({ timeout: 4 * timeout });
    const rescanned = new URL(run.page.url()).pathname;
    await openFolder("Many");
    await roleOf("button", "Rescan changed folder").click();
    await run.page.waitForURL((url) => url.pathname !== rescanned, { timeout: 4 * timeout });
    await roleOf("tree", "Items in Many").waitFor({ timeout: 4 * timeout });
    await run.page.getByText("Still scanning", { exact: false }).waitFor({ state: "detached", timeout: 4 * timeout });
    await crumbs().getByRole("link", { name: "Watched", exact: true }).click();
    await roleOf("tree", "Items in Watched").waitFor();
    await row("Many").getByText("Stale", { exact: true }).waitFor({ state: "detached" });
    await changedPlace(join(folder, "Projects", "alpha")).waitFor();
    await statusText(/^Files changed on disk\. Some sizes need a Rescan\.$/).waitFor();
  });
});
