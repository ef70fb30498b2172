// The places of the inspector, the Cleanup Basket panel and the deletion review, which mount
// here with these inputs.
import type { CleanupBasketItem, StorageItem } from "../../bindings";
import type { CleanupBasketController } from "./use-cleanup-basket";

export interface InspectorSlotProps {
  scanId: string;
  item: StorageItem;
  onClose(): void;
}

export function InspectorSlot(_props: InspectorSlotProps) {
  return null;
}

export interface BasketPanelSlotProps {
  controller: CleanupBasketController;
  onReview(): void;
  onShowInMap(item: CleanupBasketItem): void;
}

export function BasketPanelSlot(_props: BasketPanelSlotProps) {
  return null;
}

export interface ReviewSlotProps {
  scanId: string;
  items: CleanupBasketItem[] | undefined;
  onClose(): void;
}

export function ReviewSlot(_props: ReviewSlotProps) {
  return null;
}
