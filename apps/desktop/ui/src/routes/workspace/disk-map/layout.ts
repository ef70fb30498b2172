// The Disk Map's flattened ring layout: every loaded node below a root as one segment, with
// its angles in typed arrays, grouped by colour so the canvas fills each style in one call.
// The geometry, the projection to a focused segment and the one visibility rule that drawing,
// hit testing and the choice of folders to fetch all share live here too.
import type { HierarchySegment, ItemType, StorageItem } from "../../../bindings";
import { segmentColor, styleKey, branchHue, type SegmentStyle } from "./colors";

/** One node of the workspace's tree: its item and, once loaded, its children list. */
export interface MapTreeNode {
  readonly item: StorageItem;
  readonly children?: readonly HierarchySegment[];
}

/**
 * What the layout reads of the workspace's tree. A layout reads its tree again when an entry
 * is first asked for, so a tree given to it must not change (the workspace's never does).
 */
export interface MapTreeSource {
  readonly rootId: number;
  item(nodeId: number): StorageItem | undefined;
  segments(nodeId: number): readonly HierarchySegment[] | undefined;
  /** The item and the children list in one lookup, which is all the layout asks per node. */
  node(nodeId: number): MapTreeNode | undefined;
}

/** One segment. A class, so the entries that are made share one shape. */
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
    paletteIndex: number,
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
    this.paletteIndex = paletteIndex;
  }

  /** The node id as decimal text, or "smaller:" and the parent id for a group. */
  get key(): string {
    return this.kind === "item" ? String(this.nodeId) : `smaller:${this.parentId}`;
  }
}

const groupFlag = 1;
const containerFlag = 2;
const loadedFlag = 4;

/**
 * The entries of a layout, in pre-order. The layout keeps each entry's fields in columns and
 * makes the entry object only when it is first read: a large layout has tens of thousands of
 * segments, of which drawing, hit testing and fetching read the columns and the rest of the
 * page reads a handful, and an object for each would cost more than all the other work.
 */
export class DiskMapEntries implements Iterable<DiskMapEntry> {
  readonly length: number;
  private readonly tree: MapTreeSource;
  /** The node id of an item, the parent's id of a group. */
  private readonly ids: Float64Array;
  private readonly flags: Uint8Array;
  private readonly depth: Int32Array;
  private readonly branch: Int32Array;
  private readonly sibling: Int32Array;
  private readonly paletteIndex: Int32Array;
  private readonly made = new Map<number, DiskMapEntry>();

  constructor(
    tree: MapTreeSource,
    columns: { ids: Float64Array; flags: Uint8Array; depth: Int32Array; branch: Int32Array; sibling: Int32Array; paletteIndex: Int32Array },
  ) {
    this.tree = tree;
    this.length = columns.ids.length;
    this.ids = columns.ids;
    this.flags = columns.flags;
    this.depth = columns.depth;
    this.branch = columns.branch;
    this.sibling = columns.sibling;
    this.paletteIndex = columns.paletteIndex;
  }

  /** The entry at an index; none outside the list. */
  at(index: number): DiskMapEntry | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.length) return undefined;
    let entry = this.made.get(index);
    if (entry === undefined) {
      entry = this.make(index);
      this.made.set(index, entry);
    }
    return entry;
  }

  *[Symbol.iterator](): Iterator<DiskMapEntry> {
    for (let index = 0; index < this.length; index += 1) yield this.at(index)!;
  }

  isGroup(index: number): boolean {
    return (this.flags[index] & groupFlag) !== 0;
  }

  isContainer(index: number): boolean {
    return (this.flags[index] & containerFlag) !== 0;
  }

  isLoaded(index: number): boolean {
    return (this.flags[index] & loadedFlag) !== 0;
  }

  /** The node id of an item entry; none for a group. */
  nodeId(index: number): number | null {
    return this.isGroup(index) ? null : this.ids[index];
  }

  /** The entry's index in the layout's palette. */
  paletteSlot(index: number): number {
    return this.paletteIndex[index];
  }

  /** The node id of an item, the parent's id of a group: with the kind, the entry's key. */
  keyId(index: number): number {
    return this.ids[index];
  }

  private make(index: number): DiskMapEntry {
    const id = this.ids[index];
    const node = this.tree.node(id);
    if (node === undefined) throw new Error(`the Disk Map's tree no longer holds node ${id}`);
    const depth = this.depth[index];
    const branch = this.branch[index];
    const sibling = this.sibling[index];
    const loaded = this.isLoaded(index);
    const palette = this.paletteIndex[index];
    if (this.isGroup(index)) {
      const group = node.children?.[sibling];
      if (group?.kind !== "smallerItems") throw new Error(`the Disk Map's tree no longer holds the group of node ${id}`);
      return new DiskMapEntry("smallerItems", null, id, "Smaller Items", null, group.sizeOnDiskBytes, group.itemCount, depth, branch, sibling, loaded, palette);
    }
    const { item } = node;
    return new DiskMapEntry("item", item.id, item.parentId, item.name, item.itemType, item.sizeOnDiskBytes, 0, depth, branch, sibling, loaded, palette);
  }
}

