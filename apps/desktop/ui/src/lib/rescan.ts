// A Rescan of one node of a scan: a new scan on its own progress channel, queued in the store
// at once, with the old scan's answers refreshed before the caller moves on.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { RescanPathRequest, StartScanResponse } from "../bindings";
import { api } from "./api";
import { invalidateScan, queryKeys } from "./query";
import { createProgressChannel } from "./scan-progress";
import { useScanProgressStore } from "./scan-progress-store";

export function useRescanPath() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: async (request: RescanPathRequest): Promise<StartScanResponse> => {
      const started = await api.scans.rescanPath(request, createProgressChannel(client));
      useScanProgressStore.getState().ensureQueued(started.scanId);
      await invalidateScan(client, request.scanId);
      void client.invalidateQueries({ queryKey: queryKeys.overview.scans });
      return started;
    },
  });
}
