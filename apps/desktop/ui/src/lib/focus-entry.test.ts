import { describe, expect, it } from "vitest";
import { focusEntryState, focusStamp, readFocusStamp, staleFocusPath, type FocusStamp } from "./focus-entry";

const path = "C:\\Work\\Projects";

describe("staleFocusPath", () => {
  const fromAnotherLife: FocusStamp = { ...focusStamp("7", 0, path), life: "before a reload" };
  it.each([
    ["the root, in any numbering", undefined, focusStamp("7", 0, path), 2, null],
    ["an entry of the present numbering", 5, focusStamp("7", 2, path), 2, null],
    ["an entry without a stamp", 5, undefined, 2, null],
    ["an entry made before a renumbering", 5, focusStamp("7", 1, path), 2, path],
    ["an entry of the same epoch before a reload", 5, fromAnotherLife, 0, path],
  ])("%s", (_, node, stamp, epoch, expected) => {
    expect(staleFocusPath(node, stamp, epoch)).toBe(expected);
  });
});

describe("readFocusStamp", () => {
  it.each([
    ["a stamp of this scan", focusEntryState("7", 1, path), focusStamp("7", 1, path)],
    ["a stamp of another scan", focusEntryState("8", 1, path), undefined],
    ["no stamp", { key: "k" }, undefined],
    ["a stamp of another shape", { focus: { scanId: "7", epoch: "1", path } }, undefined],
    ["no state", null, undefined],
  ])("%s", (_, state, expected) => {
    expect(readFocusStamp(state, "7")).toEqual(expected);
  });
});