/**
 * Open addressing over typed arrays from a node id to an entry index: a large layout fills
 * it in a fraction of the time a Map takes, and without garbage per entry. It keeps only the
 * indices and reads the ids from the layout's own column: a third of the memory to fill.
 */
class IdTable {
  /** The entry index plus one; 0 marks a free slot, so a new table needs no filling. */
  private readonly values: Int32Array;
  private readonly mask: number;

  constructor(
    capacity: number,
    private readonly ids: Float64Array,
  ) {
    // At most two thirds full, so a probe rarely runs long.
    let size = 16;
    while (size < capacity * 1.5) size *= 2;
    this.values = new Int32Array(size);
    this.mask = size - 1;
  }

  private slot(id: number): number {
    // Ids stay below 2^53: mix the high and low words.
    return Math.imul((id >>> 0) ^ Math.floor(id / 4294967296), 0x9e3779b1) & this.mask;
  }

  /** Enters an entry by its index; a later entry of the same id takes the key. */
  add(index: number): void {
    const id = this.ids[index];
    let i = this.slot(id);
    while (this.values[i] !== 0 && this.ids[this.values[i] - 1] !== id) i = (i + 1) & this.mask;
    this.values[i] = index + 1;
  }

  get(id: number): number | undefined {
    for (let i = this.slot(id), v = this.values[i]; v !== 0; i = (i + 1) & this.mask, v = this.values[i]) {
      if (this.ids[v - 1] === id) return v - 1;
    }
    return undefined;
  }
}

/** The entry index of a key; kept by number, so building it makes no texts. */
export class EntryIndex {
  private readonly items: IdTable;
  private readonly groups: IdTable;

  /** Over the layout's key ids, with the group entries flagged. */
  constructor(ids: Float64Array, flags: Uint8Array, groups: number) {
    this.items = new IdTable(ids.length - groups, ids);
    this.groups = new IdTable(groups, ids);
    for (let i = 0; i < ids.length; i += 1) ((flags[i] & groupFlag) !== 0 ? this.groups : this.items).add(i);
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

  /** The index of the entry with the same key as another layout's entry at an index. */
  of(entries: DiskMapEntries, index: number): number | undefined {
    const id = entries.keyId(index);
    return entries.isGroup(index) ? this.groups.get(id) : this.items.get(id);
  }
}

export interface DiskMapLayout {
  entries: DiskMapEntries;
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
// The least share of its parent's arc a restricted entry gets: wide enough to be drawn and hit
// on the innermost ring, where the hole's 24 px radius makes 0.6 px about 0.4 %.
const restrictedShare = 0.01;
const isContainerType = (type: ItemType | null) => type === "drive" || type === "folder";

// One small number per style key, so finding an entry's palette slot is an array read:
// 0 to 2 the fixed kinds, 3 to 11 the file depths, then hue, depth and variant of a branch.
const styleNumbers = 12 + 360 * 27;

/**
 * The walk's scratch, kept between builds: its stack of pending entries and the widths of one
 * node's children.
 */
class Scratch {
  // A pending entry: its node (none for a group, or for a node the tree lacks), and in one
  // array, `slotSize` numbers per entry: a group's parent id (or `noGroup`), its angles, depth,
  // branch and sibling index.
  stackCapacity = 0;
  stackNode: Array<MapTreeNode | undefined> = [];
  stack = new Float64Array(0);

  childCapacity = 0;
  childNodes: Array<MapTreeNode | undefined> = [];
  childBytes = new Float64Array(0);
  childStarts = new Float64Array(0);
  childLifted = new Uint8Array(0);

