// Scan progress channels: every message goes into the progress store, a scan's end refreshes
// its cached answers and the overview, and staleness does so once, five seconds later.
import type { QueryClient } from "@tanstack/react-query";
import type { ScanListing, ScanProgress, ScanSource, ScanStatus } from "../bindings";
import { Channel } from "../ipc";
import { api } from "./api";
import { dropScan, invalidateScan, normalizeUiPath, queryKeys } from "./query";
import { useScanProgressStore } from "./scan-progress-store";

const staleRefreshDelayMs = 5_000;

const subscriptions = new Map<string, Channel<ScanProgress>>();
const staleTimers = new Map<string, ReturnType<typeof setTimeout>>();

function refreshScan(client: QueryClient, scanId: string): void {
  void invalidateScan(client, scanId);
  void client.invalidateQueries({ queryKey: queryKeys.overview.all });
}

function scheduleStaleRefresh(client: QueryClient, scanId: string): void {
  if (staleTimers.has(scanId)) return;
  staleTimers.set(
    scanId,
    setTimeout(() => {
      staleTimers.delete(scanId);
      refreshScan(client, scanId);
    }, staleRefreshDelayMs),
  );
}

const isFinished = (status: ScanStatus) => status === "completed" || status === "stale";

function sameSource(a: ScanSource, b: ScanSource): boolean {
  if (a.driveId !== b.driveId) return false;
  if (a.folderPath === null || b.folderPath === null) return a.folderPath === b.folderPath;
  return normalizeUiPath(a.folderPath) === normalizeUiPath(b.folderPath);
}

/**
 * A finished scan replaces the earlier finished scans of its source, which the back end then
 * lets go: their cached answers would go on showing a scan that no longer exists.
 */
async function dropReplacedScans(client: QueryClient, scanId: string): Promise<void> {
  let listings: ScanListing[];
  try {
    listings = await client.fetchQuery({ queryKey: queryKeys.overview.scans, queryFn: () => api.scans.list(), staleTime: 0 });
  } catch {
    return;
  }
  const done = listings.find((listing) => listing.scanId === scanId);
  if (done === undefined) return;
  for (const other of listings) {
    if (other.sequence < done.sequence && isFinished(other.progress.status) && sameSource(other.source, done.source)) {
      dropScan(client, other.scanId);
    }
  }
}

/** Applies one progress message, from a channel or a subscription's answer. */
export function handleScanProgress(client: QueryClient, progress: ScanProgress): void {
  useScanProgressStore.getState().publish(progress);
  switch (progress.status) {
    case "stale":
      scheduleStaleRefresh(client, progress.scanId);
      break;
    case "completed":
      refreshScan(client, progress.scanId);
      void dropReplacedScans(client, progress.scanId);
      break;
    case "cancelled":
    case "failed":
      refreshScan(client, progress.scanId);
      break;
    default:
      break;
  }
}

/** A new channel for start_scan, rescan_path or subscribe_scan_progress. */
export function createProgressChannel(client: QueryClient): Channel<ScanProgress> {
  return new Channel<ScanProgress>((progress) => handleScanProgress(client, progress));
}

/**
 * Subscribes once per scan for the page's life. A failed subscription is forgotten, so a
 * later call tries again; it never fails.
 */
export async function ensureProgressSubscription(client: QueryClient, scanId: string): Promise<void> {
  if (subscriptions.has(scanId)) return;
  try {
    const channel = createProgressChannel(client);
    subscriptions.set(scanId, channel);
    const current = await api.scans.subscribeProgress(scanId, channel);
    useScanProgressStore.getState().seed(current);
  } catch {
    subscriptions.delete(scanId);
  }
}

/** Forgets every subscription and timer; for tests, which share one page between cases. */
export function resetScanProgressForTests(): void {
  for (const timer of staleTimers.values()) clearTimeout(timer);
  staleTimers.clear();
  subscriptions.clear();
  useScanProgressStore.setState({ scans: new Map() });
}
