import { afterEach, describe, expect, it, vi } from "vitest";
import { fixtureTree, type FixtureNode } from "../disk-map/fixture-tree";
import { buildTreeRows, parentRowIndex, readMapView, treeDragPayload, writeMapView } from "./rows";

// root 100: A 60 [a1 40, Smaller Items 20], B (unloaded, 30), C (loaded under an old key, 5), f 5.
const shape: FixtureNode = {
  name: "root",
  children: [
    { name: "A", childCount: 2, children: [{ name: "a1", size: 40 }, { group: 20, count: 9 }] },
    { name: "B", unloaded: true, size: 30, childCount: 4 },
    { name: "C", key: "old", children: [{ name: "c1", size: 5 }] },
    { name: "f", size: 5 },
  ],
};
const tree = fixtureTree(shape);
const id = (name: string) => String(tree.id(name));

describe("buildTreeRows", () => {
  it("shows the focus expanded at level 1 and its children below", () => {
    const rows = buildTreeRows(tree, 0, new Set(), "default");
    expect(rows.map((r) => [r.name, r.level, r.posInSet, r.setSize, r.expanded, r.loaded, r.itemCount])).toEqual([
      ["root", 1, 1, 1, true, true, 4],
      ["A", 2, 1, 4, false, true, 2],
      ["B", 2, 2, 4, false, false, 4],
      ["C", 2, 3, 4, false, false, 1],
      ["f", 2, 4, 4, undefined, true, 0],
    ]);
    expect(rows[0]).toMatchObject({ parentBytes: 100, sizeOnDiskBytes: 100 });
    expect(rows[1]).toMatchObject({ parentBytes: 100, hoverTarget: { kind: "item", nodeId: tree.id("A") }, hoverKey: id("A") });
  });

  it.each<[string, string[], string, string[]]>([
    ["an expanded folder lists its children and Smaller Items", ["A"], "default", ["root", "A", "a1", "smaller:1", "B", "C", "f"]],
    ["an expanded folder without children shows none yet", ["B"], "default", ["root", "A", "B", "C", "f"]],
    ["children loaded under another key stay hidden", ["C"], "default", ["root", "A", "B", "C", "f"]],
  ])("%s", (_, open, key, expected) => {
    const rows = buildTreeRows(tree, 0, new Set(open.map(id)), key);
    expect(rows.map((r) => (r.kind === "item" ? r.name : r.key))).toEqual(expected);
  });

  it("gives a group its parent's size and no expansion, and nothing for a focus the tree lacks", () => {
    const rows = buildTreeRows(tree, 0, new Set([id("A")]), "default");
    expect(rows[3]).toMatchObject({
      kind: "smallerItems", nodeId: null, item: null, name: "Smaller Items", level: 3, posInSet: 2, setSize: 2,
      itemCount: 9, parentBytes: 60, expanded: undefined, hoverTarget: { kind: "smallerItems", parentId: tree.id("A") },
    });
    expect(buildTreeRows(tree, 99, new Set(), "default")).toEqual([]);
  });
});

describe("parentRowIndex", () => {
  it("finds the nearest row one level up", () => {
    const rows = buildTreeRows(tree, 0, new Set([id("A")]), "default");
    expect(rows.map((_, i) => parentRowIndex(rows, i))).toEqual([-1, 0, 1, 1, 0, 0, 0]);
  });
});

describe("treeDragPayload", () => {
  it("carries an item's or a group's candidate, label, size and kind, without a swatch", () => {
    const rows = buildTreeRows(tree, 0, new Set([id("A")]), "default");
    expect(rows.map((row) => treeDragPayload("7", row))).toEqual([
      { candidate: { kind: "item", scanId: "7", nodeId: 0 }, label: "root", bytes: 100, isProtected: false, kind: "folder", swatch: null },
      { candidate: { kind: "item", scanId: "7", nodeId: 1 }, label: "A", bytes: 60, isProtected: false, kind: "folder", swatch: null },
      { candidate: { kind: "item", scanId: "7", nodeId: 2 }, label: "a1", bytes: 40, isProtected: false, kind: "file", swatch: null },
      { candidate: { kind: "smallerItems", scanId: "7", parentId: 1 }, label: "Smaller Items", bytes: 20, isProtected: false, kind: "group", swatch: null },
      expect.objectContaining({ label: "B" }),
      expect.objectContaining({ label: "C" }),
      expect.objectContaining({ label: "f", kind: "file" }),
    ]);
  });
});

describe("the stored view", () => {
  afterEach(() => localStorage.clear());
  const forced = (matches: boolean) =>
    vi.spyOn(window, "matchMedia").mockImplementation((query) => ({ matches: matches && query === "(forced-colors: active)" }) as MediaQueryList);

  it.each([
    ["map", false, "map"],
    ["tree", false, "tree"],
    [null, false, "map"],
    [null, true, "tree"],
    ["rings", true, "tree"],
    ["map", true, "map"],
  ] as const)("stored %s, forced colours %s: %s", (stored, isForced, expected) => {
    forced(isForced);
    if (stored !== null) localStorage.setItem("tallowbee.mapView", stored);
    expect(readMapView()).toBe(expected);
  });

  it("survives storage that throws", () => {
    forced(false);
    vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(() => writeMapView("tree")).not.toThrow();
    expect(readMapView()).toBe("map");
  });
});