  reserveStack(count: number): void {
    if (count <= this.stackCapacity) return;
    const size = Math.max(256, this.stackCapacity * 2, count);
    this.stack = widen(this.stack, new Float64Array(size * slotSize));
    this.stackCapacity = size;
  }

  reserveChildren(count: number): void {
    if (count <= this.childCapacity) return;
    const size = Math.max(256, this.childCapacity * 2, count);
    this.childBytes = new Float64Array(size);
    this.childStarts = new Float64Array(size);
    this.childLifted = new Uint8Array(size);
    this.childCapacity = size;
  }
}

/**
 * The columns of one layout, which the walk writes in place: a build cannot know its count in
 * advance, so they start at about the last builds' count (the next is most often about as large)
 * and grow when the walk outruns them; the layout keeps views of them. Floats: x0, x1, ids; ints:
 * depth, palette slot, branch, sibling, rings, draw order.
 */
class Columns {
  capacity: number;
  floats: Float64Array;
  ints: Int32Array;
  flags: Uint8Array;
  x0!: Float64Array;
  x1!: Float64Array;
  ids!: Float64Array;
  depth!: Int32Array;
  slots!: Int32Array;
  branch!: Int32Array;
  sibling!: Int32Array;

  constructor(capacity: number) {
    this.capacity = capacity;
    this.floats = new Float64Array(capacity * 3);
    this.ints = new Int32Array(capacity * 6);
    this.flags = new Uint8Array(capacity);
    this.view();
  }

  /** Doubles the room, keeping the first `count` entries. */
  grow(count: number): void {
    this.resize(this.capacity * 2, count);
  }

  /** Room for exactly the first `count` entries, which it keeps. */
  fit(count: number): void {
    this.resize(count, count);
  }

  float(k: number, count = this.capacity): Float64Array {
    return this.floats.subarray(k * this.capacity, k * this.capacity + count);
  }

  int(k: number, count = this.capacity): Int32Array {
    return this.ints.subarray(k * this.capacity, k * this.capacity + count);
  }

  private resize(size: number, count: number): void {
    const { floats, ints, flags, capacity } = this;
    this.capacity = size;
    this.floats = new Float64Array(this.capacity * 3);
    this.ints = new Int32Array(this.capacity * 6);
    this.flags = new Uint8Array(this.capacity);
    for (let k = 0; k < 3; k += 1) this.floats.set(floats.subarray(k * capacity, k * capacity + count), k * this.capacity);
    for (let k = 0; k < 4; k += 1) this.ints.set(ints.subarray(k * capacity, k * capacity + count), k * this.capacity);
    this.flags.set(flags.subarray(0, count));
    this.view();
  }

  private view(): void {
    this.x0 = this.float(0);
    this.x1 = this.float(1);
    this.ids = this.float(2);
    this.depth = this.int(0);
    this.slots = this.int(1);
    this.branch = this.int(2);
    this.sibling = this.int(3);
  }
}

/** About the entry count of the last builds, from which the next one's columns start. */
let lastCount = 0;

function widen<T extends Float64Array | Int32Array | Uint8Array>(from: T, to: T): T {
  to.set(from);
  return to;
}

const scratch = new Scratch();
/** Marks a stack slot that holds no group. */
const noGroup = -1;
const slotSize = 6;

/** Appends the walk's entries to the scratch columns, finding each one's palette slot. */
class LayoutBuilder {
  readonly palette: SegmentStyle[] = [];
  count = 0;
  groups = 0;
  maxDepth = 0;
  /** Entries per depth and per palette slot, counted as they come for the rings and the draw order. */
  private readonly perDepth: number[] = [];
  private readonly perSlot: number[] = [];
  private readonly slotByNumber = new Int32Array(styleNumbers).fill(-1);
  private readonly hueByBranch: number[] = [];

  private readonly columns = new Columns(Math.max(1024, lastCount + (lastCount >> 4)));

