// The real program over its loopback bridge where file permissions refuse a folder, as they
// refuse a user: a restricted folder stands on its own in the list and the Disk Map, a scan
// measured again as administrator is the only one marked so, a scan refused at its root says
// why (and a Rescan refused so leaves the earlier results open from Drives), an audio file it
// may not read is called not available, and on a drive with more restricted folders than the
// helper takes in one request, Measure measures them all. As root the program runs without its read override; where that
// (or a volume of the program's own) cannot be had, the tests are skipped with the reason.
import assert from "node:assert/strict";
import { chmod, mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { artifacts, diskMapPoint, windowsPath } from "./harness.mjs";
import { realProgramKit, useRealProgram, whyNoVolumeOfItsOwn, whyPermissionsDoNotRestrict } from "./real-program-kit.mjs";

const skip = (await whyPermissionsDoNotRestrict()) ?? false;
const KiB = 1024;

// Every folder sealed here is opened again afterwards, so the work folder can be removed.
const sealed = [];
async function seal(folder) {
  await chmod(folder, 0o000);
  sealed.push(folder);
}
afterEach(async () => {
  for (const folder of sealed.splice(0)) await chmod(folder, 0o755);
});

describe("the real program where permissions refuse a folder", { skip }, () => {
  const run = useRealProgram({ withoutReadOverride: true, skip });
  const kit = realProgramKit(run);
  const { list, row } = kit;

  it("keeps a restricted folder out of Smaller Items and gives it a segment of the Disk Map", async () => {
    // Each small file is under 0.5 % of the folder, which folds it into Smaller Items; Locked,
    // of unknown size, is never folded.
    const small = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`small-${String(i).padStart(2, "0")}.txt`, 4 * KiB]));
    const folder = await kit.makeFolder("Guarded", { "big.bin": 1024 * KiB, ...small, "Locked/secret.txt": 4 * KiB });
    await seal(join(folder, "Locked"));
    await kit.scanFolder(folder, "Guarded");
    await row("Locked").waitFor();
    const names = ["big.bin", "Smaller Items", "Locked"];
    const texts = await list().getByRole("treeitem").allTextContents();
    assert.deepEqual(texts.map((text) => names.find((name) => text.startsWith(name)) ?? text), names);
    assert.match(await row("Smaller Items").textContent(), /30 items/);
    await row("Locked").getByText("Restricted", { exact: true }).waitFor();

    // Smallest last, Locked's segment lies just before 12 o'clock: the pointer there lights its row.
    const point = await diskMapPoint(run.page, 1, 0.995);
    await run.page.mouse.move(point.x, point.y);
    await row("Locked").and(list().locator("[data-hovered]")).waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-restricted.png") });
  });

  it("measures a restricted folder as administrator under a new Scan, and marks only that one", async () => {
    // Started as root, the helper runs at once, without the prompt. Locked is opened to it
    // just before, as the administrator's rights would open it.
    const folder = await kit.makeFolder("Measured", { "big.bin": 64 * KiB, "Locked/secret.txt": 4 * KiB });
    await seal(join(folder, "Locked"));
    await kit.scanFolder(folder, "Measured");
    const first = new URL(run.page.url()).pathname;
    const mark = run.page.getByText("Includes administrator measurements", { exact: true });
    assert.equal(await mark.count(), 0);
    await chmod(join(folder, "Locked"), 0o755);
    await run.roleOf("button", "Scan as administrator").click();
    await run.roleOf("button", "Continue").click();
    await run.page.waitForURL((url) => url.pathname !== first);
    await mark.waitFor();
    await row("Locked").getByText("4.0 KB", { exact: true }).waitFor();
    assert.equal(await row("Locked").getByText("Restricted", { exact: true }).count(), 0);
    // The live region speaks of the new Scan, with what it measured.
    await run.page.getByText(/^Scan complete\. 2 files, 2 folders, 68\.0 KB measured\.$/).waitFor();

    // The new Scan replaced the one it was measured from, which the back end let go: going
    // back to it says so, as a fresh visit would, and carries no mark over.
    await run.page.goBack();
    await run.page.waitForURL((url) => url.pathname === first);
    await run.page.getByRole("alert").getByText("This Scan is not available", { exact: true }).waitFor();
    await run.page.getByText("That Scan does not exist", { exact: true }).waitFor();
    assert.equal(await row("Locked").count(), 0);
    assert.equal(await mark.count(), 0);
  });

  it("says why the Scan of a folder it may not read failed", async () => {
    const folder = await kit.makeFolder("Sealed", { "inside.txt": 4 * KiB });
    await seal(folder);
    await run.target.queueDialogAnswer(run.page, windowsPath(folder));
    await run.roleOf("button", "Scan a folder").click();
    await run.page.waitForURL(/\/scan\/[^/]+$/);
    const unavailable = run.page.getByRole("alert").filter({ hasText: "This Scan is not available" });
    await unavailable.getByText(`The Scan failed at ${windowsPath(folder)}: Access is denied. (0x80070005)`, { exact: true }).waitFor();
    await run.page.getByText("Incomplete — failed. Discovered sizes are estimates. Pending cleanup remains blocked.").waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-scan-refused.png") });

    // Retrying while it is still sealed fails again, for the same reason, under a new Scan.
    const first = new URL(run.page.url()).pathname;
    await run.roleOf("button", "Retry Scan").click();
    await run.page.waitForURL((url) => url.pathname !== first);
    await unavailable.getByText(`The Scan failed at ${windowsPath(folder)}: Access is denied. (0x80070005)`, { exact: true }).waitFor();
  });

  it("says an audio file it may not read is not available, not that its encoding is", async () => {
    const folder = await kit.makeFolder("Heard", { "sealed.wav": 4 * KiB, "other.bin": 8 * KiB });
    await seal(join(folder, "sealed.wav"));
    await kit.scanFolder(folder, "Heard");
    await row("sealed.wav").hover();
    await row("sealed.wav").getByRole("button", { name: "Inspect sealed.wav" }).click();
    const inspector = run.page.getByRole("region", { name: "Inspector for sealed.wav" });
    const audio = inspector.locator("dt", { hasText: /^Audio metadata$/ }).locator("+ dd");
    await audio.waitFor();
    assert.equal(await audio.textContent(), "Not available");
  });

  it("still opens the earlier results from Drives after a Rescan of the folder failed", async () => {
    const folder = await kit.makeFolder("Kept", { "kept.txt": 4 * KiB });
    await kit.scanFolder(folder, "Kept");
    const first = new URL(run.page.url()).pathname;
    await seal(folder);
    await run.page.getByRole("navigation", { name: "Breadcrumbs" }).getByRole("link", { name: "Drives" }).click();
    await run.roleOf("button", "Rescan Kept").click();
    await run.page.waitForURL((url) => url.pathname !== first && url.pathname.startsWith("/scan/"));
    const unavailable = run.page.getByRole("alert").filter({ hasText: "This Scan is not available" });
    await unavailable.getByText(`The Scan failed at ${windowsPath(folder)}: Access is denied. (0x80070005)`, { exact: true }).waitFor();

    await unavailable.getByRole("link", { name: "Go to Drives" }).click();
    await run.roleOf("button", "Open the results of Kept").click({ position: { x: 4, y: 4 } });
    await run.page.waitForURL((url) => url.pathname === first);
    await row("kept.txt").waitFor();
  });
});

