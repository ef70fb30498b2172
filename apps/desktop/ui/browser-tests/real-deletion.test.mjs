// Deletions in the real program over its loopback bridge: after a file or a folder goes to the
// Trash or is deleted for good, the back end renumbers the scan's tree, and the workspace shows
// the reduced tree with its focus found again under the new numbering and the map complete, and
// a search stays with the folder it was typed in.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { describe, it } from "node:test";
import { openOverview, timeout } from "./harness.mjs";
import { realProgramKit, useRealProgram } from "./real-program-kit.mjs";

const run = useRealProgram();
const { roleOf } = run;
const kit = realProgramKit(run);
const { row, basket, summary, dialog } = kit;
const KiB = 1024;

// Deleting Old or old.bin renumbers the tree around Keep\inner, the focus during the deletion.
const files = {
  "Old/one.bin": 64 * KiB,
  "Old/two.bin": 32 * KiB,
  "old.bin": 48 * KiB,
  "Keep/k.bin": 4 * KiB,
  "Keep/inner/deep.bin": 16 * KiB,
  "Keep/inner/more.bin": 8 * KiB,
  "zlast.bin": 4 * KiB,
};

const mapError = () => run.page.getByText("Some folders could not be loaded into the map.");
const notInMap = () => run.page.getByText("That folder is not part of the loaded map", { exact: false });
const scanIdOf = () => new URL(run.page.url()).pathname.split("/").at(-1);
const nodeOf = () => new URL(run.page.url()).searchParams.get("node");

// The program keeps one basket for all its scans: what an earlier test left is cleared.
async function clearBasketLeftBehind() {
  const empty = summary().getByText("Drag items here to review and delete them together.");
  await summary().getByText(/^Drag items here|will be deleted$/).waitFor();
  if (!(await empty.isVisible())) {
    await run.page.evaluate((id) => globalThis.__TALLOWBEE_BRIDGE__.invoke("clear_cleanup_basket", { scanId: id }), scanIdOf());
    await run.page.reload();
    await empty.waitFor();
  }
}

async function openFolder(name) {
  // A click within 300 ms of the drill before it belongs to that gesture and is ignored.
  await run.page.waitForTimeout(320);
  await row(name).click();
  await roleOf("tree", `Items in ${name}`).waitFor();
}

/** The path below the scan root that the back end gives the address's node now. */
async function focusedPath() {
  return run.page.evaluate(
    async ([scanId, node]) => {
      if (node === null) return "";
      const id = Number(node);
      const answer = await globalThis.__TALLOWBEE_BRIDGE__.invoke("get_scan_result", { scanId, focusId: id });
      const pathOf = (nodeId) => answer.nodes.find((n) => n.item.id === nodeId)?.item.path ?? "?";
      return pathOf(id).slice(pathOf(answer.rootId).length);
    },
    [scanIdOf(), nodeOf()],
  );
}

/** The list's rows in order, by the names given. */
async function rowNames(names) {
  const texts = await kit.list().getByRole("treeitem").allTextContents();
  return texts.map((text) => names.find((name) => text.startsWith(name)) ?? text).join(",");
}

/** Waits until `read` gives `expected`: the page finds its focus again after the deletion. */
async function becomes(read, expected) {
  const end = Date.now() + timeout;
  for (;;) {
    const seen = await read();
    if (seen === expected) return;
    if (Date.now() > end) assert.equal(seen, expected);
    await run.page.waitForTimeout(100);
  }
}

async function deleteBasket(permanent) {
  await basket().getByRole("button", { name: "Review" }).click();
  await dialog().getByText("1 item selected").waitFor();
  if (permanent) {
    await roleOf("button", "Permanent deletion").click();
    await run.page.getByLabel("I understand this cannot be undone").check();
    await roleOf("button", "Start permanent deletion").click();
    await dialog().getByText("Deleting in 5 seconds").waitFor();
    // The countdown is the dialog's own; its five seconds are not what is tested here.
    await run.page.clock.runFor(5_000);
  } else {
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
  }
  await roleOf("button", "Done").click();
  await dialog().waitFor({ state: "detached" });
}

