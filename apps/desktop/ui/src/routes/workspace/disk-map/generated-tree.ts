// The loaded part of the benchmark's generated tree (a million files in 74,000 folders, 6 to
// 10 levels deep), as the map holds it once the five rings below the root are filled: every
// folder down to depth 4 has its children. Seeded, so runs compare.
import type { HierarchySegment, StorageItem } from "../../../bindings";
import { fixtureItem } from "./fixture-tree";
import type { MapTreeSource } from "./layout";

export function generatedTree({ files = 1_000_000, folders = 74_000, loadedDepth = 4, seed = 42 } = {}): MapTreeSource & {
  entries: number;
} {
  let state = seed >>> 0;
  const below = (n: number) => {
    // xorshift32: small and deterministic.
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return n === 0 ? 0 : state % n;
  };
  const parent = [-1];
  const depth = [0];
  let next = 0;
  while (parent.length < folders) {
    let pick = parent.length < 200 ? next++ % parent.length : Math.floor(parent.length / 3) + below(parent.length - Math.floor(parent.length / 3));
    if (depth[pick] >= 10) pick = below(parent.length);
    if (depth[pick] >= 10) continue;
    parent.push(pick);
    depth.push(depth[pick] + 1);
  }
  const children: number[][] = parent.map(() => []);
  for (let id = 1; id < folders; id += 1) children[parent[id]].push(id);
  const fileSizes: number[][] = parent.map(() => []);
  for (let i = 0; i < files; i += 1) {
    const folder = below(folders);
    const roll = below(1000);
    // Written files and hard links take a block; sparse files and links take nothing.
    fileSizes[folder].push(roll < 10 || (roll >= 15 && roll < 300) ? 4096 : 0);
  }
  const size = new Array<number>(folders).fill(0);
  for (let id = folders - 1; id >= 0; id -= 1) {
    size[id] += fileSizes[id].reduce((a, b) => a + b, 0);
    if (id > 0) size[parent[id]] += size[id];
  }

  // Held as the workspace's tree holds it: one node per id with its item and loaded children.
  const nodes = new Map<number, { item: StorageItem; children?: HierarchySegment[] }>();
  let fileId = folders;
  const visit = (id: number) => {
    const node: { item: StorageItem; children?: HierarchySegment[] } = {
      item: fixtureItem(id, { parentId: id === 0 ? null : parent[id], name: `folder_${id}`, sizeOnDiskBytes: size[id], childCount: children[id].length + fileSizes[id].length }),
    };
    nodes.set(id, node);
    if (depth[id] > loadedDepth) return;
    const list: HierarchySegment[] = [];
    const byId = [...children[id]].sort((a, b) => size[b] - size[a]);
    for (const child of byId) {
      list.push({ kind: "item", nodeId: child });
      visit(child);
    }
    for (const bytes of fileSizes[id]) {
      const fid = fileId++;
      nodes.set(fid, { item: fixtureItem(fid, { parentId: id, name: `file_${fid}`, itemType: "file", sizeOnDiskBytes: bytes }), children: [] });
      list.push({ kind: "item", nodeId: fid });
    }
    node.children = list;
  };
  visit(0);
  return {
    rootId: 0,
    item: (id) => nodes.get(id)?.item,
    segments: (id) => nodes.get(id)?.children,
    node: (id) => nodes.get(id),
    entries: nodes.size,
  };
}
