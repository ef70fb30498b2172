import { describe, expect, it } from "vitest";
import type { FolderChildrenPage, StorageItem } from "../../bindings";
import {
  childrenRequest,
  defaultChildrenQuery,
  effectiveQuery,
  emptyListMessage,
  nextPage,
  settleSearchFolder,
  storeQuery,
  type ChildrenQuery,
} from "./children-query";

const query = (overrides: Partial<ChildrenQuery>): ChildrenQuery => ({ ...defaultChildrenQuery, ...overrides });

describe("childrenRequest", () => {
  it.each([
    ["the default query", query({}), {}, { page: 0, expandSmallerItems: false, search: null }],
    ["a search lists every match", query({ search: " Report " }), {}, { page: 0, expandSmallerItems: true, search: " Report " }],
    ["a blank search does not", query({ search: "   " }), {}, { expandSmallerItems: false }],
    ["an expansion page", query({}), { expandSmallerItems: true, page: 2 }, { page: 2, expandSmallerItems: true }],
    ["a search's collapsed page when asked", query({ search: "a" }), { expandSmallerItems: false }, { expandSmallerItems: false }],
  ])("%s", (_, q, options, expected) => {
    const request = childrenRequest("7", 3, q, options);
    expect(request).toMatchObject({ scanId: "7", nodeId: 3, pageSize: 1000, sort: q.sort, filter: q.filter, ...expected });
  });
});

describe("emptyListMessage", () => {
  it.each([
    [query({}), "This folder is empty."],
    [query({ search: "  cat  " }), 'No items match "cat".'],
    [query({ filter: "files" }), "This folder contains no files."],
    [query({ filter: "folders" }), "This folder contains no subfolders."],
    [query({ filter: "images" }), "No items match the current filters."],
    [query({ minimumSizeOnDiskBytes: 1 }), "No items match the current filters."],
    [query({ modifiedBeforeEpochSeconds: 1 }), "No items match the current filters."],
    [query({ filter: "files", search: "x" }), 'No items match "x".'],
    [query({ filter: "files", minimumSizeOnDiskBytes: 10_000_000 }), "No items match the current filters."],
    [query({ filter: "folders", minimumSizeOnDiskBytes: 10_000_000 }), "No items match the current filters."],
    [query({ filter: "files", modifiedBeforeEpochSeconds: 1 }), "No items match the current filters."],
    [query({ filter: "folders", modifiedBeforeEpochSeconds: 1 }), "No items match the current filters."],
    [query({ filter: "files", minimumSizeOnDiskBytes: 0 }), "No items match the current filters."],
  ])("%j", (q, text) => {
    expect(emptyListMessage(q)).toBe(text);
  });
});

describe("a search belongs to its folder", () => {
  const searchedInA = storeQuery(query({ search: "log" }), "C:\\A");

  it("applies in the folder where it was typed and comes back there", () => {
    expect(effectiveQuery(searchedInA, "C:\\A").search).toBe("log");
    expect(effectiveQuery(searchedInA, "C:\\B")).toEqual(query({ search: null }));
    expect(effectiveQuery(searchedInA, "C:\\A").search).toBe("log");
  });

  it("is gone for good once the query changes in another folder", () => {
    const sortedInB = storeQuery({ ...effectiveQuery(searchedInA, "C:\\B"), sort: "name" }, "C:\\B");
    expect(effectiveQuery(sortedInB, "C:\\A")).toEqual(query({ sort: "name" }));
  });

  // The toolbar takes input while the workspace still loads its first folder.
  it("typed before any folder is in focus, belongs to the folder that comes into focus", () => {
    const typedWhileLoading = storeQuery(query({ search: "log" }), undefined);
    expect(effectiveQuery(typedWhileLoading, undefined).search).toBe("log");
    const settled = settleSearchFolder(typedWhileLoading, "C:\\C");
    expect(effectiveQuery(settled, "C:\\C").search).toBe("log");
    expect(effectiveQuery(settled, "C:\\D").search).toBeNull();
    expect(settleSearchFolder(searchedInA, "C:\\C")).toBe(searchedInA);
  });
});

describe("nextPage", () => {
  // Like the back end: a page is clamped to `clamp` rows and page k starts at k times that.
  const fetchPage = (total: number, clamp: number) => (page: number): FolderChildrenPage => {
    const from = Math.min(page * clamp, total);
    const ids = Array.from({ length: Math.min(clamp, total - from) }, (_, i) => from + i);
    return {
      scanId: "7",
      parentId: 3,
      page,
      pageSize: clamp,
      totalItems: total,
      items: ids.map((id) => ({ kind: "item", item: { id } as StorageItem })),
    };
  };
  const held = (total: number, clamp: number, wanted: number) => {
    const pages: FolderChildrenPage[] = [];
    for (let next = nextPage(pages, wanted); next !== null; next = nextPage(pages, wanted)) {
      pages.push(fetchPage(total, clamp)(next));
    }
    return pages.flatMap((p) => p.items.map((child) => (child.kind === "item" ? child.item.id : -1)));
  };
  const firstIds = (count: number) => Array.from({ length: count }, (_, i) => i);

  it.each([
    ["clamped pages until the first thousand", 10_000, 123, 1107],
    ["clamped pages until all of fewer", 500, 123, 500],
    ["an unclamped page", 10_000, 1000, 1000],
    ["a thousand exactly", 1000, 123, 1000],
    ["no matches", 0, 123, 0],
    ["a one-row clamp", 5, 1, 5],
  ])("%s", (_, total, clamp, count) => {
    expect(held(total, clamp, 1000)).toEqual(firstIds(count));
  });

  it("waits for a page on its way, and stops on an empty page", () => {
    expect(nextPage([fetchPage(10_000, 123)(0), undefined], 1000)).toBeNull();
    expect(nextPage([fetchPage(10_000, 123)(0), { ...fetchPage(10_000, 123)(1), items: [] }], 1000)).toBeNull();
  });
});