describe("the workspace of the real program after a deletion", () => {
  for (const [target, permanent] of [
    ["old.bin", false],
    ["Old", false],
    ["old.bin", true],
    ["Old", true],
  ]) {
    it(`shows the reduced tree after ${target} is ${permanent ? "deleted permanently" : "moved to the Trash"}`, async () => {
      await run.page.clock.install();
      await openOverview(run.page, run.target);
      const leaf = `${permanent ? "gone" : "trashed"}-${target}`;
      const folder = await kit.makeFolder(leaf, files);
      await kit.scanFolder(folder, leaf);
      await clearBasketLeftBehind();

      // A click on a folder's row opens it; its menu collects it.
      await row(target).click({ button: "right" });
      await run.page.getByRole("menuitem", { name: /^Add to Cleanup Basket/ }).click();
      await run.page.getByText("Added to the Cleanup Basket").first().waitFor();
      await openFolder("Keep");
      await openFolder("inner");
      await deleteBasket(permanent);

      assert.equal(existsSync(join(folder, target)), false);
      if (!permanent) assert.ok((await readdir(run.target.trashFiles)).includes(target));
      // The address names inner again, by its id in the new numbering, and the list is inner's.
      await becomes(focusedPath, "\\Keep\\inner");
      await roleOf("tree", "Items in inner").waitFor();
      await becomes(() => rowNames(["deep.bin", "more.bin"]), "deep.bin,more.bin");
      await run.page.getByRole("navigation", { name: "Breadcrumbs" }).getByRole("link", { name: leaf, exact: true }).click();
      await roleOf("tree", `Items in ${leaf}`).waitFor();
      await row("Keep").waitFor();
      await row("zlast.bin").waitFor();
      assert.equal(await row(target).count(), 0);
      // Fills of the map come after the focus has settled; give them the time they take.
      await run.page.waitForTimeout(500);
      assert.equal(await mapError().count(), 0);
      assert.equal(await notInMap().count(), 0);
    });
  }
});

describe("a search of the real program's workspace across a deletion", () => {
  // Deleting Old renumbers every folder after it; each sibling holds a log file and a larger one.
  const siblings = ["A", "B", "C", "D", "E", "F"];
  const searchedFiles = {
    "Old/one.bin": 64 * KiB,
    "Old/two.bin": 32 * KiB,
    ...Object.fromEntries(siblings.flatMap((name) => [[`${name}/${name}.bin`, 16 * KiB], [`${name}/${name}.log`, 4 * KiB]])),
  };
  const box = () => roleOf("searchbox", "Search within results");

  it("stays with the folder it was typed in and leaves the others unfiltered", async () => {
    await openOverview(run.page, run.target);
    const leaf = "searched";
    const folder = await kit.makeFolder(leaf, searchedFiles);
    await kit.scanFolder(folder, leaf);
    await clearBasketLeftBehind();
    await row("Old").click({ button: "right" });
    await run.page.getByRole("menuitem", { name: /^Add to Cleanup Basket/ }).click();
    await run.page.getByText("Added to the Cleanup Basket").first().waitFor();
    await openFolder("A");
    await box().fill("log");
    await box().press("Enter");
    await becomes(() => rowNames(["A.bin", "A.log"]), "A.log");
    await deleteBasket(false);

    // A keeps its search under its new id.
    await becomes(focusedPath, "\\A");
    await becomes(() => rowNames(["A.bin", "A.log"]), "A.log");
    assert.equal(await box().inputValue(), "log");
    // Whichever folder now has A's old id lists all it holds.
    for (const name of siblings.filter((sibling) => sibling !== "A")) {
      await run.page.getByRole("navigation", { name: "Breadcrumbs" }).getByRole("link", { name: leaf, exact: true }).click();
      await roleOf("tree", `Items in ${leaf}`).waitFor();
      await openFolder(name);
      await becomes(() => rowNames([`${name}.bin`, `${name}.log`]), `${name}.bin,${name}.log`);
      assert.equal(await box().inputValue(), "");
    }
  });
});
