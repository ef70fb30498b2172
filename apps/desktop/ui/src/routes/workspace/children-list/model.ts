// The children list's rows: the page's items and Smaller Items group, the members of an
// expanded group, and the row that stands for the members still loading.
import type { BasketAddRequest, FolderChild, FolderChildrenPage, StorageItem } from "../../../bindings";
import { defaultChildrenFilterKey, type UiTree } from "../../../lib/ui-tree";
import { basketCandidateFor, type BasketDragPayload } from "../shared/basket-candidate";
import type { HoverTarget } from "../shared/hover-store";
import { isBasketProtected } from "../shared/item-badges";
import { childrenPageSize } from "../children-query";

interface RowBase {
  key: string;
  level: 1 | 2;
  posInSet: number;
  setSize: number;
  hoverTarget: HoverTarget;
  hoverKey: string;
}

export type ListRow =
  | (RowBase & { kind: "item"; item: StorageItem })
  | (RowBase & {
      kind: "smallerItems";
      parentId: number;
      itemCount: number;
      logicalBytes: number;
      sizeOnDiskBytes: number;
      expanded: boolean;
    })
  | (RowBase & { kind: "pending"; failed: boolean });

export interface SmallerItemsExpansion {
  members: StorageItem[];
  itemCount: number;
  loadedAll: boolean;
  pending: boolean;
  failed: boolean;
}

/** The default view's page, from the children the scan result already carries. */
export function placeholderPageFromTree(tree: UiTree, nodeId: number): FolderChildrenPage | undefined {
  const segments = tree.segments(nodeId);
  if (segments === undefined) return undefined;
  // The map merges the children of the filter in use; those of another are not this view's.
  const listedUnder = tree.node(nodeId)?.childrenQueryKey;
  if (listedUnder !== undefined && !listedUnder.startsWith(defaultChildrenFilterKey)) return undefined;
  const items: FolderChild[] = [];
  for (const segment of segments) {
    if (segment.kind === "smallerItems") {
      items.push({ ...segment });
      continue;
    }
    const item = tree.item(segment.nodeId);
    if (item !== undefined) items.push({ kind: "item", item });
  }
  return {
    scanId: tree.scanId,
    parentId: nodeId,
    page: 0,
    pageSize: childrenPageSize,
    totalItems: items.length,
    items,
  };
}

/**
 * The expanded listing's items that the collapsed page does not already show. While a scan
 * runs each page refreshes on its own, so a child that moved between pages arrives twice; it is
 * listed once, where it first came.
 */
export function smallerItemsMembers(
  mainItems: readonly FolderChild[],
  expandedPages: readonly (FolderChildrenPage | undefined)[],
): StorageItem[] {
  const shown = new Set<number>();
  for (const child of mainItems) if (child.kind === "item") shown.add(child.item.id);
  const members: StorageItem[] = [];
  for (const page of expandedPages) {
    if (page === undefined) continue;
    for (const child of page.items) {
      if (child.kind !== "item" || shown.has(child.item.id)) continue;
      shown.add(child.item.id);
      members.push(child.item);
    }
  }
  return members;
}

export function buildListRows(items: readonly FolderChild[], expansion: SmallerItemsExpansion | undefined): ListRow[] {
  const rows: ListRow[] = [];
  const setSize = items.length;
  items.forEach((child, index) => {
    const posInSet = index + 1;
    if (child.kind === "item") {
      const key = String(child.item.id);
      rows.push({
        kind: "item",
        key,
        level: 1,
        posInSet,
        setSize,
        hoverTarget: { kind: "item", nodeId: child.item.id },
        hoverKey: key,
        item: child.item,
      });
      return;
    }
    const key = `smaller:${child.parentId}`;
    const hoverTarget: HoverTarget = { kind: "smallerItems", parentId: child.parentId };
    rows.push({
      kind: "smallerItems",
      key,
      level: 1,
      posInSet,
      setSize,
      hoverTarget,
      hoverKey: key,
      parentId: child.parentId,
      itemCount: child.itemCount,
      logicalBytes: child.logicalBytes,
      sizeOnDiskBytes: child.sizeOnDiskBytes,
      expanded: expansion !== undefined,
    });
    if (expansion === undefined) return;
    expansion.members.forEach((member, memberIndex) => {
      rows.push({
        kind: "item",
        key: `member:${member.id}`,
        level: 2,
        posInSet: memberIndex + 1,
        setSize: expansion.itemCount,
        hoverTarget,
        hoverKey: key,
        item: member,
      });
    });
    if (!expansion.loadedAll && (expansion.pending || expansion.failed)) {
      rows.push({
        kind: "pending",
        key: "smaller:pending",
        level: 2,
        posInSet: expansion.members.length + 1,
        setSize: expansion.itemCount,
        hoverTarget,
        hoverKey: key,
        failed: expansion.failed,
      });
    }
  });
  return rows;
}

export function basketCandidateForRow(scanId: string, row: ListRow): BasketAddRequest | null {
  if (row.kind === "pending") return null;
  // A member row reports its group for hover, but goes into the basket as itself.
  if (row.kind === "item") return basketCandidateFor(scanId, { kind: "item", nodeId: row.item.id });
  return basketCandidateFor(scanId, row.hoverTarget);
}

export function basketDragPayloadForRow(scanId: string, row: ListRow, swatch: string | null = null): BasketDragPayload | null {
  const candidate = basketCandidateForRow(scanId, row);
  if (candidate === null || row.kind === "pending") return null;
  if (row.kind === "smallerItems") {
    return { candidate, label: "Smaller Items", bytes: row.sizeOnDiskBytes, isProtected: false, kind: "group", swatch };
  }
  const { item } = row;
  return {
    candidate,
    label: item.name,
    bytes: item.sizeOnDiskBytes,
    isProtected: isBasketProtected(item),
    kind: item.itemType === "restricted" ? "restricted" : item.itemType === "folder" ? "folder" : "file",
    swatch,
  };
}

/** The expansion's page count once page 0 has said how many items there are. */
export function expansionPageCount(firstPage: FolderChildrenPage | undefined): number {
  if (firstPage === undefined) return Number.POSITIVE_INFINITY;
  return Math.max(1, Math.ceil(firstPage.totalItems / Math.max(1, firstPage.pageSize)));
}
