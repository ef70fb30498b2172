// The Disk Map and the hierarchy tree in a real browser: rings that fill in from background
// fetches, hover shared with the children list, drills with and without motion, the tree grid
// by keyboard, and the stored choice between them. The map's pixels are read off its canvases.
import assert from "node:assert/strict";
import { join } from "node:path";
import { beforeEach, describe, it } from "node:test";
import { artifacts, diskMapPoint, openOverview, startFakeShellTarget, timeout, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget, {
  viewport: { width: 1180, height: 760 },
  prepare: (page) =>
    page.addInitScript(() => {
      if (sessionStorage.getItem("disk-map-test") === null) {
        sessionStorage.setItem("disk-map-test", "1");
        localStorage.setItem("tallowbee.mapStats", "1");
      }
    }),
  open: openOverview,
});

// The profile is shared by the tests; each starts without a stored view.
beforeEach(async () => {
  await run.page.evaluate(() => localStorage.removeItem("tallowbee.mapView"));
});

const shell = (method, ...args) =>
  run.page.evaluate(([name, values]) => globalThis.__TALLOWBEE_FAKE_SHELL__[name](...values), [method, args]);
const map = (name) => run.page.getByRole("img", { name: `Disk Map of ${name}`, exact: true });
const listRow = (name) =>
  run.page.getByRole("tree", { name: /^Items in / }).getByRole("treeitem").filter({ has: run.page.getByText(name, { exact: true }) });
const childRequests = async () => (await shell("invocations", "get_folder_children")).map((call) => call.args.request.nodeId);
const nodeOf = () => new URL(run.page.url()).searchParams.get("node");

async function openScan(options = {}) {
  const scanId = await shell("createScan", { folderPath: "C:\\Work", durationMs: 0, mapExtras: true, ...options });
  await run.page.goto(`${run.target.baseUrl}/scan/${scanId}`);
  return scanId;
}

const mapPoint = (ring, turn) => diskMapPoint(run.page, ring, turn);

/** The RGBA of a canvas (0 base, 1 overlay) at a page point. */
async function pixel(layer, point) {
  return run.page.evaluate(
    ([index, x, y]) => {
      const canvas = document.querySelectorAll('[role="img"] canvas')[index];
      const rect = canvas.getBoundingClientRect();
      const scale = canvas.width / rect.width;
      const data = canvas.getContext("2d").getImageData(Math.floor((x - rect.left) * scale), Math.floor((y - rect.top) * scale), 1, 1).data;
      return Array.from(data);
    },
    [layer, point.x, point.y],
  );
}

const background = () => run.page.evaluate(() => {
  const canvas = document.querySelector('[role="img"] canvas');
  return Array.from(canvas.getContext("2d").getImageData(1, 1, 1, 1).data);
});

async function waitForPixel(layer, point, predicate, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await pixel(layer, point);
    if (predicate(value)) return value;
    if (Date.now() > deadline) assert.fail(`${what}: still ${value}`);
    await run.page.waitForTimeout(50);
  }
}

const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);

