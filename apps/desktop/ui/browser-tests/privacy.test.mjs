// The privacy choices in a real browser: the first-run dialog, and that no telemetry request
// leaves the page without consent or while the services' build settings are empty.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget);
const { roleOf } = run;

let requests;

beforeEach(() => {
  requests = [];
  run.page.on("request", (request) => requests.push(request.url()));
});

const adapterScripts = () => requests.filter((url) => /(posthog|sentry)-adapter/.test(url));
const outsideRequests = () => requests.filter((url) => !url.startsWith(run.target.baseUrl));

async function firstRun() {
  await run.page.goto(`${run.target.baseUrl}/`);
  await run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.forgetConsent());
  await run.page.reload();
  return roleOf("dialog", "Privacy choices");
}

describe("the privacy choices", () => {
  it("ask on the first run, load no adapter and send nothing, before and after Reject all", async () => {
    const dialog = await firstRun();
    await dialog.waitFor();
    await roleOf("button", "Accept all").waitFor();
    assert.equal(await roleOf("button", "Cancel").count(), 0);
    await run.page.keyboard.press("Escape");
    await dialog.waitFor();

    await roleOf("button", "Reject all").click();
    await dialog.waitFor({ state: "detached" });
    await roleOf("list", "Drives").waitFor();
    assert.deepEqual(adapterScripts(), []);
    assert.deepEqual(outsideRequests(), []);
  });

  it("send nothing after Accept all while the services' settings are empty", async () => {
    const dialog = await firstRun();
    await roleOf("button", "Accept all").click();
    await dialog.waitFor({ state: "detached" });
    // The adapters load with consent; without a key or an address they create no client.
    await run.page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /sentry-adapter/.test(e.name)));
    await run.page.waitForTimeout(500);
    assert.deepEqual(outsideRequests(), []);
    assert.equal(await run.page.evaluate(() => globalThis.__tallowbeeTelemetryRequests), undefined);

    await roleOf("button", "More options").click();
    await roleOf("menuitem", "Privacy choices").click();
    await dialog.waitFor();
    assert.equal(await roleOf("checkbox", "Product Analytics").isChecked(), true);
    await roleOf("button", "Cancel").click();
    await dialog.waitFor({ state: "detached" });
    await run.page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "More options");
  });
});
