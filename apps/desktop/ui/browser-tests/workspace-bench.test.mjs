// Speed of the children list on a folder of 100,000 files, reported and kept as an artifact,
// never asserted: how soon rows paint after a page arrives, the frame times of a scripted
// scroll through the expanded Smaller Items, and how long typing in the search box waits.
// TALLOWBEE_PAGE_BENCH=1 runs it.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { it } from "node:test";
import { artifacts, benchSkip as skip, startFakeShellTarget, useBrowserTarget } from "./harness.mjs";

const run = useBrowserTarget(startFakeShellTarget, { eachPage: false });

// Notes when each children page is handed to the page, before any of the page's own work, and
// the name of its first entry.
const recordAnswers = () => {
  const bridge = globalThis.__TALLOWBEE_BRIDGE__;
  const invoke = bridge.invoke.bind(bridge);
  globalThis.__answers = [];
  bridge.invoke = async (command, args) => {
    const answer = await invoke(command, args);
    if (command === "get_folder_children") {
      const first = answer.items[0];
      const name = first === undefined ? "" : first.kind === "item" ? first.item.name : "Smaller Items";
      globalThis.__answers.push({ at: performance.now(), request: args.request, name });
    }
    return answer;
  };
};

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const round = (value) => Math.round(value * 10) / 10;

it("measures the children list on 100,000 children", { skip }, async () => {
  const page = await run.browser.context.newPage();
  page.setDefaultTimeout(20_000);
  await page.setViewportSize({ width: 1180, height: 760 });
  await run.target.preparePage(page);
  await page.addInitScript(recordAnswers);
  await page.goto(`${run.target.baseUrl}/`);
  await page.getByRole("list", { name: "Drives" }).waitFor();
  const scanId = await page.evaluate(() => globalThis.__TALLOWBEE_FAKE_SHELL__.createScan({ folderPath: "C:\\Work", durationMs: 0 }));
  await page.goto(`${run.target.baseUrl}/scan/${scanId}`);
  const many = page.getByRole("treeitem").filter({ has: page.getByText("Many", { exact: true }) });
  await many.click();
  await page.getByRole("tree", { name: "Items in Many" }).waitFor();
  await page.waitForTimeout(400);

  // The frame that first shows rows of a page, counted from the page's arrival: a row the
  // selector finds is there and, when `firstName` holds, shows the page's first entry, so that
  // rows of the page before, kept while the new one loads, do not count.
  const paintAfterAnswer = (matches, rowSelector, firstName) =>
    page.evaluate(
      ([predicate, selector, named]) =>
        new Promise((resolve) => {
          const test = new Function("request", `return (${predicate})(request);`);
          const frame = () => {
            const answer = globalThis.__answers.findLast((entry) => test(entry.request));
            const row = document.querySelector(selector);
            if (answer !== undefined && row !== null && (!named || row.textContent.startsWith(answer.name))) {
              resolve(performance.now() - answer.at);
            } else {
              requestAnimationFrame(frame);
            }
          };
          requestAnimationFrame(frame);
        }),
      [matches.toString(), rowSelector, firstName],
    );

  await page.getByRole("button", { name: "Sort: Size" }).click();
  const sorted = paintAfterAnswer((request) => request.sort === "name" && !request.expandSmallerItems, '[role=treeitem][data-index="0"]', true);
  await page.getByRole("menuitemradio", { name: "Name", exact: true }).click();
  const sortPaintMs = await sorted;

  await page.getByRole("button", { name: "Sort: Name" }).click();
  await page.getByRole("menuitemradio", { name: "Size", exact: true }).click();
  await page.waitForTimeout(400);
  // Members are rows of level 2, which no page before the expansion shows.
  const expanded = paintAfterAnswer((request) => request.expandSmallerItems && request.page === 0, '[role=treeitem][aria-level="2"]', false);
  await page.getByRole("button", { name: "Expand Smaller Items" }).click();
  const expandPaintMs = await expanded;

  // A scripted scroll through the members, 300 px a frame for three seconds.
  const deltas = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const list = document.querySelector("[role=tree]");
        const gaps = [];
        let last = performance.now();
        const end = last + 3_000;
        const frame = (now) => {
          gaps.push(now - last);
          last = now;
          list.scrollTop += 300;
          if (now < end) requestAnimationFrame(frame);
          else resolve(gaps.slice(1));
        };
        requestAnimationFrame(frame);
      }),
  );
  const pagesLoaded = await page.evaluate(() => new Set(globalThis.__answers.filter((a) => a.request.expandSmallerItems).map((a) => a.request.page)).size);

  // Typing: how long each key waits before its handler runs, and the longest frame meanwhile.
  const box = page.getByRole("searchbox", { name: "Search within results" });
  await box.click();
  await page.evaluate(() => {
    globalThis.__keyDelays = [];
    globalThis.__typingGaps = [];
    document.addEventListener("keydown", (event) => globalThis.__keyDelays.push(performance.now() - event.timeStamp), true);
    let last = performance.now();
    const frame = (now) => {
      globalThis.__typingGaps.push(now - last);
      last = now;
      if (!globalThis.__stopFrames) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await page.keyboard.type("file-0001 file-00012", { delay: 40 });
  await page.waitForTimeout(600);
  const typing = await page.evaluate(() => {
    globalThis.__stopFrames = true;
    return { keys: globalThis.__keyDelays, gaps: globalThis.__typingGaps.slice(1) };
  });

  const figures = {
    children: 100_000,
    firstRowsAfterPageMs: { sortChange: round(sortPaintMs), smallerItemsExpanded: round(expandPaintMs) },
    scroll: {
      frames: deltas.length,
      p95FrameDeltaMs: round(percentile(deltas, 95)),
      medianFrameDeltaMs: round(percentile(deltas, 50)),
      worstFrameDeltaMs: round(Math.max(...deltas)),
      memberPagesLoaded: pagesLoaded,
    },
    typing: {
      keys: typing.keys.length,
      worstKeyDelayMs: round(Math.max(...typing.keys)),
      p95FrameDeltaMs: round(percentile(typing.gaps, 95)),
      worstFrameDeltaMs: round(Math.max(...typing.gaps)),
    },
  };
  await writeFile(join(artifacts, "workspace-bench.json"), `${JSON.stringify(figures, null, 2)}\n`);
  console.log(`children list speed: ${JSON.stringify(figures)}`);
  await page.close();
});
