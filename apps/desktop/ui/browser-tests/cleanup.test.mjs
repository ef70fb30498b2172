// The Cleanup Basket, the Deletion Review and the File Inspector in a real browser: filling the
// basket by drag, menu and Ctrl+B, refusing a protected drag, both ways of deleting with their
// confirmations, a change after review, and the inspector's details and Escape.
import assert from "node:assert/strict";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { artifacts, centreOf, drag as dragWith, openOverview, pauseClockSoon, startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget, { viewport: { width: 1180, height: 800 }, open: openOverview });
const { roleOf } = run;

const shell = (method, ...args) =>
  run.page.evaluate(([name, values]) => globalThis.__TALLOWBEE_FAKE_SHELL__[name](...values), [method, args]);
const list = () => run.page.getByRole("tree", { name: /^Items in / });
const row = (name) => list().getByRole("treeitem").filter({ has: run.page.getByText(name, { exact: true }) });
const basket = () => run.page.getByRole("region", { name: "Cleanup Basket" });
const summary = () => basket().getByTestId("basket-summary");
const dialog = () => run.page.getByRole("alertdialog");
const drag = (from, to, options) => dragWith(run.page, from, to, options);

async function openScan(options = {}) {
  const scanId = await shell("createScan", { folderPath: "C:\\Work", durationMs: 0, ...options });
  await run.page.goto(`${run.target.baseUrl}/scan/${scanId}`);
  await roleOf("tree", "Items in Work").waitFor();
  return scanId;
}

async function addByMenu(name) {
  await row(name).click({ button: "right" });
  await run.page.getByRole("menuitem", { name: /^Add to Cleanup Basket/ }).click();
  await run.page.getByText("Added to the Cleanup Basket").last().waitFor();
}

