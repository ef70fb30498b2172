// The rows of the hierarchy tree: the focused folder and, below every expanded folder whose
// children were loaded under the current key, those children in the loaded order.
import type { StorageItem } from "../../../bindings";
import type { MapTreeNode, MapTreeSource } from "../disk-map/layout";
import { basketCandidateFor, itemDragPayload, smallerItemsDragPayload, type BasketDragPayload } from "../shared/basket-candidate";
import type { HoverTarget } from "../shared/hover-store";

export interface TreeSource extends MapTreeSource {
  node(nodeId: number): (MapTreeNode & { readonly childrenQueryKey?: string }) | undefined;
}

export interface TreeRow {
  key: string;
  kind: "item" | "smallerItems";
  nodeId: number | null;
  item: StorageItem | null;
  name: string;
  logicalBytes: number;
  sizeOnDiskBytes: number;
  parentBytes: number;
  itemCount: number;
  level: number;
  posInSet: number;
  setSize: number;
  container: boolean;
  loaded: boolean;
  /** Undefined for rows that cannot expand. */
  expanded: boolean | undefined;
  hoverTarget: HoverTarget;
  hoverKey: string;
}

const isContainer = (item: StorageItem) => item.itemType === "drive" || item.itemType === "folder";

export function isExpandable(row: TreeRow): boolean {
  return row.container && row.itemCount > 0;
}

export function buildTreeRows(
  tree: TreeSource,
  focusId: number,
  expanded: ReadonlySet<string>,
  queryKey: string,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const top = tree.item(focusId);
  if (top === undefined) return rows;
  const visit = (item: StorageItem, level: number, posInSet: number, setSize: number, parentBytes: number) => {
    const key = String(item.id);
    const container = isContainer(item);
    const children = tree.segments(item.id);
    // A file's empty list carries no key; only a folder's listing depends on the filter.
    const loaded = children !== undefined && (!container || tree.node(item.id)?.childrenQueryKey === queryKey);
    const open = container && item.childCount > 0 ? level === 1 || expanded.has(key) : undefined;
    rows.push({
      key,
      kind: "item",
      nodeId: item.id,
      item,
      name: item.name,
      logicalBytes: item.logicalBytes,
      sizeOnDiskBytes: item.sizeOnDiskBytes,
      parentBytes,
      itemCount: container ? item.childCount : 0,
      level,
      posInSet,
      setSize,
      container,
      loaded,
      expanded: open,
      hoverTarget: { kind: "item", nodeId: item.id },
      hoverKey: key,
    });
    if (open !== true || !loaded || children === undefined) return;
    children.forEach((child, index) => {
      if (child.kind === "item") {
        const childItem = tree.item(child.nodeId);
        if (childItem !== undefined) visit(childItem, level + 1, index + 1, children.length, item.sizeOnDiskBytes);
        return;
      }
      const groupKey = `smaller:${item.id}`;
      rows.push({
        key: groupKey,
        kind: "smallerItems",
        nodeId: null,
        item: null,
        name: "Smaller Items",
        logicalBytes: child.logicalBytes,
        sizeOnDiskBytes: child.sizeOnDiskBytes,
        parentBytes: item.sizeOnDiskBytes,
        itemCount: child.itemCount,
        level: level + 1,
        posInSet: index + 1,
        setSize: children.length,
        container: false,
        loaded: true,
        expanded: undefined,
        hoverTarget: { kind: "smallerItems", parentId: item.id },
        hoverKey: groupKey,
      });
    });
  };
  visit(top, 1, 1, 1, top.sizeOnDiskBytes);
  return rows;
}

/** The nearest earlier row one level up; -1 for the top row or when there is none. */
export function parentRowIndex(rows: readonly TreeRow[], index: number): number {
  const row = rows[index];
  if (row === undefined || row.level <= 1) return -1;
  for (let i = index - 1; i >= 0; i -= 1) if (rows[i].level === row.level - 1) return i;
  return -1;
}

/** What a row's Cleanup Basket drag carries; the tree shows no colour swatch. */
export function treeDragPayload(scanId: string, row: TreeRow): BasketDragPayload | null {
  if (basketCandidateFor(scanId, row.hoverTarget) === null) return null;
  if (row.item !== null) return itemDragPayload(scanId, row.item);
  return row.hoverTarget.kind === "smallerItems" ? smallerItemsDragPayload(scanId, row.hoverTarget.parentId, row.sizeOnDiskBytes) : null;
}

export type MapView = "map" | "tree";
const mapViewKey = "tallowbee.mapView";

/** The stored view; without one, the tree when the page is in forced-colours mode. */
export function readMapView(): MapView {
  try {
    const stored = localStorage.getItem(mapViewKey);
    if (stored === "map" || stored === "tree") return stored;
  } catch {
    // Unreadable storage falls back to the default.
  }
  const forced = typeof matchMedia === "function" && matchMedia("(forced-colors: active)").matches;
  return forced ? "tree" : "map";
}

export function writeMapView(view: MapView): void {
  try {
    localStorage.setItem(mapViewKey, view);
  } catch {
    // The choice then lasts for this page only.
  }
}
