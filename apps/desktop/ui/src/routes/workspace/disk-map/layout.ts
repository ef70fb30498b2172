// The Disk Map's flattened ring layout: every loaded node below a root as one segment, with
// its angles in typed arrays, grouped by colour so the canvas fills each style in one call.
// The geometry, the projection to a focused segment and the one visibility rule that drawing,
// hit testing and the choice of folders to fetch all share live here too.
import type { HierarchySegment, ItemType, StorageItem } from "../../../bindings";
import { segmentColor, styleKey, branchHue, type SegmentStyle } from "./colors";

/** What the layout reads of the workspace's tree. */
export interface MapTreeSource {
  readonly rootId: number;
  item(nodeId: number): StorageItem | undefined;
  segments(nodeId: number): readonly HierarchySegment[] | undefined;
}

/** One segment. A class, so the many entries of a large layout share one shape. */
export class DiskMapEntry {
  // Declared only: the constructor sets every field once, in one order, so no field is
  // defined empty first and all entries keep one shape.
  declare kind: "item" | "smallerItems";
  declare nodeId: number | null;
  declare parentId: number | null;
  declare name: string;
  declare itemType: ItemType | null;
  declare sizeOnDiskBytes: number;
  declare itemCount: number;
  declare depth: number;
  declare branch: number;
  declare sibling: number;
  declare container: boolean;
  declare loaded: boolean;
  declare paletteIndex: number;

  constructor(
    kind: "item" | "smallerItems",
    nodeId: number | null,
    parentId: number | null,
    name: string,
    itemType: ItemType | null,
    sizeOnDiskBytes: number,
    itemCount: number,
    depth: number,
    branch: number,
    sibling: number,
    loaded: boolean,
  ) {
    this.kind = kind;
    this.nodeId = nodeId;
    this.parentId = parentId;
    this.name = name;
    this.itemType = itemType;
    this.sizeOnDiskBytes = sizeOnDiskBytes;
    this.itemCount = itemCount;
    this.depth = depth;
    this.branch = branch;
    this.sibling = sibling;
    this.container = isContainerType(itemType);
    this.loaded = loaded;
    this.paletteIndex = 0;
  }

  /** The node id as decimal text, or "smaller:" and the parent id for a group. */
  get key(): string {
    return this.kind === "item" ? String(this.nodeId) : `smaller:${this.parentId}`;
  }
}

/**
 * Open addressing over typed arrays from a node id to an entry index: a large layout fills
 * it in a fraction of the time a Map takes, and without garbage per entry.
 */
class IdTable {
  private readonly keys: Float64Array;
  private readonly values: Int32Array;
  private readonly mask: number;

  constructor(capacity: number) {
    let size = 16;
    while (size < capacity * 2) size *= 2;
    this.keys = new Float64Array(size);
    this.values = new Int32Array(size).fill(-1);
    this.mask = size - 1;
  }

  private slot(id: number): number {
    // Ids stay below 2^53: mix the high and low words.
    return Math.imul((id >>> 0) ^ Math.floor(id / 4294967296), 0x9e3779b1) & this.mask;
  }

  set(id: number, value: number): void {
    let i = this.slot(id);
    while (this.values[i] !== -1 && this.keys[i] !== id) i = (i + 1) & this.mask;
    this.keys[i] = id;
    this.values[i] = value;
  }

  get(id: number): number | undefined {
    for (let i = this.slot(id); this.values[i] !== -1; i = (i + 1) & this.mask) {
      if (this.keys[i] === id) return this.values[i];
    }
    return undefined;
  }
}

/** The entry index of a key; kept by number, so building it makes no texts. */
export class EntryIndex {
  private readonly items: IdTable;
  private readonly groups: IdTable;

  constructor(items: number, groups: number) {
    this.items = new IdTable(items);
    this.groups = new IdTable(groups);
  }

