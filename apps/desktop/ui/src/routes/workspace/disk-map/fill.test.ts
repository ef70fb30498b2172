import { afterEach, describe, expect, it, vi } from "vitest";
import type { FolderChildrenPage, FolderChildrenRequest } from "../../../bindings";
import { createQueryClient } from "../../../lib/query";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { fixtureItem, fixtureTree, type FixtureNode } from "./fixture-tree";
import {
  fetchGeometry,
  loadMapFolders,
  MapFillSession,
  PacedScheduler,
  selectMapFetchCandidates,
  type ChildrenFilterQuery,
  type MapFillContext,
} from "./fill";
import { buildDiskMapLayout } from "./layout";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  vi.useRealTimers();
});

describe("selectMapFetchCandidates", () => {
  // root: U1 (unloaded), L [LU (unloaded)], M [MU (unloaded)], T (unloaded, a sliver), a file.
  const shape: FixtureNode = {
    name: "root",
    children: [
      { name: "U1", unloaded: true, size: 50_000 },
      { name: "L", children: [{ name: "LU", unloaded: true, size: 30_000 }] },
      { name: "M", children: [{ name: "MU", unloaded: true, size: 10_000 }] },
      { name: "T", unloaded: true, size: 50 },
      { name: "f", size: 9_950 },
    ],
  };
  const tree = fixtureTree(shape);
  const layout = buildDiskMapLayout(tree);
  const at = (name: string) => layout.indexByKey.get(String(tree.id(name)))!;
  const ids = (...names: string[]) => names.map((name) => tree.id(name));

  it.each<[string, string, string[], string[], string[]]>([
    ["visible unloaded folders ring by ring", "root", [], [], ["U1", "LU", "MU"]],
    ["not what failed under the key", "root", ["U1", "MU"], [], ["LU"]],
    ["loaded folders that are stale", "root", [], ["root", "M"], ["root", "U1", "M", "LU", "MU"]],
    ["the focus first, and only inside its range", "L", [], ["L"], ["L", "LU"]],
    ["an unloaded focus alone", "U1", [], [], ["U1"]],
  ])("%s", (_, focus, failed, stale, expected) => {
    expect(selectMapFetchCandidates(layout, at(focus), fetchGeometry, new Set(ids(...failed)), new Set(ids(...stale)))).toEqual(
      ids(...expected),
    );
  });

  it("never chooses a container in the outermost ring, nor anything under a focus of size 0", () => {
    // u1 to u3 lie in rings 2 to 4; u4 and d5 in ring 5.
    let chain: FixtureNode = { name: "d5", unloaded: true, size: 10 };
    for (let i = 4; i >= 1; i -= 1) chain = { name: `d${i}`, children: [chain, { name: `u${i}`, unloaded: true, size: 10 }] };
    const deep = fixtureTree({ name: "root", children: [chain] });
    const deepLayout = buildDiskMapLayout(deep);
    const chosen = selectMapFetchCandidates(deepLayout, 0, fetchGeometry, new Set(), new Set());
    expect(chosen.map((id) => deep.item(id)!.name)).toEqual(["u1", "u2", "u3"]);

    const empty = fixtureTree({ size: 0, children: [{ unloaded: true, size: 0 }] });
    expect(selectMapFetchCandidates(buildDiskMapLayout(empty), 0, fetchGeometry, new Set(), new Set())).toEqual([]);
  });
});

describe("PacedScheduler", () => {
  it("runs one request at a time, at least 100 ms apart, and skips cancelled ones", async () => {
    vi.useFakeTimers();
    const scheduler = new PacedScheduler(() => Date.now());
    const started: Array<[string, number]> = [];
    const t0 = Date.now();
    const request = (name: string, fail = false) => async () => {
      started.push([name, Date.now() - t0]);
      if (fail) throw new Error(name);
      return name;
    };
    const a = scheduler.schedule(request("a", true), () => false);
    const b = scheduler.schedule(request("b"), () => true);
    const c = scheduler.schedule(request("c"), () => false);
    const d = scheduler.schedule(request("d"), () => false);
    await expect(a).rejects.toThrow("a");
    await expect(b).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(250);
    await expect(c).resolves.toBe("c");
    await expect(d).resolves.toBe("d");
    expect(started).toEqual([["a", 0], ["c", 100], ["d", 200]]);
  });
});