describe("the Disk Map", () => {
  it("fills its rings from background fetches of the visible folders in angular order", async () => {
    await openScan();
    await map("Work").waitFor();
    // Many (61%) lies from 12 o'clock to about 7 o'clock; its files form ring 2 once fetched.
    const ring2 = await mapPoint(2, 0.3);
    const empty = await background();
    await waitForPixel(0, ring2, (value) => !same(value, empty), "ring 2 over Many");
    const requests = await childRequests();
    const names = await run.page.evaluate(async (ids) => {
      const bridge = globalThis.__TALLOWBEE_BRIDGE__;
      const result = await bridge.invoke("get_scan_result", { scanId: "1", focusId: null }).catch(() => null);
      const scanId = new URL(location.href).pathname.split("/").pop();
      const answer = result?.scanId === scanId ? result : await bridge.invoke("get_scan_result", { scanId, focusId: null });
      const byId = new Map(answer.nodes.map((node) => [node.item.id, node.item.name]));
      return ids.map((id) => byId.get(id));
    }, requests);
    // The scan result lists the root's own children, which the map takes; Work's page is the
    // details panel's own request. The rest of the root's folders are thinner than 0.6 pixel at
    // 640 pixels. A refresh of the scan during the fill (its completion event) may ask again for
    // a folder already answered.
    const mapNames = names.filter((name) => name !== "Work");
    const expected = ["Many", "Steam", "XboxGames"];
    assert.deepEqual(mapNames.slice(0, expected.length), expected);
    assert.deepEqual(mapNames.filter((name) => !expected.includes(name)), []);
    await run.page.screenshot({ path: join(artifacts, "disk-map.png") });
  });

  it("keeps drawing a filter while a running scan's answers list the unfiltered children", async () => {
    await openScan({ durationMs: 120_000 });
    await map("Work").waitFor();
    // A running scan hides Unknown Space, so Locked (restricted, about a sixth) follows Many
    // clockwise; the filter Folders leaves it out.
    const locked = await mapPoint(1, 0.9);
    const empty = await background();
    await waitForPixel(0, locked, (value) => !same(value, empty), "Locked in ring 1");
    await run.page.getByRole("button", { name: "Filter: Files and folders", exact: true }).click();
    await run.page.getByRole("menuitemradio", { name: "Folders", exact: true }).click();
    await run.page.keyboard.press("Escape");
    await waitForPixel(0, locked, (value) => same(value, empty), "ring 1 under Folders");
    // Each answer of the running scan (every 500 ms) lists the root's unfiltered children.
    for (let sample = 0; sample < 30; sample += 1) {
      const value = await pixel(0, locked);
      assert.ok(same(value, empty), `sample ${sample}: ring 1 drew ${value} under Folders`);
      await run.page.waitForTimeout(100);
    }
  });

  it("lights the list row of a hovered segment, and the segment of a hovered list row", async () => {
    await openScan();
    await map("Work").waitFor();
    await run.page.mouse.move(...Object.values(await mapPoint(1, 0.3)));
    await listRow("Many").and(run.page.locator("[data-hovered]")).waitFor();

    // Locked (restricted, 13%) lies just before 12 o'clock.
    const locked = await mapPoint(1, 0.93);
    await run.page.mouse.move(5, 300);
    await waitForPixel(1, locked, (value) => value[3] === 0, "the overlay before hovering");
    await listRow("Locked").hover();
    await waitForPixel(1, locked, (value) => value[3] > 200, "the highlighted Locked segment");
    await listRow("Locked").and(run.page.locator("[data-hovered]")).waitFor();
  });

  it("offers the item menu of the segment under the pointer, and only a disabled add elsewhere", async () => {
    await openScan();
    await map("Work").waitFor();
    const many = await mapPoint(1, 0.3);
    await run.page.mouse.click(many.x, many.y, { button: "right" });
    const items = run.page.getByRole("menuitem");
    await items.first().waitFor();
    assert.deepEqual(await items.allTextContents(), ["Inspect", "Open", "Show in File Explorer", "Copy Path", "Properties", "Add to Cleanup Basket"]);
    await run.page.keyboard.press("Escape");
    await items.first().waitFor({ state: "detached" });

    const box = await map("Work").boundingBox();
    await run.page.mouse.click(box.x + 4, box.y + 4, { button: "right" });
    await items.first().waitFor();
    assert.deepEqual(await items.allTextContents(), ["Add to Cleanup Basket"]);
    assert.equal(await items.first().getAttribute("aria-disabled"), "true");
  });

  it("drills in with a motion and out through the centre", async () => {
    await openScan();
    await map("Work").waitFor();
    await run.page.waitForTimeout(400);
    await run.page.mouse.click(...Object.values(await mapPoint(1, 0.3)));
    await map("Many").waitFor();
    assert.notEqual(nodeOf(), null);
    const stats = run.page.getByTestId("map-frame-stats");
    // Each drill is 500 ms of frames; the statistics line sums 30 draws at a time.
    for (let i = 0; i < 3; i += 1) {
      await run.page.waitForTimeout(650);
      const box = await map("Many").boundingBox();
      await run.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await map("Work").waitFor();
      await run.page.waitForTimeout(650);
      await run.page.mouse.click(...Object.values(await mapPoint(1, 0.3)));
      await map("Many").waitFor();
    }
    await run.page.waitForFunction(() => /frame [\d.]+ ms avg/.test(document.querySelector('[data-testid="map-frame-stats"]')?.textContent ?? ""));
    assert.match(await stats.textContent(), /^draw [\d.]+ ms avg, [\d.]+ ms worst · frame [\d.]+ ms avg, [\d.]+ ms worst, \d+ over budget$/);
  });

  it("jumps without motion when reduced motion is asked for", async () => {
    await run.page.emulateMedia({ reducedMotion: "reduce" });
    await openScan();
    await map("Work").waitFor();
    await run.page.waitForTimeout(400);
    const ring1 = await mapPoint(1, 0.3);
    const before = await pixel(0, ring1);
    await run.page.mouse.click(ring1.x, ring1.y);
    await map("Many").waitFor();
    // The next frame already shows Many's files in ring 1, not Many moving towards it.
    await run.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const after = await pixel(0, ring1);
    assert.ok(!same(before, after), `ring 1 still ${after}`);
    const samples = [];
    for (let i = 0; i < 8; i += 1) {
      await run.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      samples.push(await pixel(0, ring1));
    }
    assert.ok(samples.every((value) => same(value, after)), "ring 1 kept changing after the jump");
  });
});

