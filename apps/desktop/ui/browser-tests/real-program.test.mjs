// The page against the real program over its loopback bridge, on small folders it scans: the
// overview's drive and pinned folder, a scan's children with their sizes, and the basket's
// deletion review moving a file to the test's own Trash or refusing one changed after review.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { appendFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts } from "./harness.mjs";
import { realProgramKit, useRealProgram } from "./real-program-kit.mjs";

const run = useRealProgram();
const { roleOf } = run;
const { list, row, basket, summary, dialog, makeFolder, scanFolder } = realProgramKit(run);

async function addByMenu(name) {
  await row(name).click({ button: "right" });
  await run.page.getByRole("menuitem", { name: /^Add to Cleanup Basket/ }).click();
  await run.page.getByText("Added to the Cleanup Basket").last().waitFor();
}

async function reviewAndRecycle() {
  await basket().getByRole("button", { name: "Review" }).click();
  await dialog().getByText("Deletion Review").waitFor();
  await dialog().getByText("1 item selected").waitFor();
}

describe("the real program", () => {
  it("lists drive C: and the pinned folder on the overview", async () => {
    const folder = await makeFolder("pinned", { "a.bin": 4096 });
    await scanFolder(folder, "pinned");
    await run.page.goBack();
    await roleOf("list", "Drives").getByText("C:\\ (C:)", { exact: true }).waitFor();
    const pins = roleOf("list", "Pinned folders");
    await pins.getByText("pinned", { exact: true }).waitFor();
    await run.page.screenshot({ path: join(artifacts, "real-overview.png") });
  });

  it("shows the scanned folder's children with their sizes, largest first", async () => {
    const folder = await makeFolder("sizes", {
      "large.bin": 40 * 1024,
      "docs/one.txt": 8 * 1024,
      "docs/two.txt": 4 * 1024,
      "small.bin": 4 * 1024,
    });
    await scanFolder(folder, "sizes");
    const rows = list().getByRole("treeitem");
    await row("small.bin").waitFor();
    const texts = await rows.allTextContents();
    const order = ["large.bin", "docs", "small.bin"];
    assert.deepEqual(texts.map((text) => order.find((name) => text.includes(name))), order);
    for (const [name, size] of [["large.bin", "40.0 KB"], ["docs", "12.0 KB"], ["small.bin", "4.0 KB"]]) {
      assert.ok((await row(name).textContent()).includes(size), `${name} shows ${size}`);
    }
    await run.page.screenshot({ path: join(artifacts, "real-workspace.png") });
  });

  it("moves a reviewed file from the basket to the Trash", async () => {
    const folder = await makeFolder("recycle", { "old.log": 8 * 1024, "keep.txt": 4 * 1024 });
    await scanFolder(folder, "recycle");
    await addByMenu("old.log");
    await summary().getByText(/^1 item · 8\.0 KB will be deleted$/).waitFor();
    await reviewAndRecycle();
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("Moved items can be restored from the Recycle Bin.").waitFor();
    assert.equal(existsSync(join(folder, "old.log")), false);
    assert.equal(existsSync(join(folder, "keep.txt")), true);
    assert.ok((await readdir(run.target.trashFiles)).includes("old.log"));
    await roleOf("button", "Done").click();
    await dialog().waitFor({ state: "detached" });
  });

  it("refuses a file changed after the review and leaves it in place", async () => {
    const folder = await makeFolder("changed", { "report.txt": 4 * 1024 });
    await scanFolder(folder, "changed");
    await addByMenu("report.txt");
    await reviewAndRecycle();
    await appendFile(join(folder, "report.txt"), "a later line\n");
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("The item changed after review and was not deleted").waitFor();
    await dialog().getByText("Not deleted", { exact: true }).waitFor();
    assert.equal(existsSync(join(folder, "report.txt")), true);
    const trashed = existsSync(run.target.trashFiles) ? await readdir(run.target.trashFiles) : [];
    assert.equal(trashed.includes("report.txt"), false);
  });
});
