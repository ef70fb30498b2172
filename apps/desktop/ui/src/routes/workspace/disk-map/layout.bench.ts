// @vitest-environment node
// Speed of the layout and the hit test on the loaded five rings of the generated
// million-file tree. Run with `npm run bench`; the figures are reported, never asserted.
import { bench, describe } from "vitest";
import { fetchGeometry, selectMapFetchCandidates } from "./fill";
import { generatedTree } from "./generated-tree";
import { buildDiskMapLayout, hitTestLayout, mapGeometry } from "./layout";

const tree = generatedTree();
const layout = buildDiskMapLayout(tree);
const geometry = mapGeometry(640);
// A fixed spread of points over the whole square, so every run tests the same ones.
const points = Array.from({ length: 1000 }, (_, i) => [((i * 7919) % 640) + 0.5, ((i * 104729) % 640) + 0.5]);
console.log(`[bench] ${layout.entries.length} layout entries, ${layout.palette.length} styles, ${layout.maxDepth} deep`);

// Long enough for the figures to be the optimised code's, not the first calls'.
const steady = { time: 3000, warmupTime: 1000, warmupIterations: 20 };

describe("the Disk Map on the generated million-file tree", () => {
  bench(
    "buildDiskMapLayout, five rings loaded",
    () => {
      buildDiskMapLayout(tree);
    },
    steady,
  );
  bench("hitTestLayout, 1000 points", () => {
    for (const [x, y] of points) hitTestLayout(layout, 0, geometry, x, y);
  });
  bench("selectMapFetchCandidates from the root", () => {
    selectMapFetchCandidates(layout, 0, fetchGeometry, new Set(), new Set());
  });
});
