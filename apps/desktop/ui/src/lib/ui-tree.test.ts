import { describe, expect, it } from "vitest";
import type { FolderChildrenPage } from "../bindings";
import { groupSegment, itemChild, itemSegment, scanResult, storageItem } from "../test/items";
import { childrenFilterKey, currentTree, defaultChildrenFilterKey, UiTree, workspaceChildrenKey } from "./ui-tree";

const root = storageItem(0, { childCount: 3 });
const listed = storageItem(1, { parentId: 0, childCount: 2 });
const unlisted = storageItem(2, { parentId: 0, childCount: 5 });
const empty = storageItem(3, { parentId: 0, childCount: 0 });
const file = storageItem(4, { parentId: 1, itemType: "file" });

const base = scanResult([
  [root, [itemSegment(1), itemSegment(2), itemSegment(3)]],
  [listed, [itemSegment(4), groupSegment(1, 7)]],
  [unlisted, []],
  [empty, []],
  [file, []],
]);

const filesKey = childrenFilterKey({ filter: "files", minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null });

function page(parentId: number, items: FolderChildrenPage["items"], parentItem?: FolderChildrenPage["parentItem"]): FolderChildrenPage {
  return { parentItem, revision: 2, status: "completed", scanId: "1", parentId, page: 0, pageSize: 1000, totalItems: items.length, items };
}

describe("UiTree.fromScanResult", () => {
  const tree = UiTree.fromScanResult(base);
  it.each([
    ["a folder with listed children", 1, true, defaultChildrenFilterKey],
    ["a folder whose children the result leaves out", 2, false, undefined],
    ["a folder with no children", 3, true, defaultChildrenFilterKey],
    ["a file", 4, true, undefined],
  ])("%s", (_, id, loaded, key) => {
    expect(tree.isLoaded(id)).toBe(loaded);
    expect(tree.node(id)?.childrenQueryKey).toBe(key);
  });

  it("takes a folder whose rows cover fewer children than it holds as not loaded", () => {
    // Restricted children are never folded, so a result's one page may hold only some of them.
    const partial = UiTree.fromScanResult(
      scanResult([
        [storageItem(0, { childCount: 130 }), [groupSegment(0, 10), ...Array.from({ length: 99 }, (_, i) => itemSegment(1 + i))]],
        ...Array.from({ length: 99 }, (_, i): [ReturnType<typeof storageItem>, []] => [storageItem(1 + i, { parentId: 0, itemType: "restricted" }), []]),
      ]),
    );
    expect(partial.isLoaded(0)).toBe(false);
    expect(partial.node(0)?.childrenQueryKey).toBeUndefined();
  });

  it("keys the listed children as the workspace asks", () => {
    const keyed = UiTree.fromScanResult(base, "default:1@0");
    expect(keyed.node(1)?.childrenQueryKey).toBe("default:1@0");
    expect(keyed.node(2)?.childrenQueryKey).toBeUndefined();
  });

  it("keeps the segments in order, groups included", () => {
    expect(tree.segments(1)).toEqual([itemSegment(4), groupSegment(1, 7)]);
    expect(tree.segments(4)).toEqual([]);
  });
});

describe("UiTree.withResult", () => {
  const merged = UiTree.fromScanResult(base).withChildren([page(2, [itemChild(storageItem(9, { parentId: 2, itemType: "file" }))])], filesKey);

  it("starts afresh for another scan", () => {
    const other = merged.withResult({ ...base, scanId: "2" });
    expect(other.scanId).toBe("2");
    expect(other.has(9)).toBe(false);
  });

  // Node 5 was merged under the files filter; the newer result lists its default children.
  const withFiltered = merged.withChildren([page(1, [itemChild(storageItem(5, { parentId: 1, childCount: 1 }))])], filesKey)
    .withChildren([page(5, [itemChild(storageItem(6, { parentId: 5, itemType: "file" }))])], filesKey);

  it.each([
    ["keeps loaded children the newer result leaves out", 2, [itemSegment(9)], filesKey],
    ["takes children the newer result lists, under the result's key", 1, [itemSegment(4)], defaultChildrenFilterKey],
    ["takes no children for a node whose count fell to 0", 3, [], defaultChildrenFilterKey],
    ["never keeps a filter's key for the result's own children", 5, [itemSegment(7)], "listed:2"],
  ])("%s", (_, id, segments, key) => {
    const next = withFiltered.withResult(
      scanResult([
        [storageItem(0, { childCount: 3, name: "renamed" }), [itemSegment(1), itemSegment(2), itemSegment(3)]],
        [storageItem(1, { parentId: 0, childCount: 1 }), [itemSegment(4)]],
        [storageItem(2, { parentId: 0, childCount: 5 }), []],
        [storageItem(3, { parentId: 0, childCount: 0 }), []],
        [storageItem(5, { parentId: 1, childCount: 1 }), [itemSegment(7)]],
        [storageItem(7, { parentId: 5, itemType: "file" }), []],
      ]),
      id === 5 ? "listed:2" : defaultChildrenFilterKey,
    );
    expect(next.segments(id)).toEqual(segments);
    expect(next.node(id)?.childrenQueryKey).toBe(key);
    expect(next.item(0)?.name).toBe("renamed");
    expect(next.has(9)).toBe(true);
  });

  it("gives a new node no key", () => {
    const next = merged.withResult(scanResult([[storageItem(0, { childCount: 1 }), [itemSegment(8)]], [storageItem(8, { parentId: 0 }), []]]));
    expect(next.isLoaded(8)).toBe(true);
    expect(next.node(8)?.childrenQueryKey).toBeUndefined();
  });
});

