// The details toolbar's choices: sort keys with their default directions, filters, minimum
// sizes in powers of 1024 and age presets.
import type { ChildrenFilter, ChildrenSort, SortDirection } from "../../bindings";
import type { ChildrenQuery } from "./children-query";

export const sortOptions: ReadonlyArray<{ value: ChildrenSort; label: string; direction: SortDirection }> = [
  { value: "size", label: "Size", direction: "descending" },
  { value: "name", label: "Name", direction: "ascending" },
  { value: "itemType", label: "Type", direction: "ascending" },
  { value: "modified", label: "Modified", direction: "descending" },
];

export const filterOptions: ReadonlyArray<{ value: ChildrenFilter; label: string }> = [
  { value: "all", label: "Files and folders" },
  { value: "folders", label: "Folders" },
  { value: "files", label: "Files" },
  { value: "images", label: "Images" },
  { value: "audio", label: "Audio" },
  { value: "videos", label: "Videos" },
  { value: "documents", label: "Documents" },
  { value: "archives", label: "Archives" },
  { value: "other", label: "Other files" },
];

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

/** The labels say MB and GB; the bounds are powers of 1024. */
export const minimumSizeOptions: ReadonlyArray<{ label: string; bytes: number | null }> = [
  { label: "Any size", bytes: null },
  { label: "At least 10 MB", bytes: 10 * MiB },
  { label: "At least 100 MB", bytes: 100 * MiB },
  { label: "At least 1 GB", bytes: GiB },
  { label: "At least 10 GB", bytes: 10 * GiB },
];

export const ageOptions: ReadonlyArray<{ label: string; days: number | null }> = [
  { label: "Any age", days: null },
  { label: "Older than 30 days", days: 30 },
  { label: "Older than 6 months", days: 183 },
  { label: "Older than 1 year", days: 365 },
];

export const sortLabel = (sort: ChildrenSort) => sortOptions.find((option) => option.value === sort)?.label ?? sort;
export const filterLabel = (filter: ChildrenFilter) => filterOptions.find((option) => option.value === filter)?.label ?? filter;
export const defaultDirection = (sort: ChildrenSort): SortDirection =>
  sortOptions.find((option) => option.value === sort)?.direction ?? "descending";

const dayMs = 86_400_000;

/** The start of the current UTC day, less that many days, in epoch seconds. */
export function ageCutoffSeconds(days: number, nowMs: number = Date.now()): number {
  return Math.floor(nowMs / dayMs) * 86_400 - days * 86_400;
}

/** The Age group's radio value for a bound: a preset's days, "any", or "custom" for none of them. */
export function agePresetValue(bound: number | null, nowMs: number = Date.now()): string {
  if (bound === null) return "any";
  const preset = ageOptions.find((option) => option.days !== null && ageCutoffSeconds(option.days, nowMs) === bound);
  return preset?.days != null ? String(preset.days) : "custom";
}

export function minimumSizeValue(bytes: number | null): string {
  return bytes === null ? "any" : String(bytes);
}

export function activeFilterCount(query: ChildrenQuery): number {
  return (
    (query.filter !== "all" ? 1 : 0) +
    (query.minimumSizeOnDiskBytes !== null ? 1 : 0) +
    (query.modifiedBeforeEpochSeconds !== null ? 1 : 0)
  );
}

export function filterTriggerLabel(query: ChildrenQuery): string {
  const count = activeFilterCount(query);
  return `Filter: ${filterLabel(query.filter)}${count > 0 ? `, ${count} active` : ""}`;
}

export function filterTooltip(query: ChildrenQuery): string {
  const count = activeFilterCount(query);
  return count > 0 ? `${count} active filters` : "Filters";
}
