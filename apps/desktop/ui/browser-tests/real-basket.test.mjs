// The Cleanup Basket and the File Inspector against the real program over its loopback bridge,
// on small folders it scans: filling the basket by drag from the list, the map and the tree and
// by Ctrl+B, a protected folder's drag refused, the basket another Scan shows after a deletion, a
// permanent deletion behind its tick and its countdown, the inspection of a real text file with
// Escape returning focus, and the worker's answers for a PDF and a WAV file beside a file
// removed after the scan.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readdir, rm } from "node:fs/promises";
import { userInfo } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, centreOf, drag, openOverview, pauseClockSoon, windowsPath } from "./harness.mjs";
import { realProgramKit, useRealProgram } from "./real-program-kit.mjs";

const run = useRealProgram();
const { roleOf } = run;
const kit = realProgramKit(run);
const { list, row, basket, summary, dialog, makeFolder } = kit;
const added = () => run.page.getByText("Added to the Cleanup Basket");

/**
 * Pins the folder through the folder dialog, which starts its scan, and waits for the list. The
 * program keeps one basket across its scans, so what an earlier test left in it is cleared.
 */
async function scanFolder(folder, leaf) {
  await kit.scanFolder(folder, leaf);
  const scanId = new URL(run.page.url()).pathname.split("/").at(-1);
  await run.page.evaluate((id) => globalThis.__TALLOWBEE_BRIDGE__.invoke("clear_cleanup_basket", { scanId: id }), scanId);
  await run.page.reload();
  await roleOf("tree", `Items in ${leaf}`).waitFor();
  await summary().getByText("Drag items here to review and delete them together.").waitFor();
}

const trashed = async () => (existsSync(run.target.trashFiles) ? readdir(run.target.trashFiles) : []);

/** Drags a list row by its name column onto the basket. */
async function dragRow(name, options) {
  const from = await row(name).boundingBox();
  await drag(run.page, { x: from.x + 60, y: from.y + from.height / 2 }, await centreOf(summary()), options);
}