describe("UiTree.withChildren", () => {
  const tree = UiTree.fromScanResult(base);

  it("changes nothing without pages, and skips a page whose parent it does not hold", () => {
    expect(tree.withChildren([], filesKey)).toBe(tree);
    expect(tree.withChildren([page(77, [itemChild(storageItem(78))])], filesKey).has(78)).toBe(false);
  });

  it("merges a page: segments in order, new and known items, and the parent", () => {
    const deepFolder = storageItem(10, { parentId: 2, childCount: 4 });
    const emptyFolder = storageItem(11, { parentId: 2, childCount: 0 });
    const movedListed = storageItem(1, { parentId: 2, childCount: 2, name: "moved" });
    const newParent = storageItem(2, { parentId: 0, childCount: 5, name: "fresh" });
    const next = tree.withChildren(
      [
        page(
          2,
          [
            itemChild(deepFolder),
            itemChild(emptyFolder),
            itemChild(movedListed),
            { kind: "smallerItems", parentId: 2, itemCount: 2, logicalBytes: 5, sizeOnDiskBytes: 6 },
          ],
          newParent,
        ),
      ],
      filesKey,
    );
    expect(next.segments(2)).toEqual([itemSegment(10), itemSegment(11), itemSegment(1), { kind: "smallerItems", parentId: 2, itemCount: 2, logicalBytes: 5, sizeOnDiskBytes: 6 }]);
    expect(next.node(2)).toMatchObject({ childrenQueryKey: filesKey, item: { name: "fresh" } });
    expect(next.isLoaded(10)).toBe(false);
    expect(next.node(10)?.childrenQueryKey).toBeUndefined();
    expect(next.node(11)).toMatchObject({ children: [], childrenQueryKey: filesKey });
    // A known node takes the new item but keeps its own children and key.
    expect(next.node(1)).toMatchObject({ item: { name: "moved" }, children: tree.segments(1), childrenQueryKey: defaultChildrenFilterKey });
    expect(tree.segments(2)).toBeUndefined();
  });

  it("keeps the parent's item when the page has none", () => {
    expect(tree.withChildren([page(2, [])], filesKey).item(2)).toBe(unlisted);
  });

  it("leaves every earlier tree as it was over a thousand merges", () => {
    // Far more merges than the tree holds nodes, so its changes are folded in again and again.
    const trees = [tree];
    for (let id = 100; id < 1300; id += 1) {
      const parent = id === 100 ? 2 : id - 1;
      trees.push(trees[trees.length - 1].withChildren([page(parent, [itemChild(storageItem(id, { parentId: parent, childCount: 1 }))])], filesKey));
    }
    const last = trees[trees.length - 1];
    expect(last.ancestors(1299)).toHaveLength(1201);
    expect(last.segments(1298)).toEqual([itemSegment(1299)]);
    expect([...last.containersNotMatching(filesKey)].sort((a, b) => a - b)).toEqual([0, 1, 3, 1299]);
    // Tree i holds the nodes up to 99 + i, the newest of them still without its children.
    const changed = trees.filter((earlier, i) => earlier.has(100 + i) || (i > 0 && earlier.isLoaded(99 + i)));
    expect(changed).toEqual([]);
    expect(trees[600].segments(698)).toEqual([itemSegment(699)]);
  });
});

