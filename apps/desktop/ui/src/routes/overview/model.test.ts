import { describe, expect, it } from "vitest";
import type { PinnedFolderSummary, ScanListing, ScanProgress, ScanStatus } from "../../bindings";
import { bannerText, driveDisplayName, driveTypeLine, latestListing, latestResultsListing, rowScanState, spaceUrgency, usedPercent } from "./model";
import { pinStatusLine } from "./rows";

const GiB = 1024 ** 3;

describe("spaceUrgency", () => {
  it.each([
    ["1.9 GiB free of 16 GiB is critical through the 2 GiB floor", true, 16 * GiB, 1.9 * GiB, "critical"],
    ["300 GB free of 4 TB is critical", true, 4e12, 3e11, "critical"],
    ["20 % free with more than 2 GiB is low", true, 100 * GiB, 20 * GiB, "low"],
    ["exactly 25 % free is ample", true, 100 * GiB, 25 * GiB, "ample"],
    ["an offline drive is unknown", false, 100 * GiB, 50 * GiB, "unknown"],
    ["no total is unknown", true, 0, 0, "unknown"],
  ])("%s", (_, online, totalBytes, availableBytes, urgency) => {
    expect(spaceUrgency({ online, totalBytes, availableBytes })).toBe(urgency);
  });
});

describe("usedPercent", () => {
  it.each([
    [0, 10, 0],
    [200, 1, 1],
    [200, 199, 100],
    [100, 250, 100],
  ])("total %s used %s gives %s", (total, used, percent) => {
    expect(usedPercent(total, used)).toBe(percent);
  });
});

describe("drive texts", () => {
  it.each([
    [{ name: "", driveType: "ssd", mountPath: "c:\\" }, "SSD (C:)"],
    [{ name: "  ", driveType: "unknown", mountPath: "d:\\" }, "Drive (D:)"],
    [{ name: " Backup ", driveType: "hardDrive", mountPath: "E:" }, "Backup (E:)"],
    [{ name: "Media", driveType: "removable", mountPath: "C:\\mnt\\media" }, "Media (C:\\mnt\\media)"],
  ] as const)("%j is named %s", (drive, name) => {
    expect(driveDisplayName(drive)).toBe(name);
  });

  it.each([
    [{ driveType: "nvme", fileSystem: "ntfs" }, "NVMe SSD · NTFS"],
    [{ driveType: "cdRom", fileSystem: "other" }, "CD or DVD drive"],
  ] as const)("%j has the type line %s", (drive, line) => {
    expect(driveTypeLine(drive)).toBe(line);
  });
});

function progress(scanId: string, status: ScanStatus): ScanProgress {
  return {
    scanId,
    currentPath: "",
    filesDiscovered: 0,
    foldersDiscovered: 0,
    bytesMeasured: 0,
    inaccessibleItemCount: 0,
    elapsedMillis: 0,
    status,
  };
}

function listing(scanId: string, sequence: number, source: Partial<ScanListing["source"]>, status: ScanStatus = "completed"): ScanListing {
  return {
    scanId,
    sequence,
    source: { driveId: "c", folderPath: null, pinId: null, ...source },
    progress: progress(scanId, status),
  };
}

describe("latestListing", () => {
  const listings = [
    listing("1", 1, {}),
    listing("2", 3, {}),
    listing("3", 3, {}),
    listing("4", 5, { folderPath: "C:\\Work", pinId: 9 }),
    listing("5", 2, { driveId: "d" }),
  ];
  it.each([
    ["a drive takes its highest sequence, the first of equals", { driveId: "c" }, "2"],
    ["a pinned folder's scan is not its drive's", { pinId: 9 }, "4"],
    ["another drive", { driveId: "d" }, "5"],
    ["no match", { driveId: "z" }, undefined],
  ])("%s", (_, source, scanId) => {
    expect(latestListing(listings, source)?.scanId).toBe(scanId);
  });
});

describe("rowScanState", () => {
  it.each([
    ["queued", undefined, "scanning"],
    ["completed", "scanning", "scanning"],
    ["scanning", "stale", "results"],
    ["completed", undefined, "results"],
    ["scanning", "cancelled", null],
    ["failed", undefined, null],
  ] as const)("listed %s, live %s gives %s", (listed, live, kind) => {
    const state = rowScanState(listing("1", 1, {}, listed), live === undefined ? undefined : progress("1", live));
    expect(state?.kind ?? null).toBe(kind);
  });

  it("has no state without a listing", () => {
    expect(rowScanState(undefined, undefined)).toBeNull();
  });

  // A Rescan that was cancelled or failed leaves the earlier results held in the back end.
  it.each([
    ["failed", undefined, "completed", undefined, "0"],
    ["scanning", "cancelled", "completed", "stale", "0"],
    ["completed", undefined, "completed", undefined, "1"],
    ["failed", undefined, undefined, undefined, null],
  ] as const)("listed %s, live %s, earlier %s (live %s) opens %s", (listed, live, earlier, earlierLive, opened) => {
    const state = rowScanState(
      listing("1", 2, {}, listed),
      live === undefined ? undefined : progress("1", live),
      earlier === undefined
        ? undefined
        : { listing: listing("0", 1, {}, earlier), live: earlierLive === undefined ? undefined : progress("0", earlierLive) },
    );
    expect(state === null ? null : state.scanId).toBe(opened);
    if (state !== null) expect(state.kind).toBe("results");
  });
});

describe("latestResultsListing", () => {
  const listings = [
    listing("1", 1, {}, "completed"),
    listing("2", 2, {}, "stale"),
    listing("3", 3, {}, "failed"),
    listing("4", 4, {}, "scanning"),
    listing("5", 5, { folderPath: "C:\\Work", pinId: 9 }, "cancelled"),
  ];
  it.each([
    ["the newest finished one of a drive", { driveId: "c" }, "2"],
    ["none for a source without finished results", { pinId: 9 }, undefined],
  ])("%s", (_, source, scanId) => {
    expect(latestResultsListing(listings, source)?.scanId).toBe(scanId);
  });
});

describe("a folder that is gone", () => {
  it.each([
    ["file not found", new Error("Could not open C:\\Work\\Gone: (0x80070002)"), "Could not start the Scan: This folder no longer exists."],
    ["path not found", new Error("The system cannot find the path specified. (0x80070003)"), "Could not start the Scan: This folder no longer exists."],
    ["access denied keeps its own words", new Error("Access is denied. (0x80070005)"), "Could not start the Scan: Access is denied. (0x80070005)"],
    ["a thrown string", "(0x80070002)", "Could not start the Scan: This folder no longer exists."],
  ])("%s", (_, error, banner) => {
    expect(bannerText("Could not start the Scan", error)).toBe(banner);
  });

  const pin = (available: boolean): PinnedFolderSummary => ({
    pinId: 1,
    name: "Gone",
    path: "C:\\Work\\Gone",
    driveId: "c",
    available,
    lastScan: { scannedAtEpochSeconds: Math.floor(Date.now() / 1000), measuredBytes: 1536, unknownBytes: 0, fileCount: 1, folderCount: 0, restrictedCount: 0 },
  });

  it.each([
    ["a gone folder shows neither its old size nor a date", pin(true), true, "This folder no longer exists."],
    ["an absent drive is said first", pin(false), true, "Drive not connected"],
    ["a present folder keeps its last scan", pin(true), false, "1.5 KB measured, last scanned just now"],
  ])("%s", (_, summary, gone, line) => {
    expect(pinStatusLine(summary, gone)).toBe(line);
  });
});
