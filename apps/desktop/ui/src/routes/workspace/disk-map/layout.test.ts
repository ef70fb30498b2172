import { describe, expect, it } from "vitest";
import { branchHue, segmentColor, type SegmentStyle } from "./colors";
import { fixtureTree, type FixtureNode } from "./fixture-tree";
import {
  buildDiskMapLayout,
  entryStyleKey,
  hitTestLayout,
  isArcVisible,
  mapGeometry,
  projectToFocus,
  segmentSwatch,
  type MapTreeSource,
} from "./layout";

const tau = 2 * Math.PI;

// root 100: X 20, A 50 [a1 25, aa 25 [aaa 25]], Y 20, Smaller Items 10.
const sample: FixtureNode = {
  name: "root",
  type: "drive",
  children: [
    { name: "X", size: 20 },
    { name: "A", children: [{ name: "a1", size: 25 }, { name: "aa", children: [{ name: "aaa", size: 25 }] }] },
    { name: "Y", size: 20 },
    { group: 10, count: 7 },
  ],
};

const turns = (values: Float64Array) => Array.from(values, (v) => Math.round((v / tau) * 1000) / 1000);

describe("buildDiskMapLayout", () => {
  it("lays entries out in pre-order with shares of the parent and groups by style", () => {
    const layout = buildDiskMapLayout(fixtureTree(sample));
    expect([...layout.entries].map((e) => e.key)).toEqual(["0", "1", "2", "3", "4", "5", "6", "smaller:0"]);
    expect(turns(layout.x0)).toEqual([0, 0, 0.2, 0.2, 0.45, 0.45, 0.7, 0.9]);
    expect(turns(layout.x1)).toEqual([1, 0.2, 0.7, 0.45, 0.7, 0.7, 0.9, 1]);
    expect([...layout.entries].map((e) => [e.branch, e.sibling])).toEqual([
      [-1, 0], [0, 0], [1, 1], [1, 0], [1, 1], [1, 0], [2, 2], [3, 3],
    ]);
    expect([...layout.entries].map((_, i) => entryStyleKey(layout, i))).toEqual([
      "branch:30:0:0", "file:1", "branch:260:1:1", "file:2", "branch:260:2:1", "file:3", "file:1", "smaller",
    ]);
    // Y shares X's slot, so it is drawn right after X.
    expect(Array.from(layout.drawOrder)).toEqual([0, 1, 6, 2, 3, 4, 5, 7]);
    expect(layout.rings.map((ring) => Array.from(ring))).toEqual([[0], [1, 2, 6, 7], [3, 4], [5]]);
    expect(layout.maxDepth).toBe(3);
    expect(layout.entries.at(7)!).toMatchObject({ kind: "smallerItems", name: "Smaller Items", parentId: 0, itemCount: 7, container: false, loaded: true });
  });

  it("keeps a layout whole while later ones are built, and makes each entry once", () => {
    const first = buildDiskMapLayout(fixtureTree(sample));
    const before = { x0: turns(first.x0), keys: [...first.entries].map((e) => e.key), order: Array.from(first.drawOrder) };
    // A larger build outgrows the room the last one left it; one built again fits at once; a
    // smaller one after them gives up the room it does not use.
    const wide = fixtureTree({ children: Array.from({ length: 3000 }, (_, i) => ({ size: 1, type: i % 2 === 0 ? "folder" : "file" })) });
    const columns = (layout: ReturnType<typeof buildDiskMapLayout>) => ({
      x0: turns(layout.x0),
      x1: turns(layout.x1),
      depth: Array.from(layout.depth),
      rings: layout.rings.map((ring) => Array.from(ring)),
      order: Array.from(layout.drawOrder),
      keys: [...layout.entries].map((e) => [e.key, e.depth, e.sibling, e.container]),
      found: ["0", "1", "2999", "3000"].map((key) => layout.indexByKey.get(key)),
    });
    const grown = columns(buildDiskMapLayout(wide));
    expect(grown.x1[3000]).toBe(1);
    expect(grown.found).toEqual([0, 1, 2999, 3000]);
    expect(columns(buildDiskMapLayout(wide))).toEqual(grown);
    const small = buildDiskMapLayout(fixtureTree({ size: 5 }));
    expect([turns(small.x0), turns(small.x1), small.indexByKey.get("0")]).toEqual([[0], [1], 0]);
    expect({ x0: turns(first.x0), keys: [...first.entries].map((e) => e.key), order: Array.from(first.drawOrder) }).toEqual(before);
    expect(first.entries.at(3)).toBe(first.entries.at(3));
    expect([first.entries.at(-1), first.entries.at(8), first.entries.at(1.5)]).toEqual([undefined, undefined, undefined]);
  });

  it.each<[string, FixtureNode, number[], number[]]>([
    ["children below the folder's size leave the end empty", { size: 100, children: [{ size: 30 }, { size: 20 }] }, [0, 0, 0.3], [1, 0.3, 0.5]],
    ["children above the folder's size share the whole", { size: 10, children: [{ size: 30 }, { size: 20 }] }, [0, 0, 0.6], [1, 0.6, 1]],
    ["a folder of size 0 gives its children no width", { size: 0, children: [{ size: 0 }, { size: 0 }] }, [0, 0, 0], [1, 0, 0]],
    ["a folder whose children are not loaded has no ring", { children: [{ size: 5, unloaded: true }] }, [0, 0], [1, 1]],
    ["a restricted child of 0 bytes gets a minimal share from its siblings", { size: 100, children: [{ size: 100 }, { type: "restricted", size: 0 }] }, [0, 0, 0.99], [1, 0.99, 1]],
    ["a restricted child keeps its share in a folder of size 0", { size: 0, children: [{ size: 0 }, { type: "restricted", size: 0 }] }, [0, 0, 0], [1, 0, 0.01]],
    ["a restricted child past the least share keeps its size", { size: 100, children: [{ size: 50 }, { type: "restricted", size: 50 }] }, [0, 0, 0.5], [1, 0.5, 1]],
    ["restricted children alone split the arc", { size: 0, children: Array.from({ length: 200 }, () => ({ type: "restricted", size: 0 })) }, [0, ...Array.from({ length: 200 }, (_, i) => Math.round(i * 5) / 1000)], [1, ...Array.from({ length: 200 }, (_, i) => Math.round((i + 1) * 5) / 1000)]],
  ])("%s", (_, shape, x0, x1) => {
    const layout = buildDiskMapLayout(fixtureTree(shape));
    expect(turns(layout.x0)).toEqual(x0);
    expect(turns(layout.x1)).toEqual(x1);
  });

  it("draws and hits a restricted child of 0 bytes on the innermost ring", () => {
    const layout = buildDiskMapLayout(fixtureTree({ size: 1000, children: [{ size: 1000 }, { type: "restricted", size: 0 }] }));
    const geometry = mapGeometry(200);
    const target = projectToFocus(layout, 0);
    expect(isArcVisible(geometry, target[8], target[9], target[10], target[11])).toBe(true);
  });

  it("leaves out a child the tree does not hold, and its angle", () => {
    const tree = fixtureTree({ size: 100, children: [{ size: 40 }, { size: 60 }] });
    const holey: MapTreeSource = {
      rootId: 0,
      item: (id) => (id === 1 ? undefined : tree.item(id)),
      segments: tree.segments,
      node: (id) => (id === 1 ? undefined : tree.node(id)),
    };
    const layout = buildDiskMapLayout(holey);
    expect([...layout.entries].map((e) => e.key)).toEqual(["0", "2"]);
    expect(turns(layout.x0)).toEqual([0, 0]);
    expect(turns(layout.x1)).toEqual([1, 0.6]);
  });

  it("marks unloaded folders and gives depths above 8 the colour of depth 8", () => {
    let deep: FixtureNode = { name: "leaf", unloaded: true, size: 1 };
    for (let i = 9; i >= 1; i -= 1) deep = { name: `d${i}`, children: [deep] };
    const layout = buildDiskMapLayout(fixtureTree({ name: "root", children: [deep] }));
    const at = (name: string) => [...layout.entries].findIndex((e) => e.name === name);
    expect(layout.entries.at(at("leaf"))!.loaded).toBe(false);
    expect(layout.entries.at(at("d1"))!.loaded).toBe(true);
    expect(entryStyleKey(layout, at("d8"))).toBe("branch:30:8:0");
    expect(layout.entries.at(at("d9"))!.paletteIndex).toBe(layout.entries.at(at("d8"))!.paletteIndex);
    expect(layout.entries.at(at("leaf"))!.paletteIndex).toBe(layout.entries.at(at("d8"))!.paletteIndex);
  });

  it("starts from another root when asked", () => {
    const tree = fixtureTree(sample);
    const layout = buildDiskMapLayout(tree, tree.id("A"));
    expect([...layout.entries].map((e) => [e.name, e.depth, e.branch])).toEqual([
      ["A", 0, -1], ["a1", 1, 0], ["aa", 1, 1], ["aaa", 2, 1],
    ]);
  });
});

