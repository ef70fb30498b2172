import { describe, expect, it } from "vitest";
import { joinClasses } from "./classes";
import { formatBytes, formatItemCount, formatPercent, formatRelativeTime, splitPathName } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [10.7, "10 B"],
    [1024, "1.0 KB"],
    [1535, "1.5 KB"],
    [1536, "1.5 KB"],
    [1048575, "1.0 MB"],
    [1.2e9, "1.1 GB"],
    [2 ** 63, "8.0 EB"],
    [2 ** 70, "1024.0 EB"],
    [-1, "Size unknown"],
    [Number.NaN, "Size unknown"],
    [Number.POSITIVE_INFINITY, "Size unknown"],
  ])("%s reads %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatPercent", () => {
  it.each([
    [1, 200, "<1%"],
    [0, 100, "0%"],
    [199, 200, "100%"],
    [1, 8, "13%"],
    [5, 0, ""],
    [-1, 10, ""],
    [Number.NaN, 10, ""],
  ])("%s of %s reads %s", (part, total, text) => {
    expect(formatPercent(part, total)).toBe(text);
  });
});

describe("formatRelativeTime", () => {
  const now = 1_700_000_000;
  const day = 86_400;
  it.each([
    [59, "just now"],
    [60, "1 minute ago"],
    [150, "2 minutes ago"],
    [7_199, "1 hour ago"],
    [86_400, "yesterday"],
    [172_799, "yesterday"],
    [172_800, "2 days ago"],
    [60 * day, "2 months ago"],
    [400 * day, "1 year ago"],
    [-3_600, "just now"],
  ])("%s seconds ago reads %s", (age, text) => {
    expect(formatRelativeTime(now - age, now)).toBe(text);
  });
});

describe("formatItemCount", () => {
  it.each([
    [1, "1 item"],
    [0, "0 items"],
    [1234, "1,234 items"],
  ])("%s reads %s", (count, text) => {
    expect(formatItemCount(count)).toBe(text);
  });
});

describe("splitPathName", () => {
  it.each([
    ["C:\\Users\\Jory\\", "Jory", "C:\\Users"],
    ["C:\\Users", "Users", "C:\\"],
    ["C:\\", "C:\\", ""],
    ["C:/Users/Jory//", "Jory", "C:/Users"],
    ["notes.txt", "notes.txt", ""],
  ])("%s", (path, name, parent) => {
    expect(splitPathName(path)).toEqual({ name, parent });
  });
});

describe("joinClasses", () => {
  it.each([
    [["text-caption", "text-body"], "text-body"],
    [["text-sm", "text-caption"], "text-caption"],
    [["text-caption", "text-muted-foreground"], "text-caption text-muted-foreground"],
    [["px-2", "px-4"], "px-4"],
  ])("%j joins to %s", (classes, joined) => {
    expect(joinClasses(...classes)).toBe(joined);
  });
});
