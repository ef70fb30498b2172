// The page-wide store of the latest ScanProgress per scan, which both screens read and every
// scan progress channel writes.
import { create } from "zustand";
import type { ScanProgress, ScanStatus } from "../bindings";

export function isTerminalStatus(status: ScanStatus | undefined | null): boolean {
  return status === "completed" || status === "stale" || status === "cancelled" || status === "failed";
}

/** Whether a scan with this status is still producing results, so its queries poll. */
export function isRunningStatus(status: ScanStatus | undefined | null): boolean {
  return status === "queued" || status === "scanning";
}

interface ScanProgressState {
  scans: ReadonlyMap<string, ScanProgress>;
  /** Replaces the scan's entry. */
  publish(progress: ScanProgress): void;
  /** Publishes, unless the entry already ended or is at least as far along. */
  seed(progress: ScanProgress): void;
  /** Puts a queued placeholder for a scan that has no entry yet. */
  ensureQueued(scanId: string): void;
}

export const useScanProgressStore = create<ScanProgressState>()((set, get) => ({
  scans: new Map(),
  publish(progress) {
    set(({ scans }) => ({ scans: new Map(scans).set(progress.scanId, progress) }));
  },
  seed(progress) {
    const known = get().scans.get(progress.scanId);
    if (known !== undefined && (isTerminalStatus(known.status) || known.elapsedMillis >= progress.elapsedMillis)) {
      return;
    }
    get().publish(progress);
  },
  ensureQueued(scanId) {
    if (get().scans.has(scanId)) return;
    get().publish({
      scanId,
      currentPath: "",
      filesDiscovered: 0,
      foldersDiscovered: 0,
      bytesMeasured: 0,
      inaccessibleItemCount: 0,
      elapsedMillis: 0,
      status: "queued",
    });
  },
}));

/** The store's entry for a scan, or undefined; the caller re-renders when it changes. */
export function useScanProgress(scanId: string | undefined | null): ScanProgress | undefined {
  return useScanProgressStore((state) => (scanId == null ? undefined : state.scans.get(scanId)));
}

/** Resolves with the scan's entry once it is terminal; never fails and has no time limit. */
export function waitForTerminalProgress(scanId: string): Promise<ScanProgress> {
  return new Promise((resolve) => {
    const check = (scans: ReadonlyMap<string, ScanProgress>) => {
      const entry = scans.get(scanId);
      if (entry === undefined || !isTerminalStatus(entry.status)) return false;
      resolve(entry);
      return true;
    };
    if (check(useScanProgressStore.getState().scans)) return;
    const stop = useScanProgressStore.subscribe((state) => {
      if (check(state.scans)) stop();
    });
  });
}
