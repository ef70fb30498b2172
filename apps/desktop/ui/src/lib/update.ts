// What the frame knows of updates: the offered version from the cached status, the manual
// check, and the request to open the update dialog, which that dialog reads.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { create } from "zustand";
import type { UpdateStatus } from "../bindings";
import { api } from "./api";
import { storeBuild } from "./app-info";
import { queryKeys } from "./query";

/** The version an update status offers, or null. */
export function offeredUpdateVersion(status: UpdateStatus | undefined): string | null {
  return status?.status === "available" || status?.status === "ready" ? status.version : null;
}

export function useOfferedUpdateVersion(): string | null {
  const { data } = useQuery<UpdateStatus>({
    queryKey: queryKeys.update.state,
    queryFn: () => api.update.state(),
    staleTime: Number.POSITIVE_INFINITY,
    enabled: !storeBuild,
  });
  return storeBuild ? null : offeredUpdateVersion(data);
}

/** Runs a manual check and keeps its answer as the page's update status. */
export async function checkForUpdateManually(client: QueryClient): Promise<UpdateStatus> {
  const status = await api.update.check("manual");
  client.setQueryData(queryKeys.update.state, status);
  return status;
}

interface UpdateDialogRequest {
  open: boolean;
  /** Where focus returns when the dialog closes; unchanged when an opening names none. */
  returnFocusTo: HTMLElement | null;
  show(returnFocusTo?: HTMLElement | null): void;
  hide(): void;
}

export const useUpdateDialogRequest = create<UpdateDialogRequest>()((set) => ({
  open: false,
  returnFocusTo: null,
  show(returnFocusTo) {
    set((state) => ({ open: true, returnFocusTo: returnFocusTo === undefined ? state.returnFocusTo : returnFocusTo }));
  },
  hide() {
    set({ open: false });
  },
}));