describe("the cleanup basket of the real program", () => {
  it("fills by drag from the list and the map and by Ctrl+B, and refuses a protected folder", async () => {
    const folder = await makeFolder("fill", {
      "big.bin": 160 * 1024,
      "old.log": 8 * 1024,
      "notes.txt": 4 * 1024,
      // Wherever it lies, a folder of this name is the system's and is never collected.
      "$Recycle.Bin/S-1-5-21/deleted.bin": 8 * 1024,
    });
    await scanFolder(folder, "fill");
    assert.equal(await basket().getAttribute("data-drop-state"), "idle");

    await dragRow("old.log", {
      hold: async () => assert.equal(await basket().getAttribute("data-drop-state"), "accepting"),
    });
    await added().first().waitFor();
    await summary().getByText(/^1 item · 8\.0 KB will be deleted$/).waitFor();

    await dragRow("$Recycle.Bin", {
      hold: async () => {
        assert.equal(await basket().getAttribute("data-drop-state"), "refused");
        await summary().getByText("$Recycle.Bin is Protected. Tallowbee will not collect it.").waitFor();
      },
    });
    await run.page.getByText("$Recycle.Bin is Protected", { exact: true }).waitFor();
    await summary().getByText(/^1 item · 8\.0 KB will be deleted$/).waitFor();

    // A click within 300 ms of a drag's end belongs to that gesture and is ignored.
    await run.page.waitForTimeout(320);
    await row("notes.txt").click();
    await run.page.keyboard.press("Control+b");
    await summary().getByText(/^2 items · 12\.0 KB will be deleted$/).waitFor();

    // The largest child starts the first ring at twelve o'clock; a point a little clockwise of
    // it lies on big.bin, which the list shows hovered.
    const map = run.page.getByRole("img", { name: "Disk Map of fill" });
    const box = await map.boundingBox();
    const radius = box.height * 0.14;
    const angle = Math.PI / 6;
    const ring = { x: box.x + box.width / 2 + radius * Math.sin(angle), y: box.y + box.height / 2 - radius * Math.cos(angle) };
    await run.page.mouse.move(ring.x, ring.y);
    await row("big.bin").and(list().locator("[data-hovered]")).waitFor();
    await drag(run.page, ring, await centreOf(summary()));
    await summary().getByText(/^3 items · 172\.0 KB will be deleted$/).waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-basket.png") });

    await roleOf("button", "Expand Cleanup Basket").click();
    const items = basket().getByRole("list", { name: "Items selected for cleanup" });
    for (const name of ["big.bin", "old.log", "notes.txt"]) await items.getByText(name, { exact: true }).waitFor();
    assert.equal(await items.getByText("$Recycle.Bin", { exact: true }).count(), 0);
  });

  it("takes a folder dragged from the tree", async () => {
    const folder = await makeFolder("tree", { "docs/one.txt": 8 * 1024, "docs/two.txt": 4 * 1024, "keep.bin": 4 * 1024 });
    await scanFolder(folder, "tree");
    await roleOf("button", "Tree").click();
    const grid = roleOf("treegrid", "Disk Map tree of tree");
    const docs = grid.getByRole("row").filter({ has: run.page.getByText("docs", { exact: true }) });
    const from = await docs.boundingBox();
    await drag(run.page, { x: from.x + 120, y: from.y + from.height / 2 }, await centreOf(summary()));
    await added().first().waitFor();
    await summary().getByText(/^1 item · 12\.0 KB will be deleted$/).waitFor();
    await roleOf("button", "Map").click();
  });

  it("shows an item deleted from one Scan's basket gone in another Scan's too", async () => {
    const first = await makeFolder("first", { "stay.bin": 4 * 1024 });
    const second = await makeFolder("second", { "spent.bin": 8 * 1024, "keep.bin": 4 * 1024 });
    await scanFolder(first, "first");
    const drives = () => run.page.getByRole("link", { name: "Drives" });
    const open = async (folder, leaf) => {
      await drives().click();
      await run.page.getByTitle(windowsPath(folder), { exact: true }).click();
      await roleOf("tree", `Items in ${leaf}`).waitFor();
    };
    await drives().click();
    await kit.scanFolder(second, "second");
    await row("spent.bin").click();
    await run.page.keyboard.press("Control+b");
    await summary().getByText(/^1 item · 8\.0 KB will be deleted$/).waitFor();
    // The program keeps one basket: the first Scan shows the item too, outside its folder.
    await open(first, "first");
    await summary().getByText(/^1 item · /).waitFor();

    await open(second, "second");
    await summary().getByText(/^1 item · 8\.0 KB will be deleted$/).waitFor();
    await basket().getByRole("button", { name: "Review" }).click();
    await dialog().getByText("1 item selected").waitFor();
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await roleOf("button", "Done").click();
    await summary().getByText("Drag items here to review and delete them together.").waitFor();

    await open(first, "first");
    await summary().getByText("Drag items here to review and delete them together.").waitFor();
  });

  it("deletes a file permanently only after the tick and the countdown, not to the Trash", async () => {
    // The countdown's clock stands still until the test moves it, so no step races it.
    await run.page.clock.install();
    await openOverview(run.page, run.target);
    const folder = await makeFolder("permanent", { "gone.bin": 8 * 1024, "sibling.txt": 4 * 1024 });
    await scanFolder(folder, "permanent");
    await row("gone.bin").click();
    await run.page.keyboard.press("Control+b");
    await summary().getByText(/^1 item · 8\.0 KB will be deleted$/).waitFor();
    await basket().getByRole("button", { name: "Review" }).click();
    await dialog().getByText("1 item selected").waitFor();
    await roleOf("button", "Permanent deletion").click();
    await roleOf("heading", "Confirm Permanent Deletion").waitFor();
    await dialog().getByRole("list", { name: "Items to delete permanently" }).getByText(windowsPath(join(folder, "gone.bin"))).waitFor();

    const start = roleOf("button", "Start permanent deletion");
    assert.equal(await start.isDisabled(), true);
    await run.page.getByLabel("I understand this cannot be undone").check();
    await pauseClockSoon(run.page);
    await start.click();
    await dialog().getByText("Deleting in 5 seconds").waitFor();
    await run.page.clock.runFor(1_000);
    await dialog().getByText("Deleting in 4 seconds").waitFor();
    assert.equal(existsSync(join(folder, "gone.bin")), true);
    await roleOf("button", "Cancel countdown").click();
    await roleOf("heading", "Confirm Permanent Deletion").waitFor();
    await run.page.clock.runFor(6_000);
    assert.equal(await roleOf("heading", "Confirm Permanent Deletion").isVisible(), true);
    assert.equal(existsSync(join(folder, "gone.bin")), true);

    await start.click();
    await dialog().getByText("Deleting in 5 seconds").waitFor();
    await run.page.clock.resume();
    await dialog().getByText("Deletion complete.").waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-permanent-deletion.png") });
    assert.equal(existsSync(join(folder, "gone.bin")), false);
    assert.equal(existsSync(join(folder, "sibling.txt")), true);
    assert.equal((await trashed()).includes("gone.bin"), false);
  });
});

