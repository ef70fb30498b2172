// What a view hands to the Cleanup Basket: the add request of a hovered or listed thing, and
// the data a basket drag carries.
import type { BasketAddRequest, StorageItem } from "../../../bindings";
import type { HoverTarget } from "./hover-store";
import { isBasketProtected } from "./item-badges";

export interface BasketDragPayload {
  candidate: BasketAddRequest;
  /** The text shown while dragging. */
  label: string;
  /** Size on disk. */
  bytes: number;
  isProtected: boolean;
  kind: "folder" | "file" | "restricted" | "group";
  swatch: string | null;
}

export function basketCandidateFor(scanId: string, target: HoverTarget | null): BasketAddRequest | null {
  if (target === null) return null;
  return target.kind === "item"
    ? { kind: "item", scanId, nodeId: target.nodeId }
    : { kind: "smallerItems", scanId, parentId: target.parentId };
}

export function itemDragPayload(scanId: string, item: StorageItem, swatch: string | null = null): BasketDragPayload {
  return {
    candidate: { kind: "item", scanId, nodeId: item.id },
    label: item.name,
    bytes: item.sizeOnDiskBytes,
    isProtected: isBasketProtected(item),
    kind: item.itemType === "restricted" ? "restricted" : item.itemType === "folder" ? "folder" : "file",
    swatch,
  };
}

export function smallerItemsDragPayload(
  scanId: string,
  parentId: number,
  bytes: number,
  swatch: string | null = null,
): BasketDragPayload {
  return {
    candidate: { kind: "smallerItems", scanId, parentId },
    label: "Smaller Items",
    bytes,
    isProtected: false,
    kind: "group",
    swatch,
  };
}