  add(entry: DiskMapEntry, index: number): void {
    if (entry.kind === "item") this.items.set(entry.nodeId!, index);
    else this.groups.set(entry.parentId!, index);
  }

  get(key: string): number | undefined {
    if (key.startsWith("smaller:")) {
      const parentId = Number(key.slice(8));
      return `smaller:${parentId}` === key ? this.groups.get(parentId) : undefined;
    }
    const nodeId = Number(key);
    return String(nodeId) === key ? this.items.get(nodeId) : undefined;
  }

  has(key: string): boolean {
    return this.get(key) !== undefined;
  }

  /** The index of the entry with the same key as another layout's entry. */
  of(entry: DiskMapEntry): number | undefined {
    return entry.kind === "item" ? this.items.get(entry.nodeId!) : this.groups.get(entry.parentId!);
  }
}

export interface DiskMapLayout {
  entries: DiskMapEntry[];
  x0: Float64Array;
  x1: Float64Array;
  depth: Int32Array;
  rings: Int32Array[];
  indexByKey: EntryIndex;
  palette: SegmentStyle[];
  drawOrder: Int32Array;
  maxDepth: number;
}

const tau = 2 * Math.PI;
const isContainerType = (type: ItemType | null) => type === "drive" || type === "folder";

function styleOf(entry: DiskMapEntry): SegmentStyle {
  if (entry.kind === "smallerItems") return { kind: "smaller" };
  if (entry.itemType === "unknownSpace") return { kind: "unknown" };
  if (entry.itemType === "restricted") return { kind: "restricted" };
  const depth = Math.min(entry.depth, 8);
  if (entry.container) return { kind: "branch", hue: branchHue(entry.branch), depth, variant: entry.sibling % 3 };
  return { kind: "file", depth };
}

// A number per style key, so the palette lookup per entry needs no text.
function styleNumber(entry: DiskMapEntry): number {
  if (entry.kind === "smallerItems") return -1;
  if (entry.itemType === "unknownSpace") return -2;
  if (entry.itemType === "restricted") return -3;
  const depth = Math.min(entry.depth, 8);
  if (entry.container) return 1 + branchHue(entry.branch) * 27 + depth * 3 + (entry.sibling % 3);
  return -10 - depth;
}