  add(id: number, flags: number, itemType: ItemType | null, a0: number, a1: number, depth: number, branch: number, sibling: number): void {
    const i = this.count;
    const c = this.columns;
    if (i === c.capacity) c.grow(i);
    this.count = i + 1;
    c.x0[i] = a0;
    c.x1[i] = a1;
    c.ids[i] = id;
    c.depth[i] = depth;
    c.branch[i] = branch;
    c.sibling[i] = sibling;
    c.flags[i] = flags;
    if (depth > this.maxDepth) this.maxDepth = depth;
    // Depths grow one at a time along the walk, so the list stays packed.
    if (depth < this.perDepth.length) this.perDepth[depth] += 1;
    else this.perDepth.push(1);
    if ((flags & groupFlag) !== 0) this.groups += 1;
    const number = this.styleNumber(flags, itemType, depth, branch, sibling);
    let slot = this.slotByNumber[number];
    if (slot === -1) {
      slot = this.palette.length;
      this.slotByNumber[number] = slot;
      this.palette.push(this.styleOf(flags, itemType, depth, branch, sibling));
      this.perSlot.push(0);
    }
    this.perSlot[slot] += 1;
    c.slots[i] = slot;
  }

  private hue(branch: number): number {
    const b = branch + 1;
    let hue = this.hueByBranch[b];
    if (hue === undefined) {
      // Fill any gap first, so the array stays packed.
      for (let k = this.hueByBranch.length; k <= b; k += 1) this.hueByBranch.push(branchHue(k - 1));
      hue = this.hueByBranch[b];
    }
    return hue;
  }

  private styleNumber(flags: number, itemType: ItemType | null, depth: number, branch: number, sibling: number): number {
    if ((flags & groupFlag) !== 0) return 0;
    if (itemType === "unknownSpace") return 1;
    if (itemType === "restricted") return 2;
    const shade = depth < 8 ? depth : 8;
    if ((flags & containerFlag) === 0) return 3 + shade;
    return 12 + this.hue(branch) * 27 + shade * 3 + (sibling % 3);
  }

  private styleOf(flags: number, itemType: ItemType | null, depth: number, branch: number, sibling: number): SegmentStyle {
    if ((flags & groupFlag) !== 0) return { kind: "smaller" };
    if (itemType === "unknownSpace") return { kind: "unknown" };
    if (itemType === "restricted") return { kind: "restricted" };
    const shade = Math.min(depth, 8);
    if ((flags & containerFlag) !== 0) return { kind: "branch", hue: this.hue(branch), depth: shade, variant: sibling % 3 };
    return { kind: "file", depth: shade };
  }

