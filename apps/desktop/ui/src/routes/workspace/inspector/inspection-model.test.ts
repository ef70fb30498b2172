import { describe, expect, it } from "vitest";
import type { ItemInspection, ItemMetadata, MediaMetadata } from "../../../bindings";
import { storageItem } from "../../../test/items";
import { formatKilohertz, formatMediaDuration, inspectionTimeText, mediaMetadataRows, metadataRows, previewUnavailableMessage } from "./inspection-model";

function inspection(metadata: Partial<ItemMetadata> = {}): ItemInspection {
  return {
    metadata: {
      fullPath: "C:\\data\\a.txt",
      logicalBytes: 10,
      sizeOnDiskBytes: 4096,
      createdAtEpochSeconds: null,
      modifiedAtEpochSeconds: 0,
      accessedAtEpochSeconds: 1_700_000_000,
      fileType: "Text Document",
      owner: null,
      access: "readable",
      cloudState: "local",
      compressed: false,
      sparse: true,
      hardLinkCount: null,
      media: null,
      ...metadata,
    },
    preview: { kind: "text", content: "hi", bytesRead: 2 },
    demoMode: false,
  };
}

const valueOf = (rows: Array<{ label: string; value: string }>, label: string) => rows.find((row) => row.label === label)?.value;

describe("metadataRows", () => {
  it("shows a folder's scan sizes and its item count", () => {
    const rows = metadataRows(storageItem(1, { sizeOnDiskBytes: 2048, logicalBytes: 1024, childCount: 1234 }), inspection());
    expect(valueOf(rows, "Size on Disk")).toBe("2.0 KB");
    expect(valueOf(rows, "Size")).toBe("1.0 KB");
    expect(valueOf(rows, "Items")).toBe("1,234 items");
  });

  it("shows a file's own sizes, no item count, and the missing values", () => {
    const rows = metadataRows(storageItem(1, { itemType: "file", sizeOnDiskBytes: 99 }), inspection());
    expect(rows.map((row) => row.label)).toEqual([
      "Full path", "Size on Disk", "Size", "Created", "Modified", "Accessed", "Type", "Owner", "Access", "Cloud state", "Compressed", "Sparse",
    ]);
    expect(valueOf(rows, "Size on Disk")).toBe("4.0 KB");
    expect([valueOf(rows, "Created"), valueOf(rows, "Modified"), valueOf(rows, "Owner")]).toEqual(["Not available", "Not available", "Not available"]);
    expect(valueOf(rows, "Sparse")).toBe("Yes");
  });

  it.each([
    ["nothing", 0, 0],
    ["the bytes it could count", 4096, 10],
  ])("says a restricted item's size is unknown when the inspection reports %s", (_, sizeOnDiskBytes, logicalBytes) => {
    const rows = metadataRows(
      storageItem(1, { itemType: "restricted", restricted: true, sizeOnDiskBytes: 0, logicalBytes: 0 }),
      inspection({ sizeOnDiskBytes, logicalBytes, access: "restricted" }),
    );
    expect([valueOf(rows, "Size on Disk"), valueOf(rows, "Size")]).toEqual(["Size unknown", "Size unknown"]);
  });

  it.each([
    [null, "Hard linked", "Another path to content already counted in this Scan"],
    [2, "Hard links", "2 links"],
    [1, "Hard links", "1 link"],
  ])("a hard-linked file with count %s shows %s", (count, label, value) => {
    const rows = metadataRows(storageItem(1, { itemType: "file", hardLinked: true }), inspection({ hardLinkCount: count }));
    expect(valueOf(rows, label)).toBe(value);
    expect(rows.filter((row) => row.label.startsWith("Hard link"))).toHaveLength(1);
  });

  it("marks protected and managed items", () => {
    const rows = metadataRows(storageItem(1, { itemType: "file", protected: true, risk: "managed" }), inspection({ access: "unavailable" }));
    expect([valueOf(rows, "Protected"), valueOf(rows, "Managed"), valueOf(rows, "Access")]).toEqual(["Yes", "Owned by another app", "Unavailable"]);
  });
});

describe("media rows", () => {
  it.each([
    [59_999, "0:59"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
    [600_000, "10:00"],
  ])("%i ms lasts %s", (ms, text) => expect(formatMediaDuration(ms)).toBe(text));

  it("formats sample rates with one fraction digit at most", () => {
    expect([formatKilohertz(44_100), formatKilohertz(48_000)]).toEqual(["44.1", "48"]);
  });

  it.each<[string, MediaMetadata, Array<[string, string]>]>([
    ["audio with only a duration", { kind: "audio", durationMillis: 61_000, overallBitrateKbps: null, sampleRateHz: null, bitDepth: null, channels: null, title: "", artist: null, album: null }, [["Duration", "1:01"]]],
    [
      "full audio",
      { kind: "audio", durationMillis: null, overallBitrateKbps: 1411, sampleRateHz: 44_100, bitDepth: 16, channels: 2, title: "T", artist: "A", album: "B" },
      [["Bit rate", "1,411 kbps"], ["Sample rate", "44.1 kHz"], ["Bit depth", "16-bit"], ["Channels", "2"], ["Title", "T"], ["Artist", "A"], ["Album", "B"]],
    ],
    ["video with a width only", { kind: "video", durationMillis: null, widthPixels: 1920, heightPixels: null, author: null }, []],
    ["video", { kind: "video", durationMillis: null, widthPixels: 1920, heightPixels: 1080, author: "Me" }, [["Dimensions", "1,920 × 1,080"], ["Author", "Me"]]],
    ["demo video", { kind: "demoPlaceholder", mediaKind: "video" }, [["Video metadata", "Not available in Demo Mode"]]],
    ["too large audio", { kind: "unavailable", mediaKind: "audio", reason: "tooLarge", maxBytes: 1024 }, [["Audio metadata", "Not available within the 1.0 KB read limit"]]],
    ["changed audio", { kind: "unavailable", mediaKind: "audio", reason: "changed", maxBytes: null }, [["Audio metadata", "Not available"]]],
  ])("%s", (_, media, rows) => {
    expect(mediaMetadataRows(media).map((row) => [row.label, row.value])).toEqual(rows);
  });
});

describe("texts", () => {
  it.each([
    ["tooLarge", 1024, "Preview unavailable because this file is larger than 1.0 KB."],
    ["tooLarge", null, "No preview is available for this file type."],
    ["cloudOnly", null, "Preview skipped to avoid downloading this Cloud-only file."],
    ["unsupported", null, "No preview is available for this file type."],
  ])("a preview missing for %s reads as a sentence", (reason, max, text) => expect(previewUnavailableMessage(reason, max)).toBe(text));

  it("has no time for 0, null or a bad value", () => {
    expect([inspectionTimeText(0), inspectionTimeText(null), inspectionTimeText(Number.NaN)]).toEqual(["Not available", "Not available", "Not available"]);
    expect(inspectionTimeText(1_700_000_000)).not.toBe("Not available");
  });
});
