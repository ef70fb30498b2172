// What a drive or pinned-folder row derives from its summary, the scan listings and the live
// progress: its latest scan, its scan state, the space urgency and its texts.
import type { DriveSummary, DriveType, FileSystem, ScanListing, ScanProgress } from "../../bindings";
import { folderGoneText, isFolderGone } from "../../lib/folder-gone";

/** The listing of this source with the highest sequence; of equal ones the first stays. */
export function latestListing(
  listings: readonly ScanListing[],
  source: { driveId: string } | { pinId: number },
): ScanListing | undefined {
  let latest: ScanListing | undefined;
  for (const listing of listings) {
    const matches =
      "pinId" in source
        ? listing.source.pinId === source.pinId
        : listing.source.driveId === source.driveId && listing.source.folderPath === null;
    if (matches && (latest === undefined || listing.sequence > latest.sequence)) latest = listing;
  }
  return latest;
}

export type RowScanState =
  | { kind: "scanning"; scanId: string; progress: ScanProgress }
  | { kind: "results"; scanId: string }
  | null;

const hasResults = (status: ScanProgress["status"]) => status === "completed" || status === "stale";

/** The newest listing of this source that has finished results, which a failed rescan leaves held. */
export function latestResultsListing(
  listings: readonly ScanListing[],
  source: { driveId: string } | { pinId: number },
): ScanListing | undefined {
  return latestListing(
    listings.filter((listing) => hasResults(listing.progress.status)),
    source,
  );
}

/**
 * The row's state from its latest listing. When that one was cancelled or failed, the earlier
 * results it would have replaced are still held, and the row opens them.
 */
export function rowScanState(
  listing: ScanListing | undefined,
  live: ScanProgress | undefined,
  earlier?: { listing: ScanListing; live: ScanProgress | undefined },
): RowScanState {
  if (listing === undefined) return null;
  const progress = live ?? listing.progress;
  switch (progress.status) {
    case "queued":
    case "scanning":
      return { kind: "scanning", scanId: listing.scanId, progress };
    case "completed":
    case "stale":
      return { kind: "results", scanId: listing.scanId };
    default:
      if (earlier !== undefined && hasResults((earlier.live ?? earlier.listing.progress).status)) {
        return { kind: "results", scanId: earlier.listing.scanId };
      }
      return null;
  }
}

export type SpaceUrgency = "unknown" | "critical" | "low" | "ample";

const criticalFloorBytes = 2_147_483_648;

export function spaceUrgency(drive: Pick<DriveSummary, "online" | "totalBytes" | "availableBytes">): SpaceUrgency {
  if (!drive.online || !(drive.totalBytes > 0)) return "unknown";
  const free = drive.availableBytes / drive.totalBytes;
  if (free < 0.1 || drive.availableBytes < criticalFloorBytes) return "critical";
  if (free < 0.25) return "low";
  return "ample";
}

export const urgencyLabels: Readonly<Record<SpaceUrgency, string | null>> = {
  unknown: null,
  critical: "Critically full",
  low: "Running low",
  ample: null,
};

/** The used share as a whole percentage, 0 without a total. */
export function usedPercent(totalBytes: number, usedBytes: number): number {
  if (!(totalBytes > 0)) return 0;
  return Math.round(Math.min(1, Math.max(0, usedBytes / totalBytes)) * 100);
}

export const driveTypeLabels: Readonly<Record<DriveType, string>> = {
  hardDrive: "Hard drive",
  ssd: "SSD",
  nvme: "NVMe SSD",
  removable: "Removable drive",
  network: "Network drive",
  cdRom: "CD or DVD drive",
  ramDisk: "RAM disk",
  unknown: "Drive",
};

export const fileSystemLabels: Readonly<Record<FileSystem, string | null>> = {
  ntfs: "NTFS",
  refs: "ReFS",
  fat32: "FAT32",
  exFat: "exFAT",
  other: null,
};

function typeLabel(driveType: DriveType | null | undefined): string {
  return (driveType != null && Object.hasOwn(driveTypeLabels, driveType) ? driveTypeLabels[driveType] : undefined) ?? "Drive";
}

/** "C:" for a drive root such as c:\; any other mount path unchanged. */
export function driveLetter(mountPath: string): string {
  const match = /^([a-z]:)\\?$/i.exec(mountPath);
  return match === null ? mountPath : (match[1] as string).toUpperCase();
}

export function driveDisplayName(drive: Pick<DriveSummary, "name" | "driveType" | "mountPath">): string {
  const name = drive.name.trim() || typeLabel(drive.driveType);
  return `${name} (${driveLetter(drive.mountPath)})`;
}

export function driveTypeLine(drive: Pick<DriveSummary, "driveType" | "fileSystem">): string {
  const fileSystem = fileSystemLabels[drive.fileSystem] ?? null;
  const type = typeLabel(drive.driveType);
  return fileSystem === null ? type : `${type} · ${fileSystem}`;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A banner line: the action's prefix and what went wrong, in words where a bare code would say it. */
export function bannerText(prefix: string, error: unknown): string {
  return `${prefix}: ${isFolderGone(error) ? folderGoneText : errorMessage(error)}`;
}
