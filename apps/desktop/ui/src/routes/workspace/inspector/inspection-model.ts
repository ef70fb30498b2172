// What the File Inspector says about an item: its labelled values, its media properties and
// why a preview is missing.
import { queryOptions } from "@tanstack/react-query";
import type { ItemInspection, ItemPreview, MediaMetadata, StorageItem } from "../../../bindings";
import { api } from "../../../lib/api";
import { formatBytes, formatCount, formatItemCount, formatShortDate } from "../../../lib/format";
import { queryKeys } from "../../../lib/query";

export function inspectionQuery(scanId: string, nodeId: number) {
  return queryOptions({
    queryKey: queryKeys.scan.inspection(scanId, nodeId),
    queryFn: () => api.items.inspect({ scanId, nodeId }),
  });
}

export interface MetadataRow {
  label: string;
  value: string;
}

export const isContainer = (item: Pick<StorageItem, "itemType">) => item.itemType === "drive" || item.itemType === "folder";

export function inspectionTimeText(epochSeconds: number | null): string {
  if (epochSeconds === null) return "Not available";
  return formatShortDate(epochSeconds) || "Not available";
}

export function accessLabel(access: string): string {
  if (access === "readable") return "Readable";
  if (access === "restricted") return "Restricted";
  return "Unavailable";
}

const yesNo = (value: boolean) => (value ? "Yes" : "No");

export function metadataRows(item: StorageItem, inspection: ItemInspection): MetadataRow[] {
  const { metadata } = inspection;
  const container = isContainer(item);
  // A restricted folder was not read: its 0 bytes are not its size, as the children list says.
  const sizeText = (bytes: number) => (item.itemType === "restricted" ? "Size unknown" : formatBytes(bytes));
  const rows: MetadataRow[] = [
    { label: "Full path", value: metadata.fullPath },
    { label: "Size on Disk", value: sizeText(container ? item.sizeOnDiskBytes : metadata.sizeOnDiskBytes) },
    { label: "Size", value: sizeText(container ? item.logicalBytes : metadata.logicalBytes) },
    { label: "Created", value: inspectionTimeText(metadata.createdAtEpochSeconds) },
    { label: "Modified", value: inspectionTimeText(metadata.modifiedAtEpochSeconds) },
    { label: "Accessed", value: inspectionTimeText(metadata.accessedAtEpochSeconds) },
    { label: "Type", value: metadata.fileType },
    { label: "Owner", value: metadata.owner ?? "Not available" },
    { label: "Access", value: accessLabel(metadata.access) },
    { label: "Cloud state", value: metadata.cloudState === "cloudOnly" ? "Cloud-only" : "Available locally" },
    { label: "Compressed", value: yesNo(metadata.compressed) },
    { label: "Sparse", value: yesNo(metadata.sparse) },
  ];
  if (container) rows.push({ label: "Items", value: formatItemCount(item.childCount) });
  if (item.protected) rows.push({ label: "Protected", value: "Yes" });
  if (item.risk === "managed") rows.push({ label: "Managed", value: "Owned by another app" });
  if (item.hardLinked && metadata.hardLinkCount === null) {
    rows.push({ label: "Hard linked", value: "Another path to content already counted in this Scan" });
  }
  if (metadata.hardLinkCount !== null) {
    const count = metadata.hardLinkCount;
    rows.push({ label: "Hard links", value: `${formatCount(count)} ${count === 1 ? "link" : "links"}` });
  }
  if (metadata.media !== null) rows.push(...mediaMetadataRows(metadata.media));
  return rows;
}

export function formatMediaDuration(ms: number): string {
  const s = Math.floor(ms / 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  if (s >= 3600) return `${Math.floor(s / 3600)}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`;
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

let kilohertzFormat: Intl.NumberFormat | undefined;

export function formatKilohertz(hz: number): string {
  kilohertzFormat ??= new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });
  return kilohertzFormat.format(hz / 1000);
}

function mediaUnavailableMessage(reason: string, maxBytes: number | null): string {
  if (reason === "tooLarge" && maxBytes !== null) return `Not available within the ${formatBytes(maxBytes)} read limit`;
  switch (reason) {
    case "restricted":
      return "Not available for a Restricted item";
    case "cloudOnly":
      return "Skipped to avoid downloading this Cloud-only file";
    case "unsupported":
      return "Not supported for this file format";
    case "invalidContent":
      return "Not available for this file's encoding";
    default:
      return "Not available";
  }
}

const present = (text: string | null): text is string => text !== null && text !== "";

export function mediaMetadataRows(media: MediaMetadata): MetadataRow[] {
  if (media.kind === "demoPlaceholder" || media.kind === "unavailable") {
    const label = `${media.mediaKind === "audio" ? "Audio" : "Video"} metadata`;
    return [
      {
        label,
        value: media.kind === "demoPlaceholder" ? "Not available in Demo Mode" : mediaUnavailableMessage(media.reason, media.maxBytes),
      },
    ];
  }
  const rows: MetadataRow[] = [];
  if (media.durationMillis !== null) rows.push({ label: "Duration", value: formatMediaDuration(media.durationMillis) });
  if (media.kind === "audio") {
    if (media.overallBitrateKbps !== null) rows.push({ label: "Bit rate", value: `${formatCount(media.overallBitrateKbps)} kbps` });
    if (media.sampleRateHz !== null) rows.push({ label: "Sample rate", value: `${formatKilohertz(media.sampleRateHz)} kHz` });
    if (media.bitDepth !== null) rows.push({ label: "Bit depth", value: `${media.bitDepth}-bit` });
    if (media.channels !== null) rows.push({ label: "Channels", value: formatCount(media.channels) });
    if (present(media.title)) rows.push({ label: "Title", value: media.title });
    if (present(media.artist)) rows.push({ label: "Artist", value: media.artist });
    if (present(media.album)) rows.push({ label: "Album", value: media.album });
  } else {
    if (media.widthPixels !== null && media.heightPixels !== null) {
      rows.push({ label: "Dimensions", value: `${formatCount(media.widthPixels)} × ${formatCount(media.heightPixels)}` });
    }
    if (present(media.author)) rows.push({ label: "Author", value: media.author });
  }
  return rows;
}

export function previewUnavailableMessage(reason: string, maxBytes: number | null): string {
  if (reason === "tooLarge" && maxBytes !== null) return `Preview unavailable because this file is larger than ${formatBytes(maxBytes)}.`;
  switch (reason) {
    case "notAFile":
      return "Preview is available for files only.";
    case "restricted":
      return "Preview unavailable because this item is Restricted.";
    case "cloudOnly":
      return "Preview skipped to avoid downloading this Cloud-only file.";
    case "invalidContent":
      return "This file does not contain a supported preview.";
    case "changed":
      return "Preview unavailable because the file changed while it was read.";
    case "unavailable":
      return "Preview unavailable because the file could not be read.";
    default:
      return "No preview is available for this file type.";
  }
}

export function demoPreviewKind(preview: Extract<ItemPreview, { kind: "demoPlaceholder" }>): string {
  return preview.previewKind === "image" ? "Image" : preview.previewKind === "pdf" ? "PDF" : "Text";
}
