import { describe, expect, it } from "vitest";
import { validateScanSearch } from "./router";

describe("validateScanSearch", () => {
  it.each([
    [{ node: 5 }, { node: 5 }],
    [{ node: 0, review: true }, { node: 0, review: true }],
    [{ node: "5" }, {}],
    [{ node: -1 }, {}],
    [{ node: 2.5 }, {}],
    [{ node: Number.NaN }, {}],
    [{ review: "true" }, {}],
    [{ review: false }, {}],
    [{ other: 1 }, {}],
  ])("%j keeps %j", (search, kept) => {
    expect(validateScanSearch(search)).toEqual(kept);
  });
});
