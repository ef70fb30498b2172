// The workspace's side of the Disk Map: its layout of the current tree, and the lazy filling
// that runs whenever the layout, the focus, the tree or the children key changes.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { FolderChildrenPage, ScanResult } from "../../../bindings";
import { isRunningStatus, isTerminalStatus, useScanProgress } from "../../../lib/scan-progress-store";
import type { UiTree } from "../../../lib/ui-tree";
import {
  fetchGeometry,
  loadMapFolders,
  MapFillSession,
  selectMapFetchCandidates,
  type ChildrenFilterQuery,
  type MapFillContext,
} from "./fill";
import { buildDiskMapLayout, type DiskMapLayout } from "./layout";

/** The layout of the whole loaded tree, or of the focus when the root's layout lacks it. */
export function useDiskMapLayout(tree: UiTree | undefined, node: number | undefined): DiskMapLayout | undefined {
  const rootLayout = useMemo(() => (tree === undefined ? undefined : buildDiskMapLayout(tree)), [tree]);
  return useMemo(() => {
    if (tree === undefined || rootLayout === undefined) return undefined;
    if (node === undefined || !tree.has(node) || rootLayout.indexByKey.has(String(node))) return rootLayout;
    return buildDiskMapLayout(tree, node);
  }, [tree, rootLayout, node]);
}

export interface MapFillInput {
  scanId: string;
  result: ScanResult;
  /** The result is another focus's, shown while this focus's is on its way. */
  resultPending?: boolean;
  tree: UiTree;
  layout: DiskMapLayout;
  focusKey: string;
  childrenKey: string;
  query: ChildrenFilterQuery;
  onMergePages(pages: readonly FolderChildrenPage[], key: string): void;
  onFillFailed(key: string): void;
}

/** Fills the map's visible rings; answers the loader the hierarchy tree uses for one folder. */
export function useMapFill(input: MapFillInput): (nodeId: number) => void {
  const { scanId, result, resultPending = false, tree, layout, focusKey, childrenKey, query } = input;
  const client = useQueryClient();
  const session = useMemo(() => new MapFillSession(), [scanId]);
  const status = useScanProgress(scanId)?.status;
  const running = isRunningStatus(status);
  const latest = useRef(input);
  latest.current = input;
  const runningNow = useRef(running);
  runningNow.current = running;
  // The latest selection, which an answer that changed nothing runs again.
  const selectAgain = useRef<() => void>(() => {});

  const { filter, minimumSizeOnDiskBytes, modifiedBeforeEpochSeconds, search } = query;
  // A new loader for every new result, status or filter, which reruns the selection.
  const context = useMemo<MapFillContext>(
    () => ({
      client,
      scanId,
      session,
      current: () => ({
        key: latest.current.childrenKey,
        query: { filter, minimumSizeOnDiskBytes, modifiedBeforeEpochSeconds, search },
        revision: latest.current.result.revision,
        running: runningNow.current,
      }),
      merge: (pages, key) => latest.current.onMergePages(pages, key),
      failed: (key) => latest.current.onFillFailed(key),
      refill: (afterMs) => {
        if (afterMs <= 0) selectAgain.current();
        else setTimeout(() => selectAgain.current(), afterMs);
      },
    }),
    [client, scanId, session, result, running, filter, minimumSizeOnDiskBytes, modifiedBeforeEpochSeconds, search],
  );

  // One fill per focus and key: a drill, a new key or leaving drops the answers it still waits
  // for, while a merged answer or a new result under the same key lets them come in.
  const fill = useRef({ cancelled: false });
  useEffect(() => {
    const current = { cancelled: false };
    fill.current = current;
    return () => {
      current.cancelled = true;
      selectAgain.current = () => {};
    };
  }, [scanId, focusKey, childrenKey, session]);

  // The fill waits for a result on its way that brings the pages it would ask for now. The scan's
  // end has arrived but the result still shows it running: the result of the end (the end
  // refreshes it) makes every folder asked for now stale.
  const endComing = isTerminalStatus(status) && isRunningStatus(result.status);
  // A drill in a scan that no longer runs: the focus's result brings its largest folders' pages.
  const focusComing = resultPending && !running && !isRunningStatus(result.status);
  const awaitResult = endComing || focusComing;

  useEffect(() => {
    const run = fill.current;
    session.landed((nodeId, key) => key !== childrenKey || tree.node(nodeId)?.childrenQueryKey === key);
    // Chosen once per layout: the answers that run the selection again before the next layout
    // only free slots, and the loader leaves out the folders asked for or failed since.
    let ids: number[] | undefined;
    const select = () => {
      if (run.cancelled || awaitResult) return;
      if (ids === undefined) {
        const focus = layout.indexByKey.get(focusKey);
        if (focus === undefined) return;
        // Read per entry: listing every stale container of a large tree would cost more.
        const stale = { has: (nodeId: number) => tree.node(nodeId)?.childrenQueryKey !== childrenKey };
        ids = selectMapFetchCandidates(layout, focus, fetchGeometry, session.failedUnder(childrenKey), stale);
      }
      if (ids.length > 0) void loadMapFolders(context, ids, () => run.cancelled, true);
    };
    selectAgain.current = select;
    select();
  }, [layout, focusKey, tree, childrenKey, context, session, awaitResult]);

  return useCallback((nodeId: number) => void loadMapFolders(context, [nodeId]), [context]);
}