describe("the hierarchy tree", () => {
  const grid = (name) => run.page.getByRole("treegrid", { name: `Disk Map tree of ${name}`, exact: true });
  const gridRow = (name) => run.page.getByRole("treegrid").getByRole("row").filter({ has: run.page.getByText(name, { exact: true }) });
  const active = () => run.page.getByRole("treegrid").locator('[role="row"][data-active]');

  it("replaces the map, works by keyboard and stays chosen across a reload", async () => {
    await openScan({ mapExtras: false });
    await run.page.getByRole("button", { name: "Tree", exact: true }).click();
    await grid("Work").waitFor();
    assert.equal(await map("Work").count(), 0);
    await gridRow("Projects").waitFor();
    assert.equal(await gridRow("Work").getAttribute("aria-expanded"), "true");
    assert.equal(await gridRow("Work").getByRole("gridcell").nth(2).textContent(), "100%");

    // The top row is active; walk down to Projects and expand it with Space.
    await gridRow("Work").focus();
    const rows = await run.page.getByRole("treegrid").getByRole("row").allTextContents();
    const projects = rows.findIndex((text) => text.startsWith("Projects")) - 1;
    for (let i = 0; i < projects; i += 1) await run.page.keyboard.press("ArrowDown");
    await active().filter({ hasText: "Projects" }).waitFor();
    await run.page.keyboard.press("Space");
    await gridRow("alpha").waitFor();
    assert.equal(await gridRow("Projects").getAttribute("aria-expanded"), "true");
    await run.page.keyboard.press("ArrowRight");
    await active().filter({ hasText: "alpha" }).waitFor();
    await run.page.keyboard.press("ArrowLeft");
    await active().filter({ hasText: "Projects" }).waitFor();

    // Enter drills in and keeps the keyboard on the new top row; Backspace comes back.
    await run.page.keyboard.press("Enter");
    await grid("Projects").waitFor();
    await run.page.waitForFunction(() => document.activeElement?.matches('[role="treegrid"] [role="row"][data-active]') ?? false);
    assert.equal(await active().getAttribute("aria-level"), "1");
    await run.page.keyboard.press("Backspace");
    await grid("Work").waitFor();

    // Hovering a tree row lights the list's row.
    await gridRow("Downloads").hover();
    await listRow("Downloads").and(run.page.locator("[data-hovered]")).waitFor();

    await run.page.reload();
    await grid("Work").waitFor();
    await run.page.getByRole("button", { name: "Map", exact: true }).click();
    await map("Work").waitFor();
    await run.page.reload();
    await map("Work").waitFor();
  });

  it("keeps the keyboard on a child row while a running scan's revisions reload its folder", async () => {
    await openScan({ mapExtras: false, durationMs: 600_000 });
    await run.page.getByRole("button", { name: "Tree", exact: true }).click();
    await gridRow("Projects").waitFor();
    await gridRow("Work").focus();
    const rows = await run.page.getByRole("treegrid").getByRole("row").allTextContents();
    const projects = rows.findIndex((text) => text.startsWith("Projects")) - 1;
    for (let i = 0; i < projects; i += 1) await run.page.keyboard.press("ArrowDown");
    await run.page.keyboard.press("Space");
    await gridRow("alpha").waitFor();
    await run.page.keyboard.press("ArrowRight");
    await active().filter({ hasText: "alpha" }).waitFor();
    // Each new revision hides Projects' children until its page comes again.
    const pages = async () => (await childRequests()).filter((nodeId) => nodeId === Number(projectsId)).length;
    const projectsId = await gridRow("Projects").getAttribute("data-hover-key");
    const asked = await pages();
    const deadline = Date.now() + timeout;
    while ((await pages()) < asked + 3) {
      assert.ok(Date.now() < deadline, "Projects was not asked for again");
      await run.page.waitForTimeout(100);
    }
    await active().filter({ hasText: "alpha" }).waitFor();
    await run.page.waitForFunction(() => document.activeElement?.matches('[role="treegrid"] [role="row"][data-active]') ?? false, null, { timeout: 2_000 });
    await run.page.keyboard.press("ArrowLeft");
    await active().filter({ hasText: "Projects" }).waitFor();
  });

  it("is shown first in forced-colours mode with nothing stored", async () => {
    await run.page.emulateMedia({ forcedColors: "active" });
    await openScan({ mapExtras: false });
    await grid("Work").waitFor();
  });
});
