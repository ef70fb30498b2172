// The page's formatters of sizes, shares, times, counts and paths. Every screen imports them;
// none of them fails: bad input reads as "Size unknown" or as empty text.

const byteUnits = ["B", "KB", "MB", "GB", "TB", "PB", "EB"] as const;

/** A byte count with one decimal in steps of 1024, e.g. "1.5 KB". */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "Size unknown";
  if (bytes < 1024) return `${Math.floor(bytes)} B`;
  let unit = 1;
  let divisor = 1024;
  while (unit < byteUnits.length - 1 && bytes >= divisor * 1024) {
    unit += 1;
    divisor *= 1024;
  }
  let tenths = Math.floor((bytes * 10 + divisor / 2) / divisor);
  // Rounding can reach the next unit: 1048575 reads 1.0 MB, not 1024.0 KB.
  if (tenths >= 10240 && unit < byteUnits.length - 1) {
    unit += 1;
    divisor *= 1024;
    tenths = Math.floor((bytes * 10 + divisor / 2) / divisor);
  }
  return `${Math.floor(tenths / 10)}.${tenths % 10} ${byteUnits[unit]}`;
}

/** A whole percentage of part in total, "<1%" for a sliver, empty text without a total. */
export function formatPercent(part: number, total: number): string {
  if (!(total > 0) || !(part >= 0)) return "";
  const percent = (part / total) * 100;
  if (percent > 0 && percent < 1) return "<1%";
  return `${Math.round(percent)}%`;
}

function ago(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"} ago`;
}

/** How long ago an epoch second lies, e.g. "2 hours ago"; the future reads "just now". */
export function formatRelativeTime(
  epochSeconds: number,
  nowEpochSeconds: number = Math.floor(Date.now() / 1000),
): string {
  const s = nowEpochSeconds - epochSeconds;
  if (s < 60) return "just now";
  if (s < 3_600) return ago(Math.floor(s / 60), "minute");
  if (s < 86_400) return ago(Math.floor(s / 3_600), "hour");
  if (s < 172_800) return "yesterday";
  if (s < 2_592_000) return ago(Math.floor(s / 86_400), "day");
  if (s < 31_536_000) return ago(Math.floor(s / 2_592_000), "month");
  return ago(Math.floor(s / 31_536_000), "year");
}

let shortDateFormat: Intl.DateTimeFormat | undefined;
let countFormat: Intl.NumberFormat | undefined;

/** A number with the user's digit grouping. */
export function formatCount(count: number): string {
  countFormat ??= new Intl.NumberFormat();
  return countFormat.format(count);
}

/** The date of an epoch second in the user's locale, or empty text when there is none. */
export function formatShortDate(epochSeconds: number): string {
  if (!Number.isFinite(epochSeconds) || epochSeconds <= 0) return "";
  shortDateFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
  });
  return shortDateFormat.format(epochSeconds * 1000);
}

/** "1 item", or the grouped count and " items". */
export function formatItemCount(count: number): string {
  return `${formatCount(count)} ${count === 1 ? "item" : "items"}`;
}

/** A path's last name and its parent; a drive root is its own name, with no parent. */
export function splitPathName(path: string): { name: string; parent: string } {
  let trimmed = path;
  if (trimmed.length > 3) trimmed = trimmed.replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
  if (cut < 0 || cut === trimmed.length - 1) return { name: trimmed, parent: "" };
  const before = trimmed.slice(0, cut);
  return { name: trimmed.slice(cut + 1), parent: before.endsWith(":") ? `${before}\\` : before };
}