describe("colours", () => {
  it.each([
    [-1, 30], [0, 30], [2, 80], [15, 37], [16, 267], [51, 191],
  ])("branch %i has hue %i", (branch, hue) => {
    expect(branchHue(branch)).toBe(hue);
  });

  it("never gives a branch a hue strictly between 120 and 190", () => {
    for (let branch = 0; branch < 2000; branch += 1) {
      const hue = branchHue(branch);
      expect(hue <= 120 || hue >= 190, `branch ${branch}: ${hue}`).toBe(true);
    }
  });

  it.each<[SegmentStyle, string | null, string]>([
    [{ kind: "branch", hue: 30, depth: 0, variant: 0 }, "oklch(64.0% 0.150 30)", "oklch(76.0% 0.170 30)"],
    [{ kind: "branch", hue: 0, depth: 8, variant: 2 }, "oklch(68.0% 0.060 351)", "oklch(80.0% 0.080 351)"],
    [{ kind: "branch", hue: 355, depth: 1, variant: 1 }, "oklch(59.0% 0.138 4)", "oklch(71.0% 0.158 4)"],
    [{ kind: "file", depth: 3 }, "oklch(45.5% 0.000 0)", "oklch(61.5% 0.000 0)"],
    [{ kind: "restricted" }, "oklch(73.0% 0.150 296)", "oklch(83.0% 0.130 296)"],
    [{ kind: "unknown" }, null, "oklch(60.0% 0.000 0)"],
    [{ kind: "smaller" }, "rgba(200, 200, 200, 0.28)", "rgba(200, 200, 200, 0.43)"],
  ])("%o", (style, normal, highlighted) => {
    expect(segmentColor(style, false)).toBe(normal);
    expect(segmentColor(style, true)).toBe(highlighted);
  });

  it("gives list swatches, but none for the hatch or an unknown key", () => {
    const layout = buildDiskMapLayout(
      fixtureTree({ children: [{ name: "u", type: "unknownSpace", size: 5 }, { name: "r", type: "restricted", size: 5 }] }),
    );
    expect(segmentSwatch(layout, "2")).toBe("oklch(73.0% 0.150 296)");
    expect(segmentSwatch(layout, "1")).toBeNull();
    expect(segmentSwatch(layout, "77")).toBeNull();
  });
});