// One page of 612 x 792 points with its cross-reference table.
function onePagePdf() {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((object, index) => {
    const at = pdf.length;
    pdf += `${index + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, "0")} 00000 n \n`;
  return `${pdf}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

// Two seconds of 16-bit mono silence at 8000 Hz.
function silentWav() {
  const data = 2 * 8000 * 2;
  const wav = Buffer.alloc(44 + data);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + data, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(8000, 24);
  wav.writeUInt32LE(16000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(data, 40);
  return wav;
}

describe("the file inspector of the real program", () => {
  it("shows a text file's metadata and preview, and Escape returns focus to its row", async () => {
    const text = "Contents of notes.txt\nSecond line\n";
    const folder = await makeFolder("inspect", { "notes.txt": text, "other.bin": 8 * 1024 });
    await scanFolder(folder, "inspect");
    await row("notes.txt").hover();
    await row("notes.txt").getByRole("button", { name: "Inspect notes.txt" }).click();
    const inspector = run.page.getByRole("region", { name: "Inspector for notes.txt" });
    const preview = inspector.getByLabel("Text preview of notes.txt");
    await preview.waitFor();
    assert.equal(await preview.textContent(), text);

    const values = {};
    const terms = inspector.locator("dt");
    for (let index = 0; index < (await terms.count()); index += 1) {
      values[await terms.nth(index).textContent()] = await terms.nth(index).locator("+ dd").textContent();
    }
    const expected = [
      ["Full path", windowsPath(join(folder, "notes.txt"))],
      ["Size", `${text.length} B`],
      ["Type", "TXT file"],
      ["Owner", userInfo().username],
      ["Access", "Readable"],
      ["Hard links", "1 link"],
    ];
    for (const [label, value] of expected) assert.equal(values[label], value, label);
    await run.page.screenshot({ path: join(artifacts, "real-file-inspector.png") });

    await preview.focus();
    await run.page.keyboard.press("Escape");
    await inspector.waitFor({ state: "detached" });
    const focused = await run.page.evaluate(() => ({
      role: document.activeElement?.getAttribute("role"),
      text: document.activeElement?.textContent,
    }));
    assert.equal(focused.role, "treeitem");
    assert.match(focused.text, /notes\.txt/);
  });

  it("shows the worker's first page and audio properties, and a removed file as unreadable", async () => {
    const folder = await makeFolder("worker", { "page.pdf": onePagePdf(), "quiet.wav": silentWav(), "gone.txt": "soon gone\n" });
    await scanFolder(folder, "worker");
    await rm(join(folder, "gone.txt"));
    const inspect = async (name) => {
      await row(name).hover();
      await row(name).getByRole("button", { name: `Inspect ${name}` }).click();
      return run.page.getByRole("region", { name: `Inspector for ${name}` });
    };
    const value = (inspector, label) => inspector.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("+ dd");

    const pdf = await inspect("page.pdf");
    await pdf.getByRole("img", { name: "First page preview of page.pdf" }).waitFor();
    assert.equal(await pdf.locator("figcaption").textContent(), "Page 1 of 1");

    const wav = await inspect("quiet.wav");
    await value(wav, "Duration").waitFor();
    const audio = {};
    for (const label of ["Duration", "Sample rate", "Bit depth", "Channels"]) audio[label] = await value(wav, label).textContent();
    assert.deepEqual(audio, { Duration: "0:02", "Sample rate": "8 kHz", "Bit depth": "16-bit", Channels: "1" });

    const gone = await inspect("gone.txt");
    await gone.getByText("Preview unavailable because the file could not be read.").waitFor();
    assert.equal(await value(gone, "Access").textContent(), "Unavailable");
  });
});
