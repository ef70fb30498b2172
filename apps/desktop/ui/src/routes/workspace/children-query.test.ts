import { describe, expect, it } from "vitest";
import {
  childrenRequest,
  defaultChildrenQuery,
  effectiveQuery,
  emptyListMessage,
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
  const searchedInA = storeQuery(query({ search: "log" }), 1);

  it("applies in the folder where it was typed and comes back there", () => {
    expect(effectiveQuery(searchedInA, 1).search).toBe("log");
    expect(effectiveQuery(searchedInA, 2)).toEqual(query({ search: null }));
    expect(effectiveQuery(searchedInA, 1).search).toBe("log");
  });

  it("is gone for good once the query changes in another folder", () => {
    const sortedInB = storeQuery({ ...effectiveQuery(searchedInA, 2), sort: "name" }, 2);
    expect(effectiveQuery(sortedInB, 1)).toEqual(query({ sort: "name" }));
  });
});
