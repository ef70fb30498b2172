// The overview's three queries and its mutations, all through the command facade.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import type { SourceRef } from "../../bindings";
import { api } from "../../lib/api";
import { queryKeys } from "../../lib/query";
import { createProgressChannel, ensureProgressSubscription } from "../../lib/scan-progress";
import { isRunningStatus, useScanProgressStore } from "../../lib/scan-progress-store";

export function useDrives() {
  return useQuery({ queryKey: queryKeys.overview.drives, queryFn: () => api.drives.list() });
}

export function usePinnedFolders() {
  return useQuery({ queryKey: queryKeys.overview.pinnedFolders, queryFn: () => api.pins.list() });
}

/** The scans of this run; each answer seeds the progress store and follows running scans. */
export function useScanListings() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: queryKeys.overview.scans, queryFn: () => api.scans.list() });
  const { data } = query;
  useEffect(() => {
    if (data === undefined) return;
    const { seed } = useScanProgressStore.getState();
    for (const listing of data) {
      seed(listing.progress);
      if (isRunningStatus(listing.progress.status)) void ensureProgressSubscription(client, listing.scanId);
    }
  }, [client, data]);
  return query;
}

export function useStartScan() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: async (target: SourceRef) => {
      const started = await api.scans.start({ target }, createProgressChannel(client));
      useScanProgressStore.getState().ensureQueued(started.scanId);
      return started;
    },
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.overview.scans }),
    // A refusal says the drive or folder changed since the rows were read (a drive unplugged,
    // a pin removed elsewhere): the rows are read again rather than offered as they were.
    onError: () => client.invalidateQueries({ queryKey: queryKeys.overview.all }),
  });
}

export function useCancelScan() {
  return useMutation({ mutationFn: (scanId: string) => api.scans.cancel(scanId) });
}

function useOverviewMutation<A, R>(run: (argument: A) => Promise<R>) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: run,
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.overview.all }),
  });
}

export function useForgetResults() {
  return useOverviewMutation((target: SourceRef) => api.sources.forgetResults(target));
}

export function usePinFolder() {
  return useOverviewMutation((path: string) => api.pins.pin({ path }));
}

export function useUnpinFolder() {
  return useOverviewMutation((pinId: number) => api.pins.unpin(pinId));
}

export function useOpenInFileExplorer() {
  return useMutation({ mutationFn: (target: SourceRef) => api.sources.openInFileExplorer(target) });
}

export function useShowProperties() {
  return useMutation({ mutationFn: (target: SourceRef) => api.sources.showProperties(target) });
}