export function buildDiskMapLayout(tree: MapTreeSource, rootId: number = tree.rootId): DiskMapLayout {
  const entries: DiskMapEntry[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  // Depth-first pre-order on an explicit stack of parallel arrays: children pushed last-first
  // pop in list order. A group is a leaf, pushed with its segment and its parent's id.
  const stackId: number[] = [rootId];
  const stackA0: number[] = [0];
  const stackA1: number[] = [tau];
  const stackDepth: number[] = [0];
  const stackBranch: number[] = [-1];
  const stackSibling: number[] = [0];
  const stackGroup: Array<SmallerItemsSegment | null> = [null];
  const widths: number[] = [];
  while (stackId.length > 0) {
    const nodeId = stackId.pop()!;
    const a0 = stackA0.pop()!;
    const a1 = stackA1.pop()!;
    const depth = stackDepth.pop()!;
    const branch = stackBranch.pop()!;
    const sibling = stackSibling.pop()!;
    const group = stackGroup.pop()!;
    if (group !== null) {
      entries.push(
        new DiskMapEntry("smallerItems", null, nodeId, "Smaller Items", null, group.sizeOnDiskBytes, group.itemCount, depth, branch, sibling, true),
      );
      starts.push(a0);
      ends.push(a1);
      continue;
    }
    const item = tree.item(nodeId);
    if (item === undefined) continue;
    const children = tree.segments(nodeId);
    entries.push(
      new DiskMapEntry("item", item.id, item.parentId, item.name, item.itemType, item.sizeOnDiskBytes, 0, depth, branch, sibling, children !== undefined),
    );
    starts.push(a0);
    ends.push(a1);
    if (children === undefined || children.length === 0) continue;

    let sum = 0;
    widths.length = children.length;
    for (let index = 0; index < children.length; index += 1) {
      const size = childSize(tree, children[index]);
      widths[index] = size;
      sum += size;
    }
    const denominator = Math.max(item.sizeOnDiskBytes, sum);
    const scale = denominator > 0 ? (a1 - a0) / denominator : 0;
    // Starts run forward from a0; the pushes go backwards so the first child pops first.
    let p = a0;
    for (let index = 0; index < children.length; index += 1) {
      const width = widths[index] * scale;
      widths[index] = p;
      p += width;
    }
    let end = p;
    for (let index = children.length - 1; index >= 0; index -= 1) {
      const child = children[index];
      const start = widths[index];
      stackId.push(child.kind === "item" ? child.nodeId : item.id);
      stackA0.push(start);
      stackA1.push(end);
      stackDepth.push(depth + 1);
      stackBranch.push(depth === 0 ? index : branch);
      stackSibling.push(index);
      stackGroup.push(child.kind === "item" ? null : child);
      end = start;
    }
  }
  return finish(entries, starts, ends);
}

type SmallerItemsSegment = Extract<HierarchySegment, { kind: "smallerItems" }>;

function childSize(tree: MapTreeSource, child: HierarchySegment): number {
  return child.kind === "item" ? (tree.item(child.nodeId)?.sizeOnDiskBytes ?? 0) : child.sizeOnDiskBytes;
}

function finish(entries: DiskMapEntry[], starts: number[], ends: number[]): DiskMapLayout {
  const count = entries.length;
  const x0 = Float64Array.from(starts);
  const x1 = Float64Array.from(ends);
  const depth = new Int32Array(count);
  let groupCount = 0;
  for (const entry of entries) if (entry.kind === "smallerItems") groupCount += 1;
  const indexByKey = new EntryIndex(count - groupCount, groupCount);
  const palette: SegmentStyle[] = [];
  const slots = new Map<number, number>();
  let maxDepth = 0;
  for (let i = 0; i < count; i += 1) {
    const entry = entries[i];
    depth[i] = entry.depth;
    if (entry.depth > maxDepth) maxDepth = entry.depth;
    indexByKey.add(entry, i);
    const number = styleNumber(entry);
    let slot = slots.get(number);
    if (slot === undefined) {
      slot = palette.length;
      slots.set(number, slot);
      palette.push(styleOf(entry));
    }
    entry.paletteIndex = slot;
  }
  const ringSizes = new Int32Array(maxDepth + 1);
  for (let i = 0; i < count; i += 1) ringSizes[depth[i]] += 1;
  const rings = Array.from(ringSizes, (size) => new Int32Array(size));
  const ringFill = new Int32Array(maxDepth + 1);
  for (let i = 0; i < count; i += 1) rings[depth[i]][ringFill[depth[i]]++] = i;
  // Counting sort on the palette slot, stable in entry order.
  const slotStart = new Int32Array(palette.length + 1);
  for (const entry of entries) slotStart[entry.paletteIndex + 1] += 1;
  for (let s = 1; s <= palette.length; s += 1) slotStart[s] += slotStart[s - 1];
  const drawOrder = new Int32Array(count);
  for (let i = 0; i < count; i += 1) drawOrder[slotStart[entries[i].paletteIndex]++] = i;
  return { entries, x0, x1, depth, rings: count === 0 ? [] : rings, indexByKey, palette, drawOrder, maxDepth };
}

export function indexOfKey(layout: DiskMapLayout, key: string): number | null {
  return layout.indexByKey.get(key) ?? null;
}

/** The entry's normal colour, for list swatches and drag previews; none for the hatch. */
export function segmentSwatch(layout: DiskMapLayout, key: string): string | null {
  const index = layout.indexByKey.get(key);
  if (index === undefined) return null;
  return segmentColor(layout.palette[layout.entries[index].paletteIndex], false);
}

export interface MapGeometry {
  radius: number;
  hole: number;
  ringWidth: number;
  rings: number;
}

export function mapGeometry(size: number, rings = 5): MapGeometry {
  const radius = size / 2;
  const hole = Math.max(24, Math.round(radius * 0.2));
  return { radius, hole, ringWidth: Math.max(1, (radius - hole - 1) / rings), rings };
}

/** The radius of ring boundary y, counted from the centre (1 is the edge of the hole). */
export function ringRadius(geometry: MapGeometry, y: number): number {
  if (y <= 1) return geometry.hole;
  return Math.min(geometry.radius, geometry.hole + (y - 1) * geometry.ringWidth);
}

/** Whether an arc is drawn, highlighted, hit or worth fetching: slivers are skipped, not widened. */
export function isArcVisible(geometry: MapGeometry, start: number, end: number, y0: number, y1: number): boolean {
  const span = end - start;
  return y1 > 1.001 && y0 < geometry.rings + 1 - 0.001 && span > 0 && span * ringRadius(geometry, y1) > 0.6;
}

/** Four numbers per entry (start, end, inner ring, outer ring) with the focus as the hole. */
export function projectToFocus(
  layout: DiskMapLayout,
  focus: number,
  out: Float64Array = new Float64Array(layout.entries.length * 4),
): Float64Array {
  const { x0, x1, depth } = layout;
  const from = x0[focus];
  const span = Math.max(1e-12, x1[focus] - from);
  const base = depth[focus];
  for (let e = 0, o = 0; e < x0.length; e += 1, o += 4) {
    out[o] = clamp01((x0[e] - from) / span) * tau;
    out[o + 1] = clamp01((x1[e] - from) / span) * tau;
    out[o + 2] = depth[e] - base;
    out[o + 3] = depth[e] - base + 1;
  }
  return out;
}

const clamp01 = (value: number) => (value < 0 ? 0 : value > 1 ? 1 : value);

export type MapHit = { kind: "center" } | { kind: "entry"; index: number };

/** What lies under a point in CSS pixels of the map's square, by the target positions. */
export function hitTestLayout(
  layout: DiskMapLayout,
  focus: number,
  geometry: MapGeometry,
  x: number,
  y: number,
): MapHit | null {
  if (focus < 0 || focus >= layout.entries.length) return null;
  const dx = x - geometry.radius;
  const dy = y - geometry.radius;
  const distance = Math.sqrt(dx * dx + dy * dy);
  const ring = distance < geometry.hole ? 0 : Math.floor((distance - geometry.hole) / geometry.ringWidth) + 1;
  if (ring > geometry.rings) return null;
  if (ring === 0) return { kind: "center" };
  const { x0, x1 } = layout;
  const from = x0[focus];
  const span = x1[focus] - from;
  if (span <= 0) return null;
  const candidates = layout.rings[layout.depth[focus] + ring];
  if (candidates === undefined || candidates.length === 0) return null;
  let theta = Math.atan2(dx, -dy);
  if (theta < 0) theta += tau;
  const v = from + (theta / tau) * span;
  // The last candidate whose start is at or before v.
  let low = 0;
  let high = candidates.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (x0[candidates[mid]] <= v) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  for (let i = found; i >= 0; i -= 1) {
    const index = candidates[i];
    if (x1[index] <= v) {
      if (x1[index] - x0[index] < 1e-12) continue;
      return null;
    }
    if (x0[index] > v) return null;
    const start = clamp01((x0[index] - from) / span) * tau;
    const end = clamp01((x1[index] - from) / span) * tau;
    return isArcVisible(geometry, start, end, ring, ring + 1) ? { kind: "entry", index } : null;
  }
  return null;
}

/** The style key of an entry, as the palette groups it. */
export function entryStyleKey(layout: DiskMapLayout, index: number): string {
  return styleKey(layout.palette[layout.entries[index].paletteIndex]);
}
