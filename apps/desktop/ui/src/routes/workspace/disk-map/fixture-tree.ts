// Small loaded trees for the map's and the tree's tests, written as nested objects. Ids are
// given in pre-order from 0; a folder's size is its children's sum unless given.
import type { HierarchySegment, ItemType, StorageItem } from "../../../bindings";
import type { MapTreeSource } from "./layout";

export interface FixtureNode {
  name?: string;
  size?: number;
  type?: ItemType;
  /** Children not loaded: the node's list is absent. */
  unloaded?: boolean;
  /** The key the children were loaded under; "default" unless given. */
  key?: string;
  childCount?: number;
  children?: Array<FixtureNode | { group: number; count: number }>;
}

export interface FixtureTree extends MapTreeSource {
  node(nodeId: number): { item: StorageItem; children?: readonly HierarchySegment[]; childrenQueryKey?: string } | undefined;
  /** The id of the first node with this name. */
  id(name: string): number;
}

export function fixtureItem(id: number, overrides: Partial<StorageItem> = {}): StorageItem {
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

export function fixtureTree(root: FixtureNode): FixtureTree {
  const nodes = new Map<number, { item: StorageItem; children?: HierarchySegment[]; childrenQueryKey?: string }>();
  let next = 0;
  const visit = (shape: FixtureNode, parentId: number | null, parentPath: string): StorageItem => {
    const id = next++;
    const name = shape.name ?? `item ${id}`;
    const path = parentPath === "" ? name : `${parentPath}\\${name}`;
    const type = shape.type ?? (shape.children !== undefined || shape.unloaded ? "folder" : "file");
    const entry: { item: StorageItem; children?: HierarchySegment[]; childrenQueryKey?: string } = {
      item: fixtureItem(id, { parentId, name, path, itemType: type }),
    };
    nodes.set(id, entry);
    let sum = 0;
    const segments: HierarchySegment[] = [];
    for (const child of shape.children ?? []) {
      if ("group" in child) {
        segments.push({ kind: "smallerItems", parentId: id, itemCount: child.count, logicalBytes: child.group, sizeOnDiskBytes: child.group });
        sum += child.group;
      } else {
        const item = visit(child, id, path);
        segments.push({ kind: "item", nodeId: item.id });
        sum += item.sizeOnDiskBytes;
      }
    }
    const size = shape.size ?? sum;
    entry.item = { ...entry.item, sizeOnDiskBytes: size, logicalBytes: size, childCount: shape.childCount ?? segments.length };
    if (!shape.unloaded) {
      entry.children = segments;
      if (type === "folder" || type === "drive") entry.childrenQueryKey = shape.key ?? "default";
    }
    return entry.item;
  };
  visit(root, null, "");
  return {
    rootId: 0,
    item: (nodeId) => nodes.get(nodeId)?.item,
    segments: (nodeId) => nodes.get(nodeId)?.children,
    node: (nodeId) => nodes.get(nodeId),
    id(name) {
      for (const [id, node] of nodes) if (node.item.name === name) return id;
      throw new Error(`no node named ${name}`);
    },
  };
}
