// Small StorageItem fixtures for the workspace's tests.
import type { FolderChild, HierarchySegment, ScanResult, StorageItem } from "../bindings";

export function storageItem(id: number, overrides: Partial<StorageItem> = {}): StorageItem {
  return {
    id,
    parentId: null,
    name: `item ${id}`,
    path: `C:\\item ${id}`,
    itemType: "folder",
    logicalBytes: 0,
    sizeOnDiskBytes: 0,
    risk: "safe",
    childCount: 0,
    modifiedAtEpochSeconds: 0,
    cloudOnly: false,
    compressed: false,
    sparse: false,
    hardLinked: false,
    stale: false,
    restricted: false,
    protected: false,
    contains: { cloudOnly: false, stale: false, restricted: false, managed: false, protected: false },
    knownLocation: null,
    ...overrides,
  };
}

export const itemSegment = (nodeId: number): HierarchySegment => ({ kind: "item", nodeId });

export const groupSegment = (parentId: number, itemCount: number, sizeOnDiskBytes = 0): HierarchySegment => ({
  kind: "smallerItems",
  parentId,
  itemCount,
  logicalBytes: sizeOnDiskBytes,
  sizeOnDiskBytes,
});

export const itemChild = (item: StorageItem): FolderChild => ({ kind: "item", item });

export function scanResult(
  nodes: Array<[StorageItem, HierarchySegment[]]>,
  overrides: Partial<ScanResult> = {},
): ScanResult {
  return {
    revision: 1,
    status: "completed",
    scanId: "1",
    rootId: nodes[0]?.[0].id ?? 0,
    nodes: nodes.map(([item, children]) => ({ item, children })),
    wholeScanStale: false,
    elevationAvailable: false,
    elevatedRescanOffer: null,
    includesAdministratorMeasurements: false,
    ...overrides,
  };
}