describe("the cleanup basket", () => {
  // The clock belongs to the browser's context: one a failed case left standing would stop
  // every page after it.
  afterEach(async () => {
    await run.page?.clock.resume().catch(() => {});
  });

  it("fills by drag from the list and the map, by Ctrl+B and the menu, and refuses a protected drag", async () => {
    await openScan();
    await summary().getByText("Drag items here to review and delete them together.").waitFor();
    assert.equal(await basket().getAttribute("data-drop-state"), "idle");

    const source = await row("notes.txt").boundingBox();
    await drag({ x: source.x + 60, y: source.y + 20 }, await centreOf(summary()), {
      hold: async () => assert.equal(await basket().getAttribute("data-drop-state"), "accepting"),
    });
    await run.page.getByText("Added to the Cleanup Basket").waitFor();
    await summary().getByText(/^1 item · 12\.0 KB will be deleted$/).waitFor();

    const windows = await row("Windows").boundingBox();
    await drag({ x: windows.x + 60, y: windows.y + 20 }, await centreOf(summary()), {
      hold: async () => {
        assert.equal(await basket().getAttribute("data-drop-state"), "refused");
        await summary().getByText("Windows is Protected. Tallowbee will not collect it.").waitFor();
      },
    });
    await run.page.getByText("Windows is Protected", { exact: true }).waitFor();
    await run.page.getByText("Tallowbee will not collect a location Windows needs.").waitFor();

    // A drag that ends away from the basket adds nothing.
    const video = await row("old-video.mp4").boundingBox();
    await drag({ x: video.x + 60, y: video.y + 20 }, { x: video.x + 60, y: video.y - 120 });

    // A click within 300 ms of a drag's end belongs to that gesture and is ignored.
    await run.page.waitForTimeout(320);
    await row("locked.txt").click();
    await run.page.keyboard.press("Control+b");
    await run.page.getByText("Added to the Cleanup Basket").last().waitFor();
    await addByMenu("Empty");

    // The map: hover a segment of the first ring, then drag it.
    const map = run.page.getByRole("img", { name: "Disk Map of Work" });
    const box = await map.boundingBox();
    const ring = { x: box.x + box.width / 2, y: box.y + box.height * 0.36 };
    await run.page.mouse.move(ring.x, ring.y);
    // The segment's payload follows the hover, which the list shows too.
    await list().locator("[data-hovered]").waitFor();
    await drag(ring, await centreOf(summary()));
    await summary().getByText(/^4 items · /).waitFor();

    const added = await shell("invocations", "add_to_cleanup_basket");
    assert.equal(added.length, 4);
    await run.page.screenshot({ path: join(artifacts, "cleanup-basket.png") });

    await roleOf("button", "Expand Cleanup Basket").click();
    const items = basket().getByRole("list", { name: "Items selected for cleanup" });
    await items.getByText("notes.txt", { exact: true }).waitFor();
    await roleOf("button", "Remove C:\\Work\\notes.txt").click();
    await summary().getByText(/^3 items · /).waitFor();
  });

  it("drags from the tree, but never from a button or a short movement", async () => {
    await openScan();
    // A press on a row's button starts no drag.
    await row("notes.txt").hover();
    const inspect = await centreOf(row("notes.txt").getByRole("button", { name: "Inspect notes.txt" }));
    await drag(inspect, await centreOf(summary()));
    // Neither does a movement under 4 px.
    const video = await centreOf(row("old-video.mp4"));
    await drag(video, { x: video.x + 3, y: video.y });
    assert.equal((await shell("invocations", "add_to_cleanup_basket")).length, 0);

    await roleOf("button", "Tree").click();
    const grid = roleOf("treegrid", "Disk Map tree of Work");
    const treeRow = grid.getByRole("row").filter({ has: run.page.getByText("Steam", { exact: true }) });
    assert.equal(await treeRow.getAttribute("data-basket-drag-source"), "");
    const from = await treeRow.boundingBox();
    await drag({ x: from.x + 120, y: from.y + 18 }, await centreOf(summary()));
    await run.page.getByText("Added to the Cleanup Basket").waitFor();
    await summary().getByText(/^1 item · 2\.0 GB will be deleted$/).waitFor();
    await roleOf("button", "Map").click();
  });

  it("moves the reviewed items to the Recycle Bin and reports them", async () => {
    await openScan();
    await addByMenu("notes.txt");
    await addByMenu("locked.txt");
    await basket().getByRole("button", { name: "Review" }).click();
    await dialog().getByText("Deletion Review").waitFor();
    await dialog().getByText("Nothing is deleted until you confirm.").waitFor();
    assert.ok(new URL(run.page.url()).searchParams.get("review") === "true");
    await dialog().getByText("2 items selected").waitFor();
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("heading", "Confirm Recycle Bin deletion").waitFor();
    await dialog().getByText(/^2 items, 20\.0 KB, highest risk Safe$/).waitFor();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("Moved items can be restored from the Recycle Bin.").waitFor();
    await dialog().getByText("Recovered Space", { exact: true }).waitFor();
    await run.page.screenshot({ path: join(artifacts, "deletion-report.png") });
    assert.deepEqual((await shell("removed")).recycled, ["C:\\Work\\notes.txt", "C:\\Work\\locked.txt"]);
    await roleOf("button", "Done").click();
    await dialog().waitFor({ state: "detached" });
    assert.equal(new URL(run.page.url()).searchParams.get("review"), null);
    await summary().getByText("Drag items here to review and delete them together.").waitFor();
  });

  it("opens the confirmation on a double click of Move to Recycle Bin and deletes nothing", async () => {
    await openScan();
    await addByMenu("notes.txt");
    await basket().getByRole("button", { name: "Review" }).click();
    await dialog().getByText("1 item selected").waitFor();
    // The confirm button takes the place of the one pressed, so the second click lands on it.
    await roleOf("button", "Move to Recycle Bin").dblclick();
    await roleOf("heading", "Confirm Recycle Bin deletion").waitFor();
    await run.page.waitForTimeout(500);
    assert.equal(await roleOf("heading", "Confirm Recycle Bin deletion").isVisible(), true);
    assert.deepEqual(await shell("invocations", "move_to_recycle_bin"), []);
    assert.deepEqual((await shell("removed")).recycled, []);
  });

  it("refuses a file changed after the review and keeps it", async () => {
    await openScan();
    await addByMenu("notes.txt");
    await basket().getByRole("button", { name: "Review" }).click();
    await dialog().getByText("1 item selected").waitFor();
    await shell("changeAfterReview", "C:\\Work\\notes.txt");
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("The item changed after review and was not deleted").waitFor();
    await dialog().getByText("Not deleted", { exact: true }).waitFor();
    assert.deepEqual((await shell("removed")).recycled, []);
    await roleOf("button", "Done").click();
    await summary().getByText(/^1 item · /).waitFor();
  });

  it("deletes permanently only after the tick and the countdown", async () => {
    // The countdown's clock stands still until the test moves it, so no step races it.
    await run.page.clock.install();
    await openScan();
    await addByMenu("notes.txt");
    await basket().getByRole("button", { name: "Review" }).click();
    await roleOf("button", "Permanent deletion").click();
    await roleOf("heading", "Confirm Permanent Deletion").waitFor();
    const start = roleOf("button", "Start permanent deletion");
    assert.equal(await start.isDisabled(), true);
    await run.page.getByLabel("I understand this cannot be undone").check();
    await pauseClockSoon(run.page);
    await start.click();
    await dialog().getByText("Deleting in 5 seconds").waitFor();
    await run.page.clock.runFor(1_000);
    await dialog().getByText("Deleting in 4 seconds").waitFor();
    await roleOf("button", "Cancel countdown").click();
    await roleOf("heading", "Confirm Permanent Deletion").waitFor();
    assert.deepEqual((await shell("removed")).destroyed, []);
    await start.click();
    await dialog().getByText("Deleting in 5 seconds").waitFor();
    // Each second's timer is set once the one before has shown.
    for (const left of [4, 3, 2, 1]) {
      await run.page.clock.runFor(1_000);
      await dialog().getByText(`Deleting in ${left} seconds`).waitFor();
    }
    // The fake shell answers the deletion after a timer of its own.
    await run.page.clock.resume();
    await dialog().getByText("Deletion complete.").waitFor();
    assert.deepEqual((await shell("removed")).destroyed, ["C:\\Work\\notes.txt"]);
  });

  // Opens the permanent confirmation of notes.txt on a standing clock and starts its countdown;
  // the box of Start permanent deletion as it was.
  async function startPermanentCountdown() {
    await run.page.clock.install();
    await openScan();
    await addByMenu("notes.txt");
    await basket().getByRole("button", { name: "Review" }).click();
    await roleOf("button", "Permanent deletion").click();
    await run.page.getByLabel("I understand this cannot be undone").check();
    await pauseClockSoon(run.page);
    const start = await roleOf("button", "Start permanent deletion").boundingBox();
    await roleOf("button", "Start permanent deletion").click();
    await dialog().getByText("Deleting in 5 seconds").waitFor();
    return start;
  }

  it("keeps a countdown cancelled by a double click cancelled", async () => {
    const start = await startPermanentCountdown();
    // A point of Cancel countdown that Start permanent deletion covers once it is back.
    const cancel = await roleOf("button", "Cancel countdown").boundingBox();
    const top = Math.max(start.y, cancel.y);
    const bottom = Math.min(start.y + start.height, cancel.y + cancel.height);
    const left = Math.max(start.x, cancel.x);
    const right = Math.min(start.x + start.width, cancel.x + cancel.width);
    assert.ok(top < bottom && left < right, "the two buttons share no point");
    // Both clicks are handled once the double click returns.
    await run.page.mouse.dblclick((left + right) / 2, (top + bottom) / 2);
    assert.equal(await roleOf("heading", "Confirm Permanent Deletion").isVisible(), true);
    await run.page.clock.runFor(6_000);
    await run.page.clock.resume();
    assert.deepEqual(await shell("invocations", "permanently_delete"), []);
  });

  it("deletes nothing when Cancel countdown is pressed in the frame that shows 0 seconds", async () => {
    await startPermanentCountdown();
    for (const left of [4, 3, 2, 1]) {
      await run.page.clock.runFor(1_000);
      await dialog().getByText(`Deleting in ${left} seconds`).waitFor();
    }
    // The click lands as soon as 0 is on screen, before the page's effects of that render ran.
    await run.page.evaluate(() => {
      const observer = new MutationObserver(() => {
        if (!document.body.textContent.includes("Deleting in 0 seconds")) return;
        observer.disconnect();
        [...document.querySelectorAll("button")].find((button) => button.textContent === "Cancel countdown").click();
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await run.page.clock.runFor(1_000);
    await run.page.clock.resume();
    await roleOf("heading", "Confirm Permanent Deletion").waitFor();
    assert.deepEqual(await shell("invocations", "permanently_delete"), []);
    assert.deepEqual((await shell("removed")).destroyed, []);
  });
});

describe("after a deletion the tree is renumbered", () => {
  const mapError = () => run.page.getByText("Some folders could not be loaded into the map.");
  const focusedNode = () => new URL(run.page.url()).searchParams.get("node");
  // Over entries between, without showing them: they stay of the old numbering.
  const historyGo = (delta) => run.page.evaluate((by) => history.go(by), delta);
  async function openFolder(name) {
    // A click within 300 ms of the drill before it belongs to that gesture and is ignored.
    await run.page.waitForTimeout(320);
    await row(name).click();
    await roleOf("tree", `Items in ${name}`).waitFor();
  }
  async function recycleBasket() {
    await basket().getByRole("button", { name: "Review" }).click();
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("Moved items can be restored from the Recycle Bin.").waitFor();
    await roleOf("button", "Done").click();
    await dialog().waitFor({ state: "detached" });
  }

  it("keeps a focus that still exists, under its new id, and loads the reduced map", async () => {
    await openScan();
    await addByMenu("Downloads");
    await openFolder("Projects");
    await openFolder("alpha");
    const before = new URL(run.page.url()).searchParams.get("node");
    await recycleBasket();
    await roleOf("tree", "Items in alpha").waitFor();
    await row("beta").waitFor();
    // Downloads and its three files came before alpha, so alpha's id moved down by four.
    assert.equal(new URL(run.page.url()).searchParams.get("node"), String(Number(before) - 4));
    await run.page.getByRole("link", { name: "Projects", exact: true }).click();
    await roleOf("tree", "Items in Projects").waitFor();
    await row("alpha").waitFor();
    await run.page.waitForTimeout(300);
    assert.equal(await mapError().count(), 0);
  });

  it("falls back to the scan root when the focused folder was deleted", async () => {
    await openScan();
    await addByMenu("Projects");
    await openFolder("Projects");
    await recycleBasket();
    await roleOf("tree", "Items in Work").waitFor();
    assert.equal(new URL(run.page.url()).searchParams.get("node"), null);
    await row("Many").waitFor();
    assert.equal(await row("Projects").count(), 0);
    await run.page.waitForTimeout(300);
    assert.equal(await mapError().count(), 0);
    assert.equal(await run.page.getByText("That folder is not part of the loaded map").count(), 0);
  });

  it("finds the folder of a history entry from before the renumbering by its path", async () => {
    await openScan();
    await addByMenu("Downloads");
    await openFolder("Projects");
    const projects = Number(focusedNode());
    await openFolder("alpha");
    const alpha = Number(focusedNode());
    await recycleBasket();
    await roleOf("tree", "Items in alpha").waitFor();
    // Past alpha's own entry and the review's: Projects' old id now names beta.
    await historyGo(-2);
    await roleOf("tree", "Items in Projects").waitFor();
    assert.equal(focusedNode(), String(projects - 4));
    // alpha's old id now names gamma.
    await historyGo(1);
    await roleOf("tree", "Items in alpha").waitFor();
    assert.equal(focusedNode(), String(alpha - 4));
  });

  it("finds again a folder drilled into from the Smaller Items of the list", async () => {
    await openScan({ packages: true });
    await openFolder("Packages");
    // A click within 300 ms of the drill belongs to that gesture and is ignored.
    await run.page.waitForTimeout(320);
    await row("Smaller Items").click();
    await row("pkg-69").waitFor();
    await openFolder("pkg-69");
    const pkg = Number(focusedNode());
    await run.page.getByRole("link", { name: "Work", exact: true }).click();
    await roleOf("tree", "Items in Work").waitFor();
    await addByMenu("Downloads");
    await recycleBasket();
    // Past the root's entry and the review's: pkg-69's old id now names another folder.
    await historyGo(-2);
    await roleOf("tree", "Items in pkg-69").waitFor();
    assert.equal(focusedNode(), String(pkg - 4));
  });

  it("shows the scan root for a history entry whose folder was deleted", async () => {
    await openScan();
    await openFolder("Downloads");
    await run.page.getByRole("link", { name: "Work", exact: true }).click();
    await roleOf("tree", "Items in Work").waitFor();
    await addByMenu("Downloads");
    await recycleBasket();
    await openFolder("Projects");
    // Downloads' old id now names Projects.
    await historyGo(-3);
    await roleOf("tree", "Items in Work").waitFor();
    assert.equal(focusedNode(), null);
    await run.page.waitForTimeout(300);
    assert.equal(await run.page.getByText("That folder is not part of the loaded map").count(), 0);
  });

  it("finds again a folder shown from the basket before the map had loaded it", async () => {
    const readme = "C:\\Work\\Projects\\alpha\\beta-readme.txt";
    await openScan();
    await openFolder("Projects");
    await openFolder("alpha");
    await addByMenu("beta-readme.txt");
    await run.page.getByRole("link", { name: "Work", exact: true }).click();
    await roleOf("tree", "Items in Work").waitFor();
    await addByMenu("Downloads");
    // The readme stays in the basket; the renumbered tree has not loaded alpha.
    await shell("changeAfterReview", readme);
    await recycleBasket();
    await basket().getByRole("button", { name: "Expand Cleanup Basket" }).click();
    await basket().getByRole("button", { name: `Show ${readme} in the Disk Map` }).click();
    await roleOf("tree", "Items in alpha").waitFor();
    const alpha = Number(focusedNode());
    await run.page.getByRole("link", { name: "Projects", exact: true }).click();
    await roleOf("tree", "Items in Projects").waitFor();
    await addByMenu("alpha-readme.txt");
    await recycleBasket();
    // alpha-readme.txt came before alpha: alpha's old id now names beta-readme.txt.
    await historyGo(-2);
    await roleOf("tree", "Items in alpha").waitFor();
    assert.equal(focusedNode(), String(alpha - 1));
  });
});

describe("the file inspector", () => {
  it("asks nothing about its id once a deletion has renumbered the tree", async () => {
    await openScan();
    await addByMenu("Downloads");
    await row("notes.txt").hover();
    await row("notes.txt").getByRole("button", { name: "Inspect notes.txt" }).click();
    const inspector = run.page.getByRole("region", { name: "Inspector for notes.txt" });
    await inspector.getByText("C:\\Work\\notes.txt", { exact: true }).waitFor();
    const asked = (await shell("invocations", "get_item_inspection")).length;
    await basket().getByRole("button", { name: "Review" }).click();
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("Moved items can be restored from the Recycle Bin.").waitFor();
    // Downloads came before notes.txt, whose old id now names another item.
    await inspector.waitFor({ state: "detached" });
    assert.equal((await shell("invocations", "get_item_inspection")).length, asked);
  });

  it("never asks or shows another scan's item of the same id when the workspace moves to that scan", async () => {
    const other = await shell("createScan", { folderPath: "C:\\Other", durationMs: 0 });
    const fresh = await shell("createScan", { folderPath: "C:\\Spare", durationMs: 0 });
    const work = await shell("createScan", { folderPath: "C:\\Work", durationMs: 0 });
    await run.page.goto(`${run.target.baseUrl}/scan/${other}`);
    // A move inside the page, as the router makes it: a history step to an entry of that address.
    const moveTo = (scanId, folder) =>
      run.page
        .evaluate((path) => {
          history.pushState(null, "", path);
          history.pushState(null, "", path);
          history.back();
        }, `/scan/${scanId}`)
        .then(() => roleOf("tree", `Items in ${folder}`).waitFor());
    const inspect = async (path) => {
      await row("notes.txt").hover();
      await row("notes.txt").getByRole("button", { name: "Inspect notes.txt" }).click();
      await inspector().getByText(path, { exact: true }).waitFor();
    };
    const inspector = () => run.page.getByRole("region", { name: "Inspector for notes.txt" });
    const asked = async (scanId) =>
      (await shell("invocations", "get_item_inspection")).filter((call) => call.args.request.scanId === scanId).length;

    await roleOf("tree", "Items in Other").waitFor();
    await inspect("C:\\Other\\notes.txt");
    await run.page.keyboard.press("Escape");
    await moveTo(work, "Work");
    await inspect("C:\\Work\\notes.txt");
    // Whatever the closing inspector shows, from the first frame on.
    await run.page.evaluate(() => {
      const seen = (globalThis.__inspectorShowed = new Set());
      const look = () => {
        for (const section of document.querySelectorAll('section[aria-label="Inspector for notes.txt"]')) {
          seen.add(section.textContent.includes("C:\\Other\\notes.txt") ? "other" : "own");
        }
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const before = await asked(other);
    await moveTo(other, "Other");
    await inspector().waitFor({ state: "detached" });
    assert.deepEqual(await run.page.evaluate(() => [...globalThis.__inspectorShowed]).then((seen) => seen.filter((s) => s === "other")), []);
    assert.equal(await asked(other), before);

    await inspect("C:\\Other\\notes.txt");
    await moveTo(fresh, "Spare");
    await inspector().waitFor({ state: "detached" });
    assert.equal(await asked(fresh), 0);
  });

  it("shows the metadata and a text preview, and Escape returns focus to the list", async () => {
    await openScan();
    await row("notes.txt").hover();
    await row("notes.txt").getByRole("button", { name: "Inspect notes.txt" }).click();
    const inspector = run.page.getByRole("region", { name: "Inspector for notes.txt" });
    await inspector.getByText("C:\\Work\\notes.txt", { exact: true }).waitFor();
    await inspector.getByText("1 link", { exact: true }).waitFor();
    const preview = inspector.getByLabel("Text preview of notes.txt");
    assert.match(await preview.textContent(), /^Contents of notes\.txt\nSecond line$/);
    await run.page.screenshot({ path: join(artifacts, "file-inspector.png") });
    await preview.focus();
    await run.page.keyboard.press("Escape");
    await inspector.waitFor({ state: "detached" });
    const focused = await run.page.evaluate(() => document.activeElement?.getAttribute("role"));
    assert.equal(focused, "treeitem");
  });
});
