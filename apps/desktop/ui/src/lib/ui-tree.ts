// The loaded part of one scan's tree as the workspace's views read it: the scan result's
// hierarchy with the children pages merged in. Every change makes a new value, so views can
// compare trees by identity; a change shares the nodes it leaves alone with the tree before.
import type {
  ChildrenFilter,
  FolderChildrenPage,
  HierarchySegment,
  ScanResult,
  StorageItem,
} from "../bindings";

export type TreeSegment = HierarchySegment;

export interface UiTreeNode {
  readonly item: StorageItem;
  /** Absent while the node's children are not loaded. */
  readonly children?: readonly TreeSegment[];
  /** The children-filter key the children were loaded under. */
  readonly childrenQueryKey?: string;
}

/** The part of a children query that decides which children a folder lists. */
export interface ChildrenFilterPart {
  filter: ChildrenFilter;
  minimumSizeOnDiskBytes: number | null;
  modifiedBeforeEpochSeconds: number | null;
  search: string | null;
}

export function childrenFilterKey(query: ChildrenFilterPart): string {
  return JSON.stringify([query.filter, query.minimumSizeOnDiskBytes, query.modifiedBeforeEpochSeconds, query.search]);
}

export const defaultChildrenFilterKey = childrenFilterKey({
  filter: "all",
  minimumSizeOnDiskBytes: null,
  modifiedBeforeEpochSeconds: null,
  search: null,
});

/**
 * The key a workspace loads children under: the filter's key, the scan result's revision when
 * it has one, and the tree epoch, so fills and failures of an older numbering never apply.
 */
export function workspaceChildrenKey(filterKey: string, revision: number | null | undefined, epoch: number): string {
  return `${filterKey}${revision != null ? `:${revision}` : ""}@${epoch}`;
}

/** Whether a workspace children key was made for that filter, whatever its revision and epoch. */
function listedUnderFilter(key: string | undefined, filterKey: string): boolean {
  if (key === undefined || !key.startsWith(filterKey)) return false;
  const next = key.charAt(filterKey.length);
  return next === "" || next === ":" || next === "@";
}

export function isContainer(item: StorageItem): boolean {
  return item.itemType === "drive" || item.itemType === "folder";
}

/**
 * A non-container always has its (empty) children; a container is not loaded without them, nor
 * with rows that stand for fewer children than it holds: restricted children are never folded,
 * so a result's one page of a folder may list only some of them, and the fill asks for them all.
 */
function loadedChildren(item: StorageItem, segments: readonly TreeSegment[]): readonly TreeSegment[] | undefined {
  if (!isContainer(item)) return [];
  let covered = 0;
  for (const segment of segments) covered += segment.kind === "smallerItems" ? segment.itemCount : 1;
  if (covered < item.childCount) return undefined;
  return segments;
}

function entry(item: StorageItem, children: readonly TreeSegment[] | undefined, key: string | undefined): UiTreeNode {
  const node: { item: StorageItem; children?: readonly TreeSegment[]; childrenQueryKey?: string } = { item };
  if (children !== undefined) node.children = children;
  if (key !== undefined) node.childrenQueryKey = key;
  return node;
}

/**
 * The nodes of a tree: a base shared with earlier trees and the changes made since, so that a
 * merge copies what it changes rather than the whole tree, which holds tens of thousands of
 * nodes once the map is filled. The changes are folded into a new base once they outgrow it.
 */
class NodeTable {
  private constructor(
    private readonly base: ReadonlyMap<number, UiTreeNode>,
    private readonly changes: ReadonlyMap<number, UiTreeNode>,
  ) {}

  static of(nodes: ReadonlyMap<number, UiTreeNode>): NodeTable {
    return new NodeTable(nodes, new Map());
  }

  get(id: number): UiTreeNode | undefined {
    return this.changes.get(id) ?? this.base.get(id);
  }

  has(id: number): boolean {
    return this.changes.has(id) || this.base.has(id);
  }

  *[Symbol.iterator](): IterableIterator<[number, UiTreeNode]> {
    yield* this.changes;
    for (const pair of this.base) if (!this.changes.has(pair[0])) yield pair;
  }

  /** This table with the nodes of `updates` put in. */
  with(updates: ReadonlyMap<number, UiTreeNode>): NodeTable {
    const changes = new Map(this.changes);
    for (const [id, node] of updates) changes.set(id, node);
    // Copying the changes on each merge and the whole base on each fold cost about the same
    // when the changes are folded at about the square root of the base's size.
    if (changes.size * changes.size <= this.base.size * 64) return new NodeTable(this.base, changes);
    const base = new Map(this.base);
    for (const [id, node] of changes) base.set(id, node);
    return NodeTable.of(base);
  }
}

export class UiTree {
  readonly scanId: string;
  readonly rootId: number;
  private readonly nodes: NodeTable;

  private constructor(scanId: string, rootId: number, nodes: NodeTable) {
    this.scanId = scanId;
    this.rootId = rootId;
    this.nodes = nodes;
  }

  /**
   * The tree of one answer. `resultKey` is the children key its segments were listed under:
   * the default filter's, with the answer's revision when the workspace keys by revision.
   */
  static fromScanResult(result: ScanResult, resultKey: string = defaultChildrenFilterKey): UiTree {
    const nodes = new Map<number, UiTreeNode>();
    for (const { item, children } of result.nodes) {
      const loaded = loadedChildren(item, children);
      const key = loaded !== undefined && isContainer(item) ? resultKey : undefined;
      nodes.set(item.id, entry(item, loaded, key));
    }
    return new UiTree(result.scanId, result.rootId, NodeTable.of(nodes));
  }

