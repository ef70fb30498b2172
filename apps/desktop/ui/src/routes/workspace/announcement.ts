// The sentence a screen reader hears about a scan's progress.
import type { ScanProgress } from "../../bindings";
import { formatBytes, formatCount } from "../../lib/format";

function counts(progress: ScanProgress): string {
  const parts = [
    `${formatCount(progress.filesDiscovered)} files`,
    `${formatCount(progress.foldersDiscovered)} folders`,
    `${formatBytes(progress.bytesMeasured)} measured`,
  ];
  if (progress.inaccessibleItemCount > 0) parts.push(`${formatCount(progress.inaccessibleItemCount)} Restricted`);
  return parts.join(", ");
}

export function progressSentence(progress: ScanProgress): string {
  switch (progress.status) {
    case "queued":
      return "Scan queued.";
    case "scanning":
      return `Scanning. ${counts(progress)}.`;
    case "completed":
      return `Scan complete. ${counts(progress)}.`;
    case "cancelled":
      return "The Scan was cancelled.";
    case "failed":
      return "The Scan failed.";
    case "stale":
      return "Files changed on disk. Some sizes need a Rescan.";
  }
}

/** A new sentence on a change of status, else at most every 10 s, so counts do not chatter. */
export const announcementIntervalMs = 10_000;
