import { describe, expect, it } from "vitest";
import type { FolderChildrenPage } from "../../../bindings";
import { childrenFilterKey, defaultChildrenFilterKey, UiTree, workspaceChildrenKey } from "../../../lib/ui-tree";
import { groupSegment, itemChild, itemSegment, scanResult, storageItem } from "../../../test/items";
import { basketCandidateForRow, buildListRows, placeholderPageFromTree, smallerItemsMembers } from "./model";

const a = storageItem(1, { parentId: 0, itemType: "file" });
const b = storageItem(2, { parentId: 0, itemType: "file" });
const group = { kind: "smallerItems" as const, parentId: 0, itemCount: 3, logicalBytes: 9, sizeOnDiskBytes: 9 };
const m1 = storageItem(11, { parentId: 0, itemType: "file" });
const m2 = storageItem(12, { parentId: 0, itemType: "file" });

const describeRows = (rows: ReturnType<typeof buildListRows>) =>
  rows.map((row) => [row.key, row.level, row.posInSet, row.setSize, row.hoverKey]);

describe("buildListRows", () => {
  it("lists a collapsed page", () => {
    expect(describeRows(buildListRows([itemChild(a), group, itemChild(b)], undefined))).toEqual([
      ["1", 1, 1, 3, "1"],
      ["smaller:0", 1, 2, 3, "smaller:0"],
      ["2", 1, 3, 3, "2"],
    ]);
  });

  it.each([
    ["while a page loads", { pending: true, failed: false, loadedAll: false }, [["smaller:pending", 2, 3, 3, "smaller:0"]]],
    ["after a page failed", { pending: false, failed: true, loadedAll: false }, [["smaller:pending", 2, 3, 3, "smaller:0"]]],
    ["between pages", { pending: false, failed: false, loadedAll: false }, []],
    ["once all arrived", { pending: false, failed: false, loadedAll: true }, []],
  ])("puts the members under the group, with a pending row %s", (_, state, pending) => {
    const rows = buildListRows([itemChild(a), group], { members: [m1, m2], itemCount: 3, ...state });
    expect(describeRows(rows)).toEqual([
      ["1", 1, 1, 2, "1"],
      ["smaller:0", 1, 2, 2, "smaller:0"],
      ["member:11", 2, 1, 3, "smaller:0"],
      ["member:12", 2, 2, 3, "smaller:0"],
      ...pending,
    ]);
    expect(rows[1]).toMatchObject({ kind: "smallerItems", expanded: true });
    // Members light up as the group but go into the basket as themselves.
    expect(rows[2].hoverTarget).toEqual({ kind: "smallerItems", parentId: 0 });
    expect(basketCandidateForRow("s", rows[2])).toEqual({ kind: "item", scanId: "s", nodeId: 11 });
    expect(basketCandidateForRow("s", rows[1])).toEqual({ kind: "smallerItems", scanId: "s", parentId: 0 });
    if (pending.length > 0) expect(basketCandidateForRow("s", rows[4])).toBeNull();
  });
});

describe("smallerItemsMembers", () => {
  const page = (items: FolderChildrenPage["items"]): FolderChildrenPage => ({
    scanId: "s", parentId: 0, page: 0, pageSize: 1000, totalItems: 4, items,
  });
  it.each([
    ["leaving out what the collapsed page lists", [page([itemChild(a), itemChild(m1)]), undefined, page([itemChild(m2)])], [11, 12]],
    // A running scan refreshes each page on its own: a child that grew moves to an earlier page
    // before the later one has refreshed.
    ["listing a child that two pages hold once", [page([itemChild(m2), itemChild(m1)]), page([itemChild(m2)])], [12, 11]],
  ])("takes the arrived pages in order, %s", (_, pages, ids) => {
    expect(smallerItemsMembers([itemChild(a), group], pages).map((i) => i.id)).toEqual(ids);
  });
});

describe("placeholderPageFromTree", () => {
  const tree = UiTree.fromScanResult(
    scanResult([
      [storageItem(0, { childCount: 5 }), [itemSegment(1), itemSegment(99), groupSegment(0, 3, 9)]],
      [a, []],
      [storageItem(5, { parentId: 0, childCount: 2 }), []],
    ]),
  );

  it("pages the known children, skipping items the tree lacks", () => {
    const page = placeholderPageFromTree(tree, 0);
    expect(page).toMatchObject({ page: 0, pageSize: 1000, totalItems: 2, parentId: 0 });
    expect(page?.items.map((child) => child.kind)).toEqual(["item", "smallerItems"]);
  });

  it("has none for a folder whose children are not loaded", () => {
    expect(placeholderPageFromTree(tree, 5)).toBeUndefined();
  });

  it.each([
    ["the default filter", defaultChildrenFilterKey, [1]],
    ["another filter", childrenFilterKey({ filter: "images", minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null }), undefined],
  ])("paints children the map merged under %s only when that is the default filter", (_, filterKey, ids) => {
    const page: FolderChildrenPage = { scanId: "1", parentId: 5, page: 0, pageSize: 1000, totalItems: 1, items: [itemChild(a)] };
    const merged = tree.withChildren([page], workspaceChildrenKey(filterKey, 7, 0));
    expect(placeholderPageFromTree(merged, 5)?.items.map((child) => (child.kind === "item" ? child.item.id : -1))).toEqual(ids);
  });
});