  /**
   * The tree updated with a newer answer of the same scan; another scan starts afresh. Children
   * the answer lists replace the old ones under the answer's key, so a folder never holds one
   * filter's children under another filter's key. Children loaded under `shownFilter`, when that
   * is not the answer's own filter, stay with their older key: the map keeps drawing the filter
   * while it asks for them again, rather than the unfiltered children of every answer.
   */
  withResult(result: ScanResult, resultKey: string = defaultChildrenFilterKey, shownFilter?: string): UiTree {
    if (result.scanId !== this.scanId) return UiTree.fromScanResult(result, resultKey);
    const keepsShown = shownFilter !== undefined && shownFilter !== defaultChildrenFilterKey;
    const updates = new Map<number, UiTreeNode>();
    for (const { item, children } of result.nodes) {
      const old = this.nodes.get(item.id);
      if (keepsShown && children.length > 0 && old?.children !== undefined && listedUnderFilter(old.childrenQueryKey, shownFilter)) {
        updates.set(item.id, entry(item, old.children, old.childrenQueryKey));
        continue;
      }
      if (children.length > 0) {
        updates.set(item.id, entry(item, loadedChildren(item, children), isContainer(item) ? resultKey : undefined));
        continue;
      }
      const fromResult = item.childCount === 0;
      const kept = fromResult || old === undefined ? loadedChildren(item, children) : old.children;
      updates.set(item.id, entry(item, kept, old?.childrenQueryKey));
    }
    return new UiTree(this.scanId, result.rootId, this.nodes.with(updates));
  }

  /** The tree with children pages merged in under a children-filter key. */
  withChildren(pages: readonly FolderChildrenPage[], key: string): UiTree {
    if (pages.length === 0) return this;
    // Reads see this merge's own writes first, as they did when the whole tree was copied.
    const updates = new Map<number, UiTreeNode>();
    const nodes = { get: (id: number) => updates.get(id) ?? this.nodes.get(id), set: (id: number, node: UiTreeNode) => updates.set(id, node) };
    for (const page of pages) {
      const parent = nodes.get(page.parentId);
      if (parent === undefined) continue;
      const segments: TreeSegment[] = [];
      for (const child of page.items) {
        if (child.kind === "smallerItems") {
          const { parentId, itemCount, logicalBytes, sizeOnDiskBytes } = child;
          segments.push({ kind: "smallerItems", parentId, itemCount, logicalBytes, sizeOnDiskBytes });
          continue;
        }
        const { item } = child;
        segments.push({ kind: "item", nodeId: item.id });
        const present = nodes.get(item.id);
        if (present !== undefined) {
          nodes.set(item.id, entry(item, present.children, present.childrenQueryKey));
        } else {
          const loaded = loadedChildren(item, []);
          nodes.set(item.id, entry(item, loaded, loaded !== undefined && isContainer(item) ? key : undefined));
        }
      }
      nodes.set(page.parentId, entry(page.parentItem ?? parent.item, segments, key));
    }
    return new UiTree(this.scanId, this.rootId, this.nodes.with(updates));
  }

  has(nodeId: number): boolean {
    return this.nodes.has(nodeId);
  }

  node(nodeId: number): UiTreeNode | undefined {
    return this.nodes.get(nodeId);
  }

  item(nodeId: number): StorageItem | undefined {
    return this.nodes.get(nodeId)?.item;
  }

  segments(nodeId: number): readonly TreeSegment[] | undefined {
    return this.nodes.get(nodeId)?.children;
  }

  isLoaded(nodeId: number): boolean {
    return this.nodes.get(nodeId)?.children !== undefined;
  }

  /** The items from the root down to the node's parent; a broken or looping chain ends the walk. */
  ancestors(nodeId: number): StorageItem[] {
    const chain: StorageItem[] = [];
    const seen = new Set<number>([nodeId]);
    let next = this.nodes.get(nodeId)?.item.parentId ?? null;
    while (next !== null && !seen.has(next)) {
      seen.add(next);
      const parent = this.nodes.get(next);
      if (parent === undefined) break;
      chain.push(parent.item);
      next = parent.item.parentId;
    }
    return chain.reverse();
  }

  depthOf(nodeId: number): number | undefined {
    return this.nodes.has(nodeId) ? this.ancestors(nodeId).length : undefined;
  }

  /** The containers whose children were loaded under another key, or not at all. */
  containersNotMatching(key: string): number[] {
    const ids: number[] = [];
    for (const [id, node] of this.nodes) {
      if (isContainer(node.item) && node.childrenQueryKey !== key) ids.push(id);
    }
    return ids;
  }
}

/** The merged tree a workspace holds: built on that answer's tree, in that tree epoch. */
export interface HeldTree {
  readonly base: UiTree;
  readonly epoch: number;
  readonly tree: UiTree;
}

/**
 * The tree to show: the held merges carried onto a newer answer, or the answer's tree alone
 * once the scan's tree was renumbered, since the held ids then name other nodes or none.
 */
export function currentTree(
  held: HeldTree | null,
  base: UiTree,
  answer: ScanResult,
  epoch: number,
  resultKey: string = defaultChildrenFilterKey,
  shownFilter?: string,
): UiTree {
  if (held === null || held.epoch !== epoch) return base;
  return held.base === base ? held.tree : held.tree.withResult(answer, resultKey, shownFilter);
}