// A volume that only the program sees, on which the user may read none of 300 folders: three
// groups of 100, more than the 256 targets the helper takes in one request. Their space is the
// volume's Unknown Space, so Measure is offered.
const noVolume = skip || ((await whyNoVolumeOfItsOwn()) ?? false);
const groups = ["Group A", "Group B", "Group C"];
const lockedFolders = groups.flatMap((group) => Array.from({ length: 100 }, (_, i) => join(group, `r${String(i).padStart(3, "0")}`)));

describe("a drive on which the user may read none of 300 folders", { skip: noVolume }, () => {
  const run = useRealProgram({
    withoutReadOverride: true,
    skip: noVolume,
    async volume(folder) {
      // What each group holds beside its folders keeps it out of Smaller Items.
      for (const group of groups) {
        await mkdir(join(folder, group));
        await writeFile(join(folder, group, "readme.txt"), Buffer.alloc(64 * KiB, 0x6e));
      }
      for (const locked of lockedFolders) {
        await mkdir(join(folder, locked), { recursive: true });
        await writeFile(join(folder, locked, "secret.bin"), Buffer.alloc(8 * KiB, 0x73));
        await chmod(join(folder, locked), 0o000);
      }
    },
  });
  const { list, row } = realProgramKit(run);

  it("measures every one of them with one Measure, on the folder it showed", async () => {
    const drive = `${windowsPath(run.target.volumeMount)}\\`;
    await run.roleOf("button", `Scan ${drive} (${drive})`).click();
    await run.page.waitForURL(/\/scan\/[^/]+$/);
    const scan = new URL(run.page.url()).pathname;
    await run.page.getByText("Still scanning", { exact: false }).waitFor({ state: "detached" });
    const offer = run.page.getByRole("status").filter({ hasText: "Restricted space is significant" });
    await offer.getByText(/^Windows kept 300 folders private\./).waitFor();

    // A click within 300 ms of the scan's own navigation belongs to it.
    await run.page.waitForTimeout(320);
    await row("Group B").click();
    await run.roleOf("tree", "Items in Group B").waitFor();
    await row("r000").getByText("Restricted", { exact: true }).waitFor();

    // Started as root, the helper runs at once, without the prompt; the folders are opened to
    // it just before, as the administrator's rights would open them.
    for (const locked of lockedFolders) await chmod(join(run.target.volumeFolder, locked), 0o755);
    await offer.getByRole("button", { name: "Measure", exact: true }).click();
    await run.page.getByText("Includes administrator measurements", { exact: true }).waitFor();

    // The same Scan, still on Group B, found again by its path in the tree measured anew:
    // 864 KB now, of which readme.txt is 7 %, and its folders have their sizes.
    await row("readme.txt").getByText("7%", { exact: true }).waitFor();
    assert.equal(new URL(run.page.url()).pathname, scan);
    await run.roleOf("img", "Disk Map of Group B").waitFor();
    await run.roleOf("tree", "Items in Group B").waitFor();
    await row("r000").getByText("8.0 KB", { exact: true }).waitFor();
    assert.equal(await list().getByText("Restricted", { exact: true }).count(), 0);
    assert.equal(await offer.count(), 0);
    await run.page.screenshot({ path: join(artifacts, "real-restricted-volume.png") });
  });
});
