// Speed of the Disk Map's drill transitions in headless Chromium, reported and kept as an
// artifact, never asserted: the map's own frame-statistics line, read after drills in and
// out of a folder whose five rings are full. TALLOWBEE_PAGE_BENCH=1 runs it.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { it } from "node:test";
import { artifacts, benchSkip as skip, startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget, { eachPage: false, skip });

// Keeps every text the statistics line shows.
const recordStats = () => {
  localStorage.setItem("tallowbee.mapStats", "1");
  globalThis.__mapStats = [];
  new MutationObserver(() => {
    const line = document.querySelector('[data-testid="map-frame-stats"]');
    const text = line?.textContent ?? "";
    if (text !== "" && globalThis.__mapStats.at(-1) !== text) globalThis.__mapStats.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? Number.NaN : sorted[Math.floor(sorted.length / 2)];
};
const round = (value) => Math.round(value * 10) / 10;

it("measures drill transitions on a map with five full rings", { skip }, async () => {
  const page = await run.browser.context.newPage();
  page.setDefaultTimeout(30_000);
  await page.setViewportSize({ width: 1180, height: 760 });
  await run.target.preparePage(page);
  await page.addInitScript(recordStats);
  await page.goto(`${run.target.baseUrl}/`);
  await page.getByRole("list", { name: "Drives" }).waitFor();
  const scanId = await page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.createScan({ folderPath: "C:\\Work", durationMs: 0, mapBench: true }));
  await page.goto(`${run.target.baseUrl}/scan/${scanId}`);
  const map = page.getByRole("img", { name: /^Disk Map of / });
  await map.waitFor();

  // The rings fill by background fetches; wait until they have been quiet for a while.
  const fetches = () => page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.invocations("get_folder_children").length);
  const fillStarted = Date.now();
  let count = -1;
  for (let quiet = 0; quiet < 2 && Date.now() - fillStarted < 90_000; ) {
    await page.waitForTimeout(500);
    const now = await fetches();
    quiet = now === count ? quiet + 1 : 0;
    count = now;
  }
  const fillMs = Date.now() - fillStarted;

  // Library holds nearly everything, so ring 1 at a third of the turn is Library.
  const box = await map.boundingBox();
  const radius = box.width / 2;
  const hole = Math.max(24, Math.round(radius * 0.2));
  const ring1 = hole + 0.5 * ((radius - hole - 1) / 5);
  const library = { x: box.x + radius + ring1 * Math.sin(2 * Math.PI / 3), y: box.y + radius - ring1 * Math.cos(2 * Math.PI / 3) };
  const centre = { x: box.x + radius, y: box.y + radius };
  await page.evaluate(() => (globalThis.__mapStats = []));
  for (let i = 0; i < 3; i += 1) {
    await page.mouse.click(library.x, library.y);
    await page.getByRole("img", { name: "Disk Map of Library" }).waitFor();
    await page.waitForTimeout(700);
    await page.mouse.click(centre.x, centre.y);
    await page.getByRole("img", { name: "Disk Map of Work" }).waitFor();
    await page.waitForTimeout(700);
  }
  const texts = await page.evaluate(() => globalThis.__mapStats);
  const samples = texts
    .map((text) => /^draw ([\d.]+) ms avg, ([\d.]+) ms worst · frame ([\d.]+) ms avg, ([\d.]+) ms worst, (\d+) over budget$/.exec(text))
    .filter((match) => match !== null)
    .map((match) => match.slice(1).map(Number));
  const frameAvg = median(samples.map((s) => s[2]));
  const figures = {
    fetchesToFill: count,
    fillMs,
    transitionSamples: samples.length,
    medianDrawAvgMs: round(median(samples.map((s) => s[0]))),
    worstDrawMs: round(Math.max(...samples.map((s) => s[1]))),
    medianFrameAvgMs: round(frameAvg),
    framesPerSecond: round(1000 / frameAvg),
    worstFrameMs: round(Math.max(...samples.map((s) => s[3]))),
    framesOverBudget: samples.reduce((sum, s) => sum + s[4], 0),
    lines: texts,
  };
  await writeFile(join(artifacts, "disk-map-bench.json"), `${JSON.stringify(figures, null, 2)}\n`);
  const { lines, ...shown } = figures;
  console.log(`[bench] Disk Map drills: ${JSON.stringify(shown)}`);
  await page.close();
});
