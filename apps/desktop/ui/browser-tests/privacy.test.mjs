// The privacy choices in a real browser: the first-run dialog, the home window sized to show it
// whole, and that no telemetry request leaves the page without consent or while the services'
// build settings are empty.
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

async function firstRun({ drives } = {}) {
  await run.page.goto(`${run.target.baseUrl}/`);
  if (drives !== undefined) await run.page.evaluate((ids) => globalThis.__TALLOWBEE_FAKE_SHELL__.keepDrives(ids), drives);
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

  it("grow the compact home window until the dialog shows whole, and give the height back", async () => {
    // The home window of one drive, as a first start opens it.
    await run.page.setViewportSize({ width: 720, height: 265 });
    const dialog = await firstRun({ drives: ["c"] });
    await dialog.waitFor();
    await roleOf("list", "Drives").waitFor();
    const lastHeight = () =>
      run.page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests().at(-1)?.homeHeight ?? null);
    /** Sizes the viewport as the window would be after the last request; answers what is clipped. */
    async function clippedAtRequestedHeight() {
      // A request follows every change of the page at once, before the page paints it.
      const height = await lastHeight();
      assert.ok(height !== null, "a home height was requested");
      assert.ok(height <= 760, `a request of ${height}, above the home window's largest height`);
      await run.page.setViewportSize({ width: 720, height });
      await run.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      return dialog.evaluate((card) => {
        const clipped = [];
        for (const element of [card.parentElement, card, ...card.querySelectorAll("*")]) {
          if (getComputedStyle(element).overflowY === "visible") continue;
          if (element.scrollHeight > element.clientHeight) clipped.push(element.id || element.className);
        }
        const link = [...card.querySelectorAll("button")].find((b) => b.textContent === "Full privacy notice");
        const box = link.getBoundingClientRect();
        if (box.top < 0 || box.bottom > innerHeight) clipped.push("Full privacy notice");
        return clipped;
      });
    }

    assert.deepEqual(await clippedAtRequestedHeight(), [], "the first-run form");
    await roleOf("button", "Customize").click();
    await roleOf("checkbox", "Diagnostics").waitFor();
    assert.deepEqual(await clippedAtRequestedHeight(), [], "the customising form");

    await roleOf("button", "Save choices").click();
    await dialog.waitFor({ state: "detached" });
    const content = await run.page.evaluate(() => {
      const main = document.querySelector("main");
      const home = main.querySelector('[data-window-content="home"]');
      return Math.ceil(main.getBoundingClientRect().top + home.scrollHeight) + 1;
    });
    await run.page.waitForFunction((height) => globalThis.__TALLOWBEE_FAKE_SHELL__.layoutRequests().at(-1)?.homeHeight === height, content);
  });
});
