import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultChildrenQuery, type ChildrenQuery } from "./children-query";
import { DetailsToolbar } from "./details-toolbar";
import { ageCutoffSeconds, agePresetValue, filterTooltip, filterTriggerLabel, minimumSizeOptions } from "./toolbar-model";

const query = (overrides: Partial<ChildrenQuery> = {}): ChildrenQuery => ({ ...defaultChildrenQuery, ...overrides });
const beforeMidnight = Date.UTC(2024, 5, 10, 23, 59, 0);
const afterMidnight = Date.UTC(2024, 5, 11, 0, 1, 0);

describe("age bounds", () => {
  it("cuts at the start of the current UTC day, less the days", () => {
    expect(ageCutoffSeconds(30, beforeMidnight)).toBe(Date.UTC(2024, 4, 11) / 1000);
    expect(ageCutoffSeconds(0, afterMidnight)).toBe(Date.UTC(2024, 5, 11) / 1000);
  });

  it.each([
    ["no bound", null, beforeMidnight, "any"],
    ["a preset chosen today", ageCutoffSeconds(183, beforeMidnight), beforeMidnight, "183"],
    ["the same preset after midnight UTC", ageCutoffSeconds(183, beforeMidnight), afterMidnight, "custom"],
    ["any other bound", 12345, beforeMidnight, "custom"],
  ])("marks %s", (_, bound, now, value) => {
    expect(agePresetValue(bound, now)).toBe(value);
  });

  it("measures sizes in powers of 1024", () => {
    expect(minimumSizeOptions.map((option) => option.bytes)).toEqual([null, 10485760, 104857600, 1073741824, 10737418240]);
  });
});

describe("the filters trigger", () => {
  it.each([
    [query(), "Filter: Files and folders", "Filters"],
    [query({ filter: "images", minimumSizeOnDiskBytes: 1073741824, modifiedBeforeEpochSeconds: 1 }), "Filter: Images, 3 active", "3 active filters"],
    [query({ minimumSizeOnDiskBytes: 10485760 }), "Filter: Files and folders, 1 active", "1 active filters"],
  ])("%j", (q, label, tooltip) => {
    expect(filterTriggerLabel(q)).toBe(label);
    expect(filterTooltip(q)).toBe(tooltip);
  });
});

describe("the search box", () => {
  let onQueryChange: ReturnType<typeof vi.fn<(q: ChildrenQuery) => void>>;
  beforeEach(() => {
    vi.useFakeTimers();
    onQueryChange = vi.fn<(q: ChildrenQuery) => void>();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const box = () => screen.getByRole("searchbox", { name: "Search within results" }) as HTMLInputElement;
  const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  const searches = () => onQueryChange.mock.calls.map(([q]) => q.search);

  it.each([
    ["commits 250 ms after typing stops", () => { type("ab"); wait(200); type("abc"); wait(250); }, ["abc"]],
    ["commits once when Enter comes first", () => { type("abc"); fireEvent.keyDown(box(), { key: "Enter" }); wait(500); }, ["abc"]],
    ["commits nothing for text cleared within 250 ms", () => { type("abc"); wait(100); fireEvent.click(screen.getByRole("button", { name: "Clear search" })); wait(500); }, []],
    ["commits only spaces as no search", () => { type("   "); wait(300); }, []],
    ["keeps the text exactly as typed", () => { type(" Tax 2023 "); wait(300); }, [" Tax 2023 "]],
  ])("%s", (_, act_, expected) => {
    render(<DetailsToolbar query={query()} onQueryChange={onQueryChange} />);
    act_();
    expect(searches()).toEqual(expected);
  });

  it("clears with Escape, and lets Escape pass in an empty box", () => {
    render(<DetailsToolbar query={query({ search: "abc" })} onQueryChange={onQueryChange} />);
    expect(box().value).toBe("abc");
    expect(fireEvent.keyDown(box(), { key: "Escape" })).toBe(false);
    expect(box().value).toBe("");
    expect(searches()).toEqual([null]);
    expect(fireEvent.keyDown(box(), { key: "Escape" })).toBe(true);
    expect(searches()).toEqual([null]);
  });

  it("follows the search handed over for another folder, and back", () => {
    const { rerender } = render(<DetailsToolbar query={query({ search: "abc", sort: "name" })} onQueryChange={onQueryChange} />);
    rerender(<DetailsToolbar query={query({ sort: "name" })} onQueryChange={onQueryChange} />);
    expect(box().value).toBe("");
    rerender(<DetailsToolbar query={query({ search: "abc", sort: "name" })} onQueryChange={onQueryChange} />);
    expect(box().value).toBe("abc");
    expect(onQueryChange).not.toHaveBeenCalled();
  });

  it("commits a search to the folder it was typed in, with that folder's latest query", () => {
    const inB = vi.fn<(q: ChildrenQuery) => void>();
    const { rerender } = render(<DetailsToolbar query={query()} onQueryChange={onQueryChange} />);
    type("abc");
    // A sort chosen during the pause stays.
    rerender(<DetailsToolbar query={query({ sort: "name" })} onQueryChange={onQueryChange} />);
    wait(250);
    expect(onQueryChange).toHaveBeenLastCalledWith(query({ sort: "name", search: "abc" }));
    rerender(<DetailsToolbar query={query({ sort: "name", search: "abc" })} onQueryChange={onQueryChange} />);
    type("abcd");
    // A drill to folder B before the pause ends.
    rerender(<DetailsToolbar query={query({ sort: "name" })} onQueryChange={inB} />);
    wait(250);
    expect(onQueryChange).toHaveBeenLastCalledWith(query({ sort: "name", search: "abcd" }));
    expect(inB).not.toHaveBeenCalled();
    expect(box().value).toBe("");
  });

  it("reverses the direction and keeps the rest of the query", () => {
    render(<DetailsToolbar query={query({ sort: "name", direction: "ascending", search: "x" })} onQueryChange={onQueryChange} />);
    fireEvent.click(screen.getByRole("button", { name: "Reverse sort order" }));
    expect(onQueryChange).toHaveBeenCalledWith(query({ sort: "name", direction: "descending", search: "x" }));
  });
});
