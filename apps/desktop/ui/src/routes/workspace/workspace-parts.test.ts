import { afterEach, describe, expect, it, vi } from "vitest";
import type { BasketUpdate, KnownLocation, ScanProgress } from "../../bindings";
import { toast } from "../../components/ui/toast";
import { storageItem } from "../../test/items";
import { progressSentence } from "./announcement";
import { offerText } from "./elevated-rescan";
import { guidanceFor, knownLocationGuidance } from "./known-location-guidance";
import { parsePanelWidth } from "./panel-width";
import { progressDetail } from "./status-lines";
import { announceBasketUpdate } from "./use-cleanup-basket";

afterEach(() => vi.restoreAllMocks());

describe("the panel width", () => {
  it.each([
    [null, 340],
    ["1000", 640],
    ["abc", 340],
    ["-5", 260],
    ["", 340],
    ["400px", 400],
    ["300", 300],
  ])("%j reads as %i", (stored, width) => {
    expect(parsePanelWidth(stored)).toBe(width);
  });
});

const progress = (overrides: Partial<ScanProgress>): ScanProgress => ({
  scanId: "1",
  currentPath: "",
  filesDiscovered: 1234,
  foldersDiscovered: 5,
  bytesMeasured: 1536,
  inaccessibleItemCount: 0,
  elapsedMillis: 0,
  status: "scanning",
  ...overrides,
});

describe("progress texts", () => {
  it.each([
    [progress({ status: "queued" }), "Scan queued."],
    [progress({}), "Scanning. 1,234 files, 5 folders, 1.5 KB measured."],
    [progress({ status: "completed", inaccessibleItemCount: 2 }), "Scan complete. 1,234 files, 5 folders, 1.5 KB measured, 2 Restricted."],
    [progress({ status: "cancelled" }), "The Scan was cancelled."],
    [progress({ status: "failed" }), "The Scan failed."],
    [progress({ status: "stale" }), "Files changed on disk. Some sizes need a Rescan."],
  ])("announces %#", (p, sentence) => {
    expect(progressSentence(p)).toBe(sentence);
  });

  it.each([
    [progress({}), "Preparing the Scan · 1,234 files · 5 folders · 1.5 KB"],
    [progress({ currentPath: "C:\\Users", inaccessibleItemCount: 3 }), "C:\\Users · 1,234 files · 5 folders · 1.5 KB · 3 Restricted"],
  ])("shows the progress line %#", (p, line) => {
    expect(progressDetail(p)).toBe(line);
  });
});

describe("the elevated offer", () => {
  it.each([
    [1, 1_288_490_189, "Windows kept 1 folder private. Tallowbee measured 1.2 GB it can't see into. Measure with administrator access?"],
    [2, 1024 ** 3 * 12, "Windows kept 2 folders private. Tallowbee measured 12 GB it can't see into. Measure with administrator access?"],
  ])("%i folders, %i bytes", (count, bytes, text) => {
    expect(offerText(count, bytes)).toBe(text);
  });
});

describe("known-location guidance", () => {
  it("has a row for every location, and a Settings button only where Windows has a page", () => {
    const without = (Object.keys(knownLocationGuidance) as KnownLocation[]).filter((k) => knownLocationGuidance[k].settings === undefined);
    expect(Object.keys(knownLocationGuidance)).toHaveLength(19);
    expect(without.sort()).toEqual(
      ["componentStore", "systemRestore", "cloudSyncFolder", "dockerData", "wslDistribution", "hyperV", "virtualMachines", "steamLibrary", "epicGamesLibrary", "deviceBackups", "appCache"].sort(),
    );
    expect(knownLocationGuidance.xboxGames.settings).toEqual({ section: "appsFeatures", label: "Open Installed apps" });
    expect(knownLocationGuidance.temporaryFiles.settings?.section).toBe("storageSense");
    expect(knownLocationGuidance.downloads.settings?.section).toBe("storagePolicies");
    const sent = new Set(Object.values(knownLocationGuidance).map((row) => row.settings?.section));
    for (const section of ["saveLocations", "optionalFeatures", "powerSleep"] as const) expect(sent.has(section)).toBe(false);
  });

  it("shows nothing for an item outside the known locations", () => {
    expect(guidanceFor(storageItem(1))).toBeUndefined();
    expect(guidanceFor(storageItem(1, { knownLocation: "recycleBin" }))?.title).toBe("The Windows Recycle Bin");
  });
});

describe("basket toasts", () => {
  const update = (overrides: Partial<BasketUpdate>): BasketUpdate => ({
    status: "added",
    candidatePath: "C:\\A",
    absorbedPaths: [],
    ancestorPath: null,
    basket: { scanId: "1", items: [], totalLogicalBytes: 0, totalSizeOnDiskBytes: 0 },
    ...overrides,
  });

  it.each([
    [update({ status: "alreadyIncluded", ancestorPath: "C:\\Users" }), "info", "Already included", "This item is already included in C:\\Users."],
    [update({ status: "alreadyIncluded" }), "info", "Already included", "This item is already included by a parent folder."],
    [update({ status: "alreadyPresent" }), "info", "Already in the Cleanup Basket", undefined],
    [update({ absorbedPaths: ["a"] }), "success", "Parent folder added", "1 item is now included in the parent folder."],
    [update({ absorbedPaths: Array(1200).fill("a") }), "success", "Parent folder added", "1,200 items are now included in the parent folder."],
    [update({}), "success", "Added to the Cleanup Basket", undefined],
  ] as const)("%#: %s %s", (u, kind, title, description) => {
    const shown = vi.spyOn(toast, kind).mockReturnValue(1);
    announceBasketUpdate(u);
    expect(shown).toHaveBeenCalledWith(title, ...(description === undefined ? [] : [{ description }]));
  });
});
