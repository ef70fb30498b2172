// The scan's Cleanup Basket as the workspace edits it: the stored basket, and add, remove and
// clear, each storing the answer and telling the user with a toast.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { BasketAddRequest, BasketUpdate } from "../../bindings";
import { toast } from "../../components/ui/toast";
import { api } from "../../lib/api";
import { formatCount } from "../../lib/format";
import { notReadyRetryDelay, queryKeys, retryNotReady, storeBasket } from "../../lib/query";

const failureText = (error: unknown) => (error instanceof Error ? error.message : "The Cleanup Basket could not be updated");

export function announceBasketUpdate(update: BasketUpdate): void {
  if (update.status === "alreadyIncluded") {
    toast.info("Already included", {
      description:
        update.ancestorPath !== null
          ? `This item is already included in ${update.ancestorPath}.`
          : "This item is already included by a parent folder.",
    });
  } else if (update.status === "alreadyPresent") {
    toast.info("Already in the Cleanup Basket");
  } else if (update.absorbedPaths.length > 0) {
    const n = update.absorbedPaths.length;
    toast.success("Parent folder added", {
      description: `${formatCount(n)} ${n === 1 ? "item is" : "items are"} now included in the parent folder.`,
    });
  } else {
    toast.success("Added to the Cleanup Basket");
  }
}

export function useCleanupBasket(scanId: string) {
  const client = useQueryClient();
  const basket = useQuery({ queryKey: queryKeys.scan.basket(scanId), queryFn: () => api.basket.get(scanId) });
  // An addition that found the scan busy changed nothing: it is sent again, as a query is.
  const adding = useMutation({
    mutationFn: (candidate: BasketAddRequest) => api.basket.add(candidate),
    retry: retryNotReady,
    retryDelay: notReadyRetryDelay,
  });
  const removing = useMutation({ mutationFn: (path: string) => api.basket.remove({ scanId, path }) });
  const clearing = useMutation({ mutationFn: () => api.basket.clear(scanId) });

  return {
    scanId,
    basket,
    pending: adding.isPending || removing.isPending || clearing.isPending,
    async add(candidate: BasketAddRequest): Promise<BasketUpdate | undefined> {
      try {
        const update = await adding.mutateAsync(candidate);
        storeBasket(client, update.basket);
        announceBasketUpdate(update);
        return update;
      } catch (error) {
        toast.error("Could not add the item", { description: failureText(error) });
        return undefined;
      }
    },
    async remove(path: string): Promise<void> {
      try {
        storeBasket(client, await removing.mutateAsync(path));
      } catch (error) {
        toast.error("Could not remove the item", { description: failureText(error) });
      }
    },
    async clear(): Promise<void> {
      try {
        storeBasket(client, await clearing.mutateAsync());
      } catch (error) {
        toast.error("Could not clear the basket", { description: failureText(error) });
      }
    },
  };
}

export type CleanupBasketController = ReturnType<typeof useCleanupBasket>;