describe("geometry and visibility", () => {
  it.each([
    [640, { radius: 320, hole: 64, ringWidth: 51, rings: 5 }],
    [100, { radius: 50, hole: 24, ringWidth: 5, rings: 5 }],
    [2, { radius: 1, hole: 24, ringWidth: 1, rings: 5 }],
  ])("mapGeometry(%i)", (size, geometry) => {
    expect(mapGeometry(size)).toEqual(geometry);
  });

  const g = mapGeometry(640);
  // Ring 1's outer edge lies at 115 px.
  it.each([
    ["ring 1", 0, 1, 1, 2, true],
    ["the hole", 0, tau, 0, 1.001, false],
    ["the last ring", 0, 1, 5.998, 6.998, true],
    ["beyond the last ring", 0, 1, 5.999, 6.999, false],
    ["no width", 1, 1, 1, 2, false],
    ["0.6 px of outer arc", 0, 0.6 / 115, 1, 2, false],
    ["0.61 px of outer arc", 0, 0.61 / 115, 1, 2, true],
  ])("%s", (_, start, end, y0, y1, visible) => {
    expect(isArcVisible(g, start, end, y0, y1)).toBe(visible);
  });
});

describe("projectToFocus", () => {
  it("spreads the focus over the circle, collapses what lies outside and lifts ancestors inward", () => {
    const layout = buildDiskMapLayout(fixtureTree(sample));
    const p = projectToFocus(layout, 2);
    const of = (i: number) => [p[i * 4] / tau, p[i * 4 + 1] / tau, p[i * 4 + 2], p[i * 4 + 3]].map((v) => Math.round(v * 1000) / 1000);
    expect(of(2)).toEqual([0, 1, 0, 1]);
    expect(of(3)).toEqual([0, 0.5, 1, 2]);
    expect(of(5)).toEqual([0.5, 1, 2, 3]);
    expect(of(0)).toEqual([0, 1, -1, 0]);
    expect(of(1)).toEqual([0, 0, 0, 1]);
    expect(of(6)).toEqual([1, 1, 0, 1]);
  });
});

describe("hitTestLayout", () => {
  const layout = buildDiskMapLayout(fixtureTree(sample));
  const g = mapGeometry(640);
  // A point at a ring's middle and a fraction of the turn, clockwise from 12 o'clock.
  const at = (ring: number, turn: number) => {
    const d = g.hole + (ring - 0.5) * g.ringWidth;
    return [320 + d * Math.sin(turn * tau), 320 - d * Math.cos(turn * tau)] as const;
  };
  it.each<[string, number, number, number, ReturnType<typeof hitTestLayout>]>([
    ["the centre", 0, 0, 0, { kind: "center" }],
    ["X in ring 1", 0, 1, 0.1, { kind: "entry", index: 1 }],
    ["the group in ring 1", 0, 1, 0.95, { kind: "entry", index: 7 }],
    ["a1 in ring 2", 0, 2, 0.3, { kind: "entry", index: 3 }],
    ["aaa in ring 3", 0, 3, 0.5, { kind: "entry", index: 5 }],
    ["nothing below a file", 0, 2, 0.1, null],
    ["nothing outside the rings", 0, 6, 0.1, null],
    ["a1 with A focused", 2, 1, 0.25, { kind: "entry", index: 3 }],
    ["aaa with A focused", 2, 2, 0.75, { kind: "entry", index: 5 }],
  ])("%s", (_, focus, ring, turn, hit) => {
    const [x, y] = ring === 0 ? [320, 320] : at(ring, turn);
    expect(hitTestLayout(layout, focus, g, x, y)).toEqual(hit);
  });

  it("finds nothing in a folder of size 0", () => {
    const empty = buildDiskMapLayout(fixtureTree({ size: 0, children: [{ size: 0 }, { size: 0 }] }));
    const [x, y] = at(1, 0.3);
    expect(hitTestLayout(empty, 0, g, x, y)).toBeNull();
  });
});