  finish(tree: MapTreeSource): DiskMapLayout {
    const { count, palette, maxDepth, columns } = this;
    // Let a smaller build lower the next start only slowly: the workspace lays out the whole
    // tree on every change, and only at times a focus's small part of it.
    lastCount = Math.max(count, lastCount >> 1);
    // A layout much smaller than its room keeps none it does not use.
    if (count * 2 < columns.capacity) columns.fit(count);
    const x0 = columns.float(0, count);
    const x1 = columns.float(1, count);
    const ids = columns.float(2, count);
    const depth = columns.int(0, count);
    const paletteIndex = columns.int(1, count);
    const flags = columns.flags.subarray(0, count);
    const entries = new DiskMapEntries(tree, {
      ids,
      flags,
      depth,
      branch: columns.int(2, count),
      sibling: columns.int(3, count),
      paletteIndex,
    });
    const indexByKey = new EntryIndex(ids, flags, this.groups);
    const ringStore = columns.int(4, count);
    let ringStart = 0;
    const rings = this.perDepth.map((size) => {
      const ring = ringStore.subarray(ringStart, ringStart + size);
      ringStart += size;
      return ring;
    });
    const ringFill = new Int32Array(rings.length);
    for (let i = 0; i < count; i += 1) {
      const d = depth[i];
      rings[d][ringFill[d]++] = i;
    }
    // Counting sort on the palette slot, stable in entry order.
    const slotStart = new Int32Array(palette.length);
    for (let slot = 1; slot < palette.length; slot += 1) slotStart[slot] = slotStart[slot - 1] + this.perSlot[slot - 1];
    const drawOrder = columns.int(5, count);
    for (let i = 0; i < count; i += 1) drawOrder[slotStart[paletteIndex[i]]++] = i;
    return { entries, x0, x1, depth, rings: count === 0 ? [] : rings, indexByKey, palette, drawOrder, maxDepth };
  }
}

export function buildDiskMapLayout(tree: MapTreeSource, rootId: number = tree.rootId): DiskMapLayout {
  const out = new LayoutBuilder();
  const s = scratch;
  // Depth-first pre-order on an explicit stack: children pushed last-first pop in list order.
  // An item child is pushed as its tree node (none when the tree lacks it), found once while
  // its parent sums the sizes; a group as its parent's id.
  s.reserveStack(1);
  s.stackNode[0] = tree.node(rootId);
  s.stack.set([noGroup, 0, tau, 0, -1, 0], 0);
  let top = 1;
  while (top > 0) {
    top -= 1;
    const node = s.stackNode[top];
    s.stackNode[top] = undefined;
    const { stack } = s;
    const at = top * slotSize;
    const groupOf = stack[at];
    const a0 = stack[at + 1];
    const a1 = stack[at + 2];
    const depth = stack[at + 3];
    const branch = stack[at + 4];
    const sibling = stack[at + 5];
    if (groupOf !== noGroup) {
      out.add(groupOf, groupFlag | loadedFlag, null, a0, a1, depth, branch, sibling);
      continue;
    }
    if (node === undefined) continue;
    const { item, children } = node;
    const flags = (isContainerType(item.itemType) ? containerFlag : 0) | (children !== undefined ? loadedFlag : 0);
    out.add(item.id, flags, item.itemType, a0, a1, depth, branch, sibling);
    if (children === undefined || children.length === 0) continue;

    const count = children.length;
    s.reserveChildren(count);
    const { childNodes, childBytes, childStarts, childLifted } = s;
    let sum = 0;
    let restricted = 0;
    for (let index = 0; index < count; index += 1) {
      const child = children[index];
      let size: number;
      if (child.kind === "item") {
        const found = tree.node(child.nodeId);
        childNodes[index] = found;
        size = found === undefined ? 0 : found.item.sizeOnDiskBytes;
        if (found !== undefined && found.item.itemType === "restricted") restricted += 1;
      } else {
        childNodes[index] = undefined;
        size = child.sizeOnDiskBytes;
      }
      childBytes[index] = size;
      sum += size;
    }
    const span = a1 - a0;
    const denominator = Math.max(item.sizeOnDiskBytes, sum);
    let scale = denominator > 0 ? span / denominator : 0;
    // A restricted folder's size is unknown, often 0 bytes known: lift it to a minimal share
    // so its segment stays to click, and take that room from its siblings.
    let lift = 0;
    if (restricted > 0) {
      const least = Math.min(span * restrictedShare, span / restricted);
      let liftedBytes = 0;
      let lifted = 0;
      for (let index = 0; index < count; index += 1) {
        const low = childNodes[index]?.item.itemType === "restricted" && childBytes[index] * scale < least;
        childLifted[index] = low ? 1 : 0;
        if (low) {
          liftedBytes += childBytes[index];
          lifted += 1;
        }
      }
      if (lifted > 0) {
        lift = least;
        const rest = denominator - liftedBytes;
        scale = rest > 0 ? (span - lifted * lift) / rest : 0;
      }
    }
    // Starts run forward from a0; the pushes go backwards so the first child pops first.
    let p = a0;
    for (let index = 0; index < count; index += 1) {
      childStarts[index] = p;
      p += lift > 0 && childLifted[index] === 1 ? lift : childBytes[index] * scale;
    }
    if (top + count > s.stackCapacity) s.reserveStack(top + count);
    const pending = s.stack;
    const childDepth = depth + 1;
    let end = p;
    for (let index = count - 1; index >= 0; index -= 1) {
      const start = childStarts[index];
      const at = top * slotSize;
      s.stackNode[top] = childNodes[index];
      pending[at] = children[index].kind === "item" ? noGroup : item.id;
      pending[at + 1] = start;
      pending[at + 2] = end;
      pending[at + 3] = childDepth;
      pending[at + 4] = depth === 0 ? index : branch;
      pending[at + 5] = index;
      top += 1;
      end = start;
    }
  }
  s.childNodes.fill(undefined);
  return out.finish(tree);
}

export function indexOfKey(layout: DiskMapLayout, key: string): number | null {
  return layout.indexByKey.get(key) ?? null;
}

/** The entry's normal colour, for list swatches and drag previews; none for the hatch. */
export function segmentSwatch(layout: DiskMapLayout, key: string): string | null {
  const index = layout.indexByKey.get(key);
  if (index === undefined) return null;
  return segmentColor(layout.palette[layout.entries.paletteSlot(index)], false);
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
  out: Float64Array = new Float64Array(layout.x0.length * 4),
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
  if (focus < 0 || focus >= layout.x0.length) return null;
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
  return styleKey(layout.palette[layout.entries.paletteSlot(index)]);
}
