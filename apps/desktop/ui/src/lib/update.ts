// The page's side of updates: the cached update record that every status write merges into,
// the version the frame offers from it, the one progress subscription per query client, the
// command helpers that write their answers, the dialog's texts, and the request to open the
// update dialog.
import { queryOptions, useQuery, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { create } from "zustand";
import type { UpdateStatus } from "../bindings";
import { Channel } from "../ipc";
import { api } from "./api";
import { storeBuild } from "./app-info";
import { queryKeys } from "./query";

/** The latest status and the version last offered in this page's life. */
export interface UpdateRecord {
  status: UpdateStatus;
  version: string | null;
}

/** A version once offered survives checking, downloading, installing and failing. */
export function mergeUpdateStatus(previous: UpdateRecord | undefined, status: UpdateStatus): UpdateRecord {
  if (status.status === "available" || status.status === "ready") return { status, version: status.version };
  return { status, version: previous?.version ?? null };
}

/** The version the frame offers, or null. */
export function offeredUpdateVersion(record: UpdateRecord | undefined): string | null {
  if (record === undefined || record.version === null) return null;
  if (record.status.status === "upToDate") return null;
  if (record.status.status === "failed" && record.status.stage === "check") return null;
  return record.version;
}

export function writeUpdateStatus(client: QueryClient, status: UpdateStatus): void {
  client.setQueryData<UpdateRecord>(queryKeys.update.state, (previous) => mergeUpdateStatus(previous, status));
}

/** Writes the status a command answers and hands it on; a failure writes nothing. */
export async function applyUpdateResult(client: QueryClient, call: Promise<UpdateStatus>): Promise<UpdateStatus> {
  const status = await call;
  writeUpdateStatus(client, status);
  return status;
}

/** Fetched once per page load; afterwards only status writes change it. */
export const updateStateQuery = queryOptions({
  queryKey: queryKeys.update.state,
  queryFn: async () => mergeUpdateStatus(undefined, await api.update.state()),
  staleTime: Number.POSITIVE_INFINITY,
  enabled: !storeBuild,
});

export function useUpdateRecord(): UpdateRecord | undefined {
  return useQuery(updateStateQuery).data;
}

export function useOfferedUpdateVersion(): string | null {
  const record = useUpdateRecord();
  return storeBuild ? null : offeredUpdateVersion(record);
}

const subscriptions = new WeakMap<QueryClient, Channel<UpdateStatus>>();

/** Subscribes once per query client; a failed subscription lets a later call try again. */
export function subscribeUpdateProgress(client: QueryClient): void {
  if (storeBuild || subscriptions.has(client)) return;
  // The channel's first message is the status the answer carries, and later ones may overtake
  // the answer: once the channel has spoken, the answer is older than what it said.
  let heard = false;
  const channel = new Channel<UpdateStatus>((status) => {
    heard = true;
    writeUpdateStatus(client, status);
  });
  subscriptions.set(client, channel);
  api.update.subscribeProgress(channel).then(
    (status) => {
      if (!heard) writeUpdateStatus(client, status);
    },
    () => subscriptions.delete(client),
  );
}

export function useUpdateProgressSubscription(client: QueryClient): void {
  useEffect(() => subscribeUpdateProgress(client), [client]);
}

/** A manual check; its answer is written like every other status. */
export function checkForUpdateManually(client: QueryClient): Promise<UpdateStatus> {
  return applyUpdateResult(client, api.update.check("manual"));
}

const mebibyte = 1024 * 1024;
const megabytes = (bytes: number) => (bytes / mebibyte).toFixed(1);

export function downloadProgressText(received: number, total: number | null): string {
  if (total === null) return `Downloading ${megabytes(received)} MB`;
  return `Downloading ${megabytes(received)} of ${megabytes(total)} MB`;
}

export function updateFailureText(status: Extract<UpdateStatus, { status: "failed" }>): string {
  if (status.reason === "signatureInvalid") return "The update could not be verified.";
  if (status.reason === "installerLaunchFailed") return "The update could not be installed.";
  return "The update could not be downloaded.";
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