describe("UiTree walks", () => {
  it("lists the ancestors from the root, stopping at a gap or a loop", () => {
    const tree = UiTree.fromScanResult(
      scanResult([
        [storageItem(0, { childCount: 1 }), [itemSegment(1)]],
        [storageItem(1, { parentId: 0, childCount: 1 }), [itemSegment(2)]],
        [storageItem(2, { parentId: 1 }), []],
        [storageItem(5, { parentId: 99 }), []],
        [storageItem(6, { parentId: 7 }), []],
        [storageItem(7, { parentId: 6 }), []],
      ]),
    );
    expect(tree.ancestors(2).map((item) => item.id)).toEqual([0, 1]);
    expect(tree.depthOf(2)).toBe(2);
    expect(tree.ancestors(0)).toEqual([]);
    expect(tree.ancestors(5)).toEqual([]);
    expect(tree.ancestors(6).map((item) => item.id)).toEqual([7]);
    expect(tree.depthOf(42)).toBeUndefined();
  });

  it("finds the containers loaded under another key", () => {
    const tree = UiTree.fromScanResult(base).withChildren([page(3, [])], filesKey);
    expect(tree.containersNotMatching(filesKey).sort()).toEqual([0, 1, 2]);
    expect(tree.containersNotMatching(defaultChildrenFilterKey).sort()).toEqual([2, 3]);
  });
});

describe("currentTree", () => {
  // Folder 2's children were merged in from a page; a deletion then renumbered the tree, so the
  // newer answer's 2 may be another folder and 9 may not exist at all.
  const oldBase = UiTree.fromScanResult(base);
  const held = { base: oldBase, epoch: 0, tree: oldBase.withChildren([page(2, [itemChild(storageItem(9, { parentId: 2, itemType: "file" }))])], filesKey) };
  const renumbered = scanResult([
    [root, [itemSegment(1), itemSegment(2)]],
    [listed, [itemSegment(4), groupSegment(1, 7)]],
    [storageItem(2, { parentId: 0, childCount: 5, name: "other" }), []],
    [file, []],
  ]);
  const newBase = UiTree.fromScanResult(renumbered);

  it.each([
    ["the same answer keeps the merges", held.base, base, 0, true],
    ["a newer answer of the same numbering carries them", newBase, renumbered, 0, true],
    ["a renumbered tree drops them", newBase, renumbered, 1, false],
  ])("%s", (_, tree, answer, epoch, kept) => {
    const shown = currentTree(held, tree, answer, epoch);
    expect(shown.has(9)).toBe(kept);
    expect(shown.isLoaded(2)).toBe(kept);
  });

  it("shows the answer's tree when nothing was merged", () => {
    expect(currentTree(null, newBase, renumbered, 3)).toBe(newBase);
  });
});

describe("currentTree under a filter", () => {
  // The map merged folder 1's files under the files filter at revision 2; a running scan's
  // revision 3 lists folder 1's unfiltered children, as every result does.
  const shownKey = (revision: number) => workspaceChildrenKey(filesKey, revision, 0);
  const oldBase = UiTree.fromScanResult(base, workspaceChildrenKey(defaultChildrenFilterKey, 2, 0));
  const held = {
    base: oldBase,
    epoch: 0,
    tree: oldBase.withChildren([page(1, [itemChild(file)])], shownKey(2)),
  };
  const newer = scanResult([
    [root, [itemSegment(1), itemSegment(2), itemSegment(3)]],
    [storageItem(1, { parentId: 0, childCount: 2 }), [itemSegment(4), itemSegment(5)]],
    [unlisted, []],
    [empty, []],
    [file, []],
    [storageItem(5, { parentId: 1 }), []],
  ]);
  const newerKey = workspaceChildrenKey(defaultChildrenFilterKey, 3, 0);
  const newBase = UiTree.fromScanResult(newer, newerKey);

  it.each([
    ["keeps the filter's children while the filter is shown, for the map to ask again", filesKey, [itemSegment(4)], shownKey(2), true],
    ["takes the result's children once the default filter is shown", defaultChildrenFilterKey, [itemSegment(4), itemSegment(5)], newerKey, false],
    ["takes the result's children over another filter's", childrenFilterKey({ filter: "folders", minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null }), [itemSegment(4), itemSegment(5)], newerKey, true],
  ])("%s", (_, shownFilter, segments, key, askedAgain) => {
    const shown = currentTree(held, newBase, newer, 0, newerKey, shownFilter);
    expect(shown.segments(1)).toEqual(segments);
    expect(shown.node(1)?.childrenQueryKey).toBe(key);
    expect(shown.item(1)?.childCount).toBe(2);
    expect(shown.containersNotMatching(workspaceChildrenKey(shownFilter, 3, 0)).includes(1)).toBe(askedAgain);
  });
});
