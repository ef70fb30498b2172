// The real program in Demo Mode: the fixed drives, a scan of the system drive with its largest
// items, and a simulated deletion of the preset basket that changes the sizes shown.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts } from "./harness.mjs";
import { realProgramKit, useRealProgram } from "./real-program-kit.mjs";

const run = useRealProgram({ demo: true });
const { roleOf } = run;
const { list, row, basket, summary, dialog } = realProgramKit(run);

async function scanSystemDrive() {
  await run.page.getByRole("button", { name: /^(Scan|Rescan) System \(C:\)$/ }).click();
  await run.page.waitForURL(/\/scan\/demo-scan-\d+$/);
  await row("Users").waitFor();
  await run.page.getByText("Still scanning", { exact: false }).waitFor({ state: "detached" });
}

const rowNames = async (names) =>
  (await list().getByRole("treeitem").allTextContents()).map((text) => names.find((name) => text.startsWith(name)));

describe("Demo Mode", () => {
  it("lists the three sample drives", async () => {
    const drives = roleOf("list", "Drives");
    for (const name of ["System (C:)", "Workspace (D:)", "Field drive (E:)"]) {
      await drives.getByText(name, { exact: true }).waitFor();
    }
    await run.page.screenshot({ path: join(artifacts, "demo-overview.png") });
  });

  it("scans the system drive and lists its largest folders first", async () => {
    await scanSystemDrive();
    const top = ["Users", "Program Files (x86)", "Unknown Space", "Windows", "Epic Games"];
    assert.deepEqual((await rowNames(top)).slice(0, top.length), top);
    assert.ok((await row("Program Files (x86)").textContent()).includes("200.0 GB"));
    await run.page.screenshot({ path: join(artifacts, "demo-workspace.png") });
  });

  it("deletes the preset basket in simulation and shows the smaller sizes", async () => {
    await scanSystemDrive();
    assert.ok((await row("Users").textContent()).includes("208.4 GB"));
    await summary().getByText(/^4 items · /).waitFor();
    await basket().getByRole("button", { name: "Review" }).click();
    await dialog().getByText("4 items selected").waitFor();
    await roleOf("button", "Move to Recycle Bin").click();
    await roleOf("button", "Confirm Recycle Bin deletion").click();
    await dialog().getByText("Recovered Space", { exact: true }).waitFor();
    await run.page.screenshot({ path: join(artifacts, "demo-deletion-report.png") });
    await roleOf("button", "Done").click();
    await dialog().waitFor({ state: "detached" });
    // 28 GB of the basket were under Users; the game's 200 GB package was all of its folder,
    // which now sits among the Smaller Items.
    await row("Users").filter({ hasText: "180.4 GB" }).waitFor();
    await row("Program Files (x86)").waitFor({ state: "detached" });
    await summary().getByText("Drag items here to review and delete them together.").waitFor();
  });
});
