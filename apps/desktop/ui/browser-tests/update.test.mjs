// The update interface in a real browser, following the fake shell's scripted status stream:
// an update found at launch, the download with its progress, the install blockers, the
// honest install failure, an installer that does not verify, and the store build.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const MiB = 1024 * 1024;
const run = useBrowserTarget(startFakeShellTarget);
const { roleOf } = run;

const dialog = () => run.page.getByRole("alertdialog");
const advanceDownload = () => run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.advanceDownload());

/** Loads the page with an update script for the fake shell and optional page globals. */
async function open(script, globals = {}) {
  await run.page.addInitScript(
    ([update, extra]) => {
      globalThis.__TALLOWBEE_FAKE_UPDATE__ = update;
      Object.assign(globalThis, extra);
    },
    [script, globals],
  );
  await run.page.goto(`${run.target.baseUrl}/`);
  await run.page.locator("header").getByText("Tallowbee", { exact: true }).waitFor();
}

const offeredAtLaunch = { status: { status: "available", version: "1.2.0" } };

describe("the update interface", () => {
  it("offers an update found at launch without a click", async () => {
    await open(offeredAtLaunch);
    await run.page.getByRole("button", { name: "Update to 1.2.0 available" }).waitFor();
    await roleOf("button", "More options. Update available").click();
    await roleOf("menuitem", "Update to 1.2.0").waitFor();
    assert.equal(await roleOf("menuitem", "Check for updates").count(), 0);
  });

  it("downloads with progress, polls the blockers while ready and fails the install honestly", async () => {
    await open({
      ...offeredAtLaunch,
      download: {
        total: 50 * MiB,
        chunks: 2,
        end: { status: "ready", version: "1.2.0", installer: "msi" },
      },
      blocker: "Finish or cancel the running Scan first.",
    });
    await run.page.getByRole("button", { name: "Update to 1.2.0 available" }).click();
    await dialog().getByText("Update to Tallowbee 1.2.0").waitFor();
    await dialog().getByRole("button", { name: "Download" }).click();
    await dialog().getByText("Downloading 0.0 MB").waitFor();
    assert.equal(await dialog().getByRole("button", { name: "Download" }).isDisabled(), true);
    await advanceDownload();
    await dialog().getByText("Downloading 25.0 of 50.0 MB").waitFor();
    const bar = dialog().getByRole("progressbar", { name: "Downloading the update" });
    assert.equal(await bar.getAttribute("aria-valuemax"), String(50 * MiB));
    await advanceDownload();
    await advanceDownload();

    await dialog().getByText("Windows will ask for permission to install.").waitFor();
    const restart = dialog().getByRole("button", { name: "Restart now" });
    await dialog().getByRole("status").getByText("Finish or cancel the running Scan first.").waitFor();
    assert.equal(await restart.isDisabled(), true);
    await run.page.screenshot({ path: join(artifacts, "update-ready-blocked.png") });

    await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.setInstallBlocker(null));
    // Only a later poll can see the blocker gone.
    await run.page.waitForFunction(() => !document.querySelector('[role="alertdialog"] [role="status"]'));
    assert.equal(await restart.isDisabled(), false);
    await restart.click();
    await dialog().getByText("The update could not be installed.").waitFor();
    await dialog().getByRole("button", { name: "Download from the website" }).click();
    await dialog().getByRole("button", { name: "Not now" }).click();
    await dialog().waitFor({ state: "detached" });
    const called = await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.invocations().map((call) => call.command));
    assert.ok(called.includes("open_download_page"));
    assert.ok(called.includes("install_update"));
  });

  it("shows an installer that does not verify, with an unknown size, and keeps offering it", async () => {
    await open({
      ...offeredAtLaunch,
      download: {
        total: null,
        chunks: 2,
        end: { status: "failed", stage: "download", reason: "signatureInvalid", message: "The installer's signature does not verify" },
      },
    });
    await run.page.getByRole("button", { name: "Update to 1.2.0 available" }).click();
    await dialog().getByRole("button", { name: "Download" }).click();
    await dialog().getByText("Downloading 0.0 MB").waitFor();
    const bar = dialog().getByRole("progressbar", { name: "Downloading the update" });
    assert.equal(await bar.getAttribute("aria-valuenow"), null);
    await advanceDownload();
    await dialog().getByText("Downloading 1.5 MB").waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), null);
    await advanceDownload();
    await advanceDownload();
    await dialog().getByText("The update could not be verified.").waitFor();
    await dialog().getByRole("button", { name: "Download from the website" }).waitFor();
    await dialog().getByRole("button", { name: "Not now" }).click();
    await run.page.getByRole("button", { name: "Update to 1.2.0 available" }).waitFor();
  });

  it("leaves Check for updates after a launch check that failed", async () => {
    await open({ status: { status: "failed", stage: "check", reason: "endpointUnreachable", message: "offline" } });
    await roleOf("button", "More options").click();
    await roleOf("menuitem", "Check for updates").waitFor();
    assert.equal(await run.page.getByRole("button", { name: "Update to 1.2.0 available" }).count(), 0);
  });

  it("calls no update command in a store build", async () => {
    await open(offeredAtLaunch, { __TALLOWBEE_STORE__: true });
    await roleOf("button", "More options").click();
    await roleOf("menuitem", "Privacy choices").waitFor();
    const called = await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.invocations().map((call) => call.command));
    assert.deepEqual(
      called.filter((command) => command.includes("update")),
      [],
    );
  });
});