describe("loadMapFolders", () => {
  const query: ChildrenFilterQuery = { filter: "folders", minimumSizeOnDiskBytes: 1024, modifiedBeforeEpochSeconds: null, search: null };
  const page = (parentId: number, revision: number | null): FolderChildrenPage => ({
    parentItem: fixtureItem(parentId),
    revision,
    status: "completed",
    scanId: "1",
    parentId,
    page: 0,
    pageSize: 1000,
    totalItems: 0,
    items: [],
  });

  function setUp(answer: (request: FolderChildrenRequest) => unknown, running = false, frame?: (callback: () => void) => void) {
    const state = { key: "k1", revision: 5 as number | null, running };
    const merged: Array<[number[], string]> = [];
    const failures: string[] = [];
    const refills: number[] = [];
    let clock = 1000;
    const session = new MapFillSession(() => clock++, frame);
    bridge = installFakeBridge({
      get_folder_children: (args) => answer((args as { request: FolderChildrenRequest }).request),
    });
    const context: MapFillContext = {
      client: createQueryClient(),
      scanId: "1",
      session,
      current: () => ({ key: state.key, query, revision: state.revision, running: state.running }),
      merge: (pages, key) => merged.push([pages.map((p) => p.parentId), key]),
      failed: (key) => failures.push(key),
      refill: (afterMs) => refills.push(afterMs),
    };
    const requested = () =>
      bridge!.calls.filter((c) => c.command === "get_folder_children").map((c) => (c.args as { request: FolderChildrenRequest }).request.nodeId);
    return { state, merged, failures, refills, session, context, requested };
  }

  /** Answers held until the test lets each folder's answer go. */
  function heldAnswers() {
    const waiting = new Map<number, () => void>();
    const answer = (request: FolderChildrenRequest) =>
      new Promise<FolderChildrenPage>((resolve) => waiting.set(request.nodeId, () => resolve(page(request.nodeId, 5))));
    const release = async (...ids: number[]) => {
      for (const id of ids) waiting.get(id)!();
      // Let the answers through the query cache.
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { answer, release };
  }

  /** Frames that run only when the test says so. */
  function heldFrames() {
    const pending: Array<() => void> = [];
    return { frame: (callback: () => void) => void pending.push(callback), run: () => pending.splice(0).forEach((f) => f()) };
  }

  it("keeps at most eight map requests in flight and never asks twice for a folder on its way", async () => {
    const { answer, release } = heldAnswers();
    const { context, requested } = setUp(answer);
    const first = loadMapFolders(context, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], () => false, true);
    await release();
    expect(requested()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    void loadMapFolders(context, [2, 9, 10], () => false, true);
    await release();
    expect(requested()).toHaveLength(8);
    // The tree's own loads are not held back by the map's.
    void loadMapFolders(context, [2, 11]);
    await release();
    expect(requested()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 11]);
    // The tree's load counts among the eight while it runs.
    await release(1);
    void loadMapFolders(context, [2, 9, 10], () => false, true);
    await release();
    expect(requested()).toHaveLength(9);
    await release(11);
    void loadMapFolders(context, [2, 9, 10], () => false, true);
    await release();
    expect(requested()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 11, 9]);
    await release(2, 3, 4, 5, 6, 7, 8, 9);
    await first;
  });

  it("merges the answers of one frame together, as they come", async () => {
    const { answer, release } = heldAnswers();
    const frames = heldFrames();
    const { context, merged } = setUp(answer, false, frames.frame);
    const done = loadMapFolders(context, [1, 2, 3], () => false, true);
    await release(1, 3);
    frames.run();
    expect(merged).toEqual([[[1, 3], "k1"]]);
    await release(2);
    frames.run();
    await done;
    expect(merged).toEqual([[[1, 3], "k1"], [[2], "k1"]]);
  });

  it("fills an answered folder's slot before its frame merges it", async () => {
    const { answer, release } = heldAnswers();
    const frames = heldFrames();
    const { context, merged, requested } = setUp(answer, false, frames.frame);
    const ids = [1, 2, 3, 4, 5, 6, 7, 8, 9];
    context.refill = () => void loadMapFolders(context, ids, () => false, true);
    void loadMapFolders(context, ids, () => false, true);
    await release();
    expect(requested()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    await release(1);
    expect(merged).toEqual([]);
    expect(requested()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    frames.run();
    expect(merged).toEqual([[[1], "k1"]]);
    await release(2, 3, 4, 5, 6, 7, 8, 9);
    frames.run();
  });

  it("does not ask again for a folder whose answer waits for its frame or for the tree to show it", async () => {
    const { answer, release } = heldAnswers();
    const frames = heldFrames();
    const { context, session, requested } = setUp(answer, false, frames.frame);
    const done = loadMapFolders(context, [1], () => false, true);
    await release(1);
    void loadMapFolders(context, [1], () => false, true);
    await release();
    frames.run();
    await done;
    void loadMapFolders(context, [1], () => false, true);
    await release();
    expect(requested()).toEqual([1]);
    session.landed(() => false);
    void loadMapFolders(context, [1], () => false, true);
    await release();
    expect(requested()).toEqual([1]);
    session.landed((nodeId) => nodeId === 1);
    void loadMapFolders(context, [1], () => false, true);
    await release();
    expect(requested()).toEqual([1, 1]);
  });

  it("runs the selection again when an answer changed nothing, after a pause when not ready", async () => {
    const { context, state, refills } = setUp((request) => {
      if (request.nodeId === 1) throw { message: "Scan results are not ready: NotReady" };
      if (request.nodeId === 2) state.key = "k2";
      return page(request.nodeId, 5);
    });
    await loadMapFolders(context, [1]);
    expect(refills).toEqual([250]);
    await loadMapFolders(context, [2]);
    expect(refills).toEqual([250, 0]);
  });

  it("asks for eight at a time when idle, with the current filter, and merges the pages", async () => {
    const { context, merged, requested } = setUp((request) => page(request.nodeId, 5));
    await loadMapFolders(context, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], () => false, true);
    expect(requested()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(merged).toEqual([[[1, 2, 3, 4, 5, 6, 7, 8], "k1"]]);
    expect(bridge!.calls[0].args.request).toEqual({
      scanId: "1", nodeId: 1, sort: "size", direction: "descending", filter: "folders", minimumSizeOnDiskBytes: 1024,
      modifiedBeforeEpochSeconds: null, search: null, page: 0, pageSize: 1000, expandSmallerItems: false,
    });
  });

  it("merges every row of a folder whose restricted children outgrow one clamped page", async () => {
    // Restricted children are never folded: 200 of them and the group span two pages of 128.
    const rows: FolderChildrenPage["items"] = [
      { kind: "smallerItems", parentId: 1, itemCount: 30, logicalBytes: 30, sizeOnDiskBytes: 30 },
      ...Array.from({ length: 200 }, (_, i) => ({ kind: "item" as const, item: { ...fixtureItem(10 + i), itemType: "restricted" as const } })),
    ];
    const { context } = setUp((request) => ({
      ...page(request.nodeId, 5),
      pageSize: 128,
      page: request.page,
      totalItems: rows.length,
      items: rows.slice(request.page * 128, (request.page + 1) * 128),
    }));
    const pages: FolderChildrenPage[] = [];
    context.merge = (used) => pages.push(...used);
    await loadMapFolders(context, [1]);
    expect(pages).toHaveLength(1);
    expect(pages[0].items).toEqual(rows);
  });

  it("asks for one folder at a time while the scan runs, least recently requested first", async () => {
    const { context, session, requested } = setUp((request) => page(request.nodeId, 5), true);
    session.lastRequested.set(1, 50);
    session.lastRequested.set(2, 10);
    await loadMapFolders(context, [1, 2, 3], () => false, true);
    await loadMapFolders(context, [1, 2, 3], () => false, true);
    await loadMapFolders(context, [1, 2, 3], () => false, true);
    expect(requested()).toEqual([3, 2, 1]);
    // The tree's own loads are never paced.
    await loadMapFolders(context, [4, 5]);
    expect(requested()).toEqual([3, 2, 1, 4, 5]);
  });

  it("drops pages older than the scan result, and everything after a cancel or a key change", async () => {
    const { context, state, merged } = setUp((request) => page(request.nodeId, request.nodeId === 1 ? 4 : request.nodeId === 2 ? null : 5));
    await loadMapFolders(context, [1, 2, 3]);
    expect(merged).toEqual([[[2, 3], "k1"]]);

    await loadMapFolders(context, [1, 2, 3], () => true);
    const pending = loadMapFolders(context, [2, 3]);
    state.key = "k2";
    await pending;
    expect(merged).toHaveLength(1);
  });

  it("ignores not-ready answers and asks for a failing folder once per key", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { context, state, failures, requested, merged } = setUp((request) => {
      if (request.nodeId === 1) throw { message: "Scan results are not ready: Busy" };
      if (request.nodeId === 2) throw { message: "Could not read C:\\x" };
      return page(request.nodeId, 5);
    });
    await loadMapFolders(context, [1, 2, 3]);
    expect(failures).toEqual(["k1"]);
    expect(warn).toHaveBeenCalledWith("[map] could not load folder", 2, expect.objectContaining({ message: "Could not read C:\\x" }));
    expect(merged).toEqual([[[3], "k1"]]);
    const before = requested().length;
    await loadMapFolders(context, [1, 2]);
    expect(requested().slice(before).filter((id) => id === 2)).toEqual([]);
    state.key = "k2";
    await loadMapFolders(context, [2]);
    expect(requested().at(-1)).toBe(2);
  });
});
