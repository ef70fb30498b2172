// The scan workspace at "/scan/$scanId": one scan while it runs and after it ends, with its
// progress and banners, the Disk Map of the focused folder, and the details panel with the
// children list. The focused folder is the route's `node`, so every drill is a history entry.
import { useQueryClient } from "@tanstack/react-query";
import { createLazyRoute, useLocation, useRouter } from "@tanstack/react-router";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { BasketAddRequest, CleanupBasketItem, FolderChildrenPage, StorageItem } from "../bindings";
import { toast } from "../components/ui/toast";
import { folderGoneText, isFolderGone } from "../lib/folder-gone";
import { splitPathName } from "../lib/format";
import { focusEntryState, focusStamp, readFocusStamp, staleFocusPath, type FocusStamp } from "../lib/focus-entry";
import {
  isResultsNotReady,
  isWithinUiPath,
  resolveNodeForPath,
  scanResultQuery,
  useScanResult,
  useTreeEpoch,
  useTreeEpochStore,
} from "../lib/query";
import { installInputQuietTracker } from "../lib/quiet-input";
import { useRescanPath } from "../lib/rescan";
import { isRunningStatus, useScanProgress, waitForTerminalProgress } from "../lib/scan-progress-store";
import { childrenFilterKey, currentTree, defaultChildrenFilterKey, UiTree, workspaceChildrenKey, type HeldTree } from "../lib/ui-tree";
import { useCancelScan } from "./overview/queries";
import { announcementIntervalMs, progressSentence } from "./workspace/announcement";
import { ScanBreadcrumbs } from "./workspace/breadcrumbs";
import { ChildrenList } from "./workspace/children-list/children-list";
import {
  defaultChildrenQuery,
  effectiveQuery,
  settleSearchFolder,
  storeQuery,
  type ChildrenQuery,
  type QuerySetting,
} from "./workspace/children-query";
import { DetailsToolbar } from "./workspace/details-toolbar";
import { ElevatedRescanSection, useElevatedRescan } from "./workspace/elevated-rescan";
import { KnownLocationGuidance } from "./workspace/known-location-guidance";
import { useDiskMapLayout } from "./workspace/disk-map/use-disk-map";
import { segmentSwatch } from "./workspace/disk-map/layout";
import { MapArea, type DrillSurface, type MapView } from "./workspace/map-area";
import { readMapView, writeMapView } from "./workspace/tree/rows";
import { BasketDragOverlay, BasketDragProvider, itemDragPayload, smallerItemsDragPayload, type BasketDragPayload } from "./workspace/cleanup/basket-drag";
import { CleanupBasketPanel } from "./workspace/cleanup/basket-panel";
import { DeletionReviewDialog } from "./workspace/cleanup/deletion-review";
import { InspectorPanel } from "./workspace/inspector/file-inspector";
import { PanelResizeHandle } from "./workspace/panel-resize-handle";
import { maxPanelWidth, minPanelWidth, readPanelWidth, writePanelWidth } from "./workspace/panel-width";
import { focusActiveTreeItem } from "./workspace/shared/focus";
import { moveToNewScan, useShownScanGeneration } from "./workspace/shared/shown-scan";
import { hoverKeyOf, useHoverStore, type HoverTarget } from "./workspace/shared/hover-store";
import {
  DetailsLoadingPlaceholder,
  IncompleteBanner,
  ScanLoadingPlaceholder,
  ScanProgressLine,
  ScanUnavailable,
  StaleBanner,
  WorkspaceErrorLine,
} from "./workspace/status-lines";
import { useCleanupBasket } from "./workspace/use-cleanup-basket";

export const Route = createLazyRoute("/scan/$scanId")({ component: ScanWorkspace });

const messageOr = (error: unknown, fallback: string) =>
  isFolderGone(error) ? folderGoneText : error instanceof Error && error.message !== "" ? error.message : fallback;

/**
 * The live region's sentence: new on a change of status, otherwise at most every 10 s. The
 * workspace stays mounted from one scan to the next, and another scan's status is a change.
 */
function useProgressAnnouncement(scanId: string): string {
  const progress = useScanProgress(scanId);
  const [sentence, setSentence] = useState("");
  const last = useRef<{ scanId: string | null; status: string | null; at: number }>({
    scanId: null,
    status: null,
    at: Number.NEGATIVE_INFINITY,
  });
  useEffect(() => {
    if (progress === undefined) return;
    const now = performance.now();
    const same = progress.scanId === last.current.scanId && progress.status === last.current.status;
    if (same && now - last.current.at < announcementIntervalMs) return;
    last.current = { scanId: progress.scanId, status: progress.status, at: now };
    setSentence(progressSentence(progress));
  }, [progress]);
  return sentence;
}

/** Alt+Left and the mouse's back button go back; its forward button goes forward. */
function useHistoryKeys(): void {
  const router = useRouter();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.altKey || event.ctrlKey || event.metaKey || event.key !== "ArrowLeft") return;
      event.preventDefault();
      if (router.history.canGoBack()) router.history.back();
    };
    const onMouse = (event: MouseEvent) => {
      if (event.button === 3) {
        event.preventDefault();
        if (router.history.canGoBack()) router.history.back();
      } else if (event.button === 4) {
        event.preventDefault();
        router.history.forward();
      }
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mouseup", onMouse);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mouseup", onMouse);
    };
  }, [router]);
}

function ScanWorkspace() {
  const { scanId } = Route.useParams();
  const search = Route.useSearch() as { node?: number; review?: true };
  const entry = useLocation().state;
  const entryKey = entry.__TSR_key ?? entry.key;
  const router = useRouter();
  const client = useQueryClient();
  const progress = useScanProgress(scanId);
  const status = progress?.status;
  // After a deletion the back end renumbers the tree: the route's node belongs to the numbering
  // its entry was made in (its stamp), and an entry of an older one is ignored until its folder
  // is found again by path. The entry on screen when the numbering ends keeps the focus it
  // showed, stamped or not.
  const epoch = useTreeEpoch(scanId);
  const shownEntry = useRef<{ key: string | undefined; stamp: FocusStamp } | null>(null);
  const shown = shownEntry.current;
  const stamp = readFocusStamp(entry, scanId) ?? (shown !== null && shown.key === entryKey ? shown.stamp : undefined);
  const relocatePath = staleFocusPath(search.node, stamp, epoch);
  const relocating = relocatePath !== null;
  const node = relocating ? undefined : search.node;
  const result = useScanResult(scanId, true, node ?? null);
  const answer = result.data;

  useEffect(() => installInputQuietTracker(), [scanId]);
  useHistoryKeys();

  // The tree: the answer's hierarchy, with the children pages merged in since. The answer's own
  // segments are the default filter's children at its revision, and count as loaded under it.
  const resultKey = workspaceChildrenKey(defaultChildrenFilterKey, answer?.revision, epoch);
  // The filter the map draws, as of the last render (the focus it depends on comes from the
  // tree): a newer answer leaves that filter's children in place until they are asked again.
  const [shownFilter, setShownFilter] = useState(defaultChildrenFilterKey);
  const baseTree = useMemo(
    () => (answer === undefined ? undefined : UiTree.fromScanResult(answer, resultKey)),
    [answer, resultKey],
  );
  const [treeState, setTreeState] = useState<HeldTree | null>(null);
  const tree = useMemo(
    () =>
      baseTree === undefined || answer === undefined ? undefined : currentTree(treeState, baseTree, answer, epoch, resultKey, shownFilter),
    [baseTree, treeState, answer, epoch, resultKey, shownFilter],
  );
  const latestAnswer = useRef({ baseTree, answer, epoch, resultKey, shownFilter });
  latestAnswer.current = { baseTree, answer, epoch, resultKey, shownFilter };
  const mergePages = useCallback((pages: readonly FolderChildrenPage[], key: string) => {
    const { baseTree: base, answer: current, epoch: now, resultKey: listedUnder, shownFilter: drawn } = latestAnswer.current;
    if (base === undefined || current === undefined) return;
    setTreeState((previous) => ({
      base,
      epoch: now,
      tree: currentTree(previous, base, current, now, listedUnder, drawn).withChildren(pages, key),
    }));
  }, []);

  // The focus: the requested node when the tree holds it, else the root. While the answer for a
  // new focus is still on its way, the focus is not known yet.
  const requestedMissing = node !== undefined && tree !== undefined && !tree.has(node);
  const focusPending = requestedMissing && result.isPlaceholderData;
  const focusId = tree === undefined || focusPending ? undefined : requestedMissing ? tree.rootId : (node ?? tree.rootId);
  const focused = focusId === undefined ? undefined : tree?.item(focusId);

  // With the scan and the numbering it was picked in: in another scan, or after a renumbering,
  // its id names another node, so it goes in that same render, before the inspector asks.
  const [picked, setPicked] = useState<{ item: StorageItem; scanId: string; epoch: number } | null>(null);
  const inspected = picked !== null && picked.scanId === scanId && picked.epoch === epoch ? picked.item : null;
  const setInspected = useCallback(
    (item: StorageItem | null) => setPicked(item === null ? null : { item, scanId, epoch }),
    [scanId, epoch],
  );
  useEffect(() => setPicked(null), [scanId, focusId, epoch]);

  const [querySetting, setQuerySetting] = useState<QuerySetting>({ query: defaultChildrenQuery, searchFor: null });
  useEffect(() => setQuerySetting((setting) => settleSearchFolder(setting, focused?.path)), [focused?.path, querySetting.searchFor]);
  const query = useMemo(() => effectiveQuery(querySetting, focused?.path), [querySetting, focused?.path]);
  const setQuery = useCallback((next: ChildrenQuery) => setQuerySetting(storeQuery(next, focused?.path)), [focused?.path]);
  const filterKey = childrenFilterKey(query);
  useEffect(() => setShownFilter(filterKey), [filterKey]);
  const childrenKey = workspaceChildrenKey(filterKey, answer?.revision, epoch);

  const [fillFailedKey, setFillFailedKey] = useState<string | null>(null);
  const [mapView, setMapView] = useState<MapView>(readMapView);
  const chooseMapView = useCallback((view: MapView) => {
    setMapView(view);
    writeMapView(view);
  }, []);
  const layout = useDiskMapLayout(tree, node);
  const swatchFor = useCallback((key: string) => (layout === undefined ? null : segmentSwatch(layout, key)), [layout]);
  const [panelWidth, setPanelWidth] = useState(readPanelWidth);
  const panel = useRef<HTMLElement>(null);
  // The workspace stays mounted from one scan to the next: an error belongs to the scan it
  // was raised for, even when it comes after another scan was opened.
  const [workspaceError, setWorkspaceError] = useState<{ scanId: string; text: string } | null>(null);
  const raiseError = useCallback((text: string | null) => setWorkspaceError(text === null ? null : { scanId, text }), [scanId]);
  const [titleSlot, setTitleSlot] = useState<HTMLElement | null>(null);
  useEffect(() => setTitleSlot(document.getElementById("title-bar-center")), []);

  // Each entry says which numbering its node belongs to, and the folder's path.
  const focus = useCallback(
    (targetScanId: string, nodeId: number | undefined, path: string | undefined) => {
      const numbering = targetScanId === scanId ? epoch : (useTreeEpochStore.getState().epochs.get(targetScanId) ?? 0);
      void router.navigate({
        to: "/scan/$scanId",
        params: { scanId: targetScanId },
        search: nodeId === undefined ? {} : { node: nodeId },
        state: nodeId === undefined || path === undefined ? undefined : focusEntryState(targetScanId, numbering, path),
      });
    },
    [router, scanId, epoch],
  );
  const latestTree = useRef(tree);
  latestTree.current = tree;
  // `knownPath` names a folder the tree may not hold yet, so its entry can still be found again.
  const focusNode = useCallback(
    (nodeId: number, knownPath?: string) =>
      focus(scanId, nodeId === tree?.rootId ? undefined : nodeId, latestTree.current?.item(nodeId)?.path ?? knownPath),
    [focus, scanId, tree?.rootId],
  );
  // The children list also drills into folders the tree does not hold (members of Smaller
  // Items), so it names the path their entries are found again by.
  const drill = useCallback((nodeId: number, _surface: DrillSurface, path?: string) => focusNode(nodeId, path), [focusNode]);
  const drillOut = useCallback(() => {
    if (focused?.parentId != null) focusNode(focused.parentId);
  }, [focused, focusNode]);
  const closeInspector = useCallback(() => {
    setPicked(null);
    focusActiveTreeItem(panel.current);
  }, []);

  const basket = useCleanupBasket(scanId);
  const addToBasket = useCallback((candidate: BasketAddRequest) => void basket.add(candidate), [basket]);
  const refuseDrop = useCallback(
    (payload: BasketDragPayload) =>
      void toast.error(`${payload.label} is Protected`, { description: "Tallowbee will not collect a location Windows needs." }),
    [],
  );
  const dragPayloadFor = useCallback(
    (target: HoverTarget | null): BasketDragPayload | null => {
      if (target === null || tree === undefined) return null;
      const swatch = layout === undefined ? null : segmentSwatch(layout, hoverKeyOf(target)!);
      if (target.kind === "smallerItems") {
        const index = layout?.indexByKey.get(`smaller:${target.parentId}`);
        const bytes = layout !== undefined && index !== undefined ? layout.entries.at(index)!.sizeOnDiskBytes : 0;
        return smallerItemsDragPayload(scanId, target.parentId, bytes, swatch);
      }
      const item = tree.item(target.nodeId);
      return item === undefined ? null : itemDragPayload(scanId, item, swatch);
    },
    [scanId, tree, layout],
  );
  const showInMap = (item: CleanupBasketItem) => {
    const target = item.parentId ?? item.nodeId;
    if (target !== null) focusNode(target, item.parentId !== null ? splitPathName(item.path).parent : item.path);
    if (item.nodeId !== null) useHoverStore.getState().setHoveredTarget({ kind: "item", nodeId: item.nodeId }, "list");
  };
  // The review's entries keep the focus's stamp.
  const review = () =>
    void router.navigate({ to: "/scan/$scanId", params: { scanId }, search: { node: search.node, review: true }, state: true });
  const closeReview = () =>
    void router.navigate({ to: "/scan/$scanId", params: { scanId }, search: { node: search.node }, state: true, replace: true });

  const focusedPath = useRef<string | undefined>(undefined);
  focusedPath.current = focused?.path;

  if (focused !== undefined && !relocating) shownEntry.current = { key: entryKey, stamp: focusStamp(scanId, epoch, focused.path) };
  // Hover targets name nodes of the numbering that just ended.
  useEffect(() => () => useHoverStore.getState().clearHovered(), [scanId, epoch]);
  // A focus of an older numbering, found again by its path; a folder that is gone gives the root.
  const latestSearch = useRef(search);
  latestSearch.current = search;
  // A move to a rescan's new scan waits while the Deletion Review is open: the move would close
  // it, a deletion running in it included, and the deletion may renumber the new scan's tree.
  const reviewClosed = useRef<(() => void)[]>([]);
  useEffect(() => {
    if (search.review !== true) for (const resolve of reviewClosed.current.splice(0)) resolve();
  }, [search.review]);
  useEffect(() => () => void reviewClosed.current.splice(0).forEach((resolve) => resolve()), []);
  const untilReviewClosed = () =>
    latestSearch.current.review === true ? new Promise<void>((resolve) => reviewClosed.current.push(resolve)) : Promise.resolve();
  useEffect(() => {
    if (relocatePath === null) return;
    let cancelled = false;
    void (async () => {
      let landing: number | undefined;
      try {
        const next = await client.fetchQuery(scanResultQuery(scanId, null));
        const found = await resolveNodeForPath(client, next, relocatePath, "root");
        landing = found === next.rootId ? undefined : found;
      } catch {
        // The root is shown, and its own query reports the failure.
      }
      if (cancelled) return;
      const { review: open } = latestSearch.current;
      await router.navigate({
        to: "/scan/$scanId",
        params: { scanId },
        search: { node: landing, review: open },
        state: landing === undefined ? undefined : focusEntryState(scanId, epoch, relocatePath),
        replace: true,
      });
    })();
    return () => {
      cancelled = true;
    };
  }, [relocatePath, entryKey, scanId, epoch, client, router]);
  const elevated = useElevatedRescan(scanId, {
    focusedPath: () => focusedPath.current,
    openScan: focus,
    onOpenFailed: raiseError,
    untilReviewClosed,
  });

  const rescan = useRescanPath();
  const cancel = useCancelScan();

  // The stale banner's rescan is pending until the new scan has ended, not only while it starts.
  const [staleRescanRunning, setStaleRescanRunning] = useState(false);
  // Moving to its new scan is abandoned once the workspace shows another scan or is gone: the
  // user left this one while it ran.
  const shownScan = useShownScanGeneration(scanId);
  const rescanStale = async () => {
    if (focused === undefined || answer === undefined) return;
    raiseError(null);
    const from = focused;
    const shownAtStart = shownScan.current;
    setStaleRescanRunning(true);
    try {
      let nodeId = from.id;
      if (answer.wholeScanStale) nodeId = answer.rootId;
      else if (status === "stale" && progress !== undefined && progress.currentPath !== "" && isWithinUiPath(progress.currentPath, from.path)) {
        nodeId = await resolveNodeForPath(client, answer, progress.currentPath);
      }
      const started = await rescan.mutateAsync({ scanId, nodeId });
      const end = await waitForTerminalProgress(started.scanId);
      if (end.status === "cancelled") {
        raiseError("The Rescan was cancelled.");
        return;
      }
      if (end.status !== "completed" && end.status !== "stale") {
        raiseError("The Rescan failed.");
        return;
      }
      await moveToNewScan(client, {
        scanId: started.scanId,
        shown: shownScan,
        shownAtStart,
        path: () => from.path,
        untilReviewClosed,
        open: focus,
      });
    } catch (error) {
      raiseError(messageOr(error, "The Rescan could not start."));
    } finally {
      setStaleRescanRunning(false);
    }
  };

  const retryScan = async () => {
    raiseError(null);
    try {
      const started = await rescan.mutateAsync({ scanId, nodeId: tree?.rootId ?? 0 });
      focus(started.scanId, undefined, undefined);
    } catch (error) {
      raiseError(messageOr(error, "Could not retry the Scan."));
    }
  };

  // A scan told to stop says so until it has: its last listings may take a while to end, and
  // a Cancel offered again meanwhile would look as if the first one went unheard.
  const [stopAsked, setStopAsked] = useState<string | null>(null);
  const cancelScan = () =>
    cancel.mutate(scanId, {
      onSuccess: (stopping) => {
        if (stopping) setStopAsked(scanId);
      },
      onError: (error) => toast.error("Could not cancel the Scan", { description: messageOr(error, "") || undefined }),
    });

  const announcement = useProgressAnnouncement(scanId);
  const running = isRunningStatus(status);
  const incomplete = status === "cancelled" || status === "failed";
  const stale = focused !== undefined && (focused.stale || focused.contains.stale);
  const stalePlace = status === "stale" && progress !== undefined && progress.currentPath !== "" ? progress.currentPath : (focused?.name ?? "");
  const errorLine =
    (workspaceError?.scanId === scanId ? workspaceError.text : null) ??
    (elevated.error !== null ? messageOr(elevated.error, "The Elevated Rescan could not be completed.") : null);
  const offerActive = answer?.elevatedRescanOffer != null && !elevated.offerHidden;

  // A scan that failed before it read anything answers its result with why.
  const failureReason =
    status === "failed" && result.isError && !isResultsNotReady(result.error) ? messageOr(result.error, "The Scan failed.") : null;

  let mapContent;
  if (failureReason !== null) {
    mapContent = <ScanUnavailable message={failureReason} />;
  } else if (incomplete && answer === undefined) {
    mapContent = <ScanUnavailable message={status === "cancelled" ? "The Scan was cancelled." : "The Scan failed."} />;
  } else if (running && answer === undefined) {
    mapContent = <ScanLoadingPlaceholder />;
  } else if (result.isError && answer === undefined && !isResultsNotReady(result.error)) {
    mapContent = <ScanUnavailable message={messageOr(result.error, "")} />;
  } else if (tree !== undefined && focused !== undefined && answer !== undefined && layout !== undefined) {
    mapContent = (
      <div className="flex h-full min-h-0 flex-col gap-2">
        {requestedMissing && (
          <p role="status" className="text-caption text-muted-foreground">
            That folder is not part of the loaded map, so the Scan root is shown.
          </p>
        )}
        {fillFailedKey === childrenKey && (
          <p role="status" className="text-caption text-muted-foreground">
            Some folders could not be loaded into the map.
          </p>
        )}
        <KnownLocationGuidance item={focused} />
        <MapArea
          scanId={scanId}
          result={answer}
          resultPending={result.isPlaceholderData}
          tree={tree}
          focused={focused}
          layout={layout}
          query={query}
          childrenKey={childrenKey}
          mapView={mapView}
          onMapViewChange={chooseMapView}
          onDrill={drill}
          onDrillOut={drillOut}
          onInspect={setInspected}
          onAddToBasket={addToBasket}
          dragPayloadFor={dragPayloadFor}
          onMergePages={mergePages}
          onFillFailed={setFillFailedKey}
        />
      </div>
    );
  } else {
    mapContent = <ScanLoadingPlaceholder />;
  }

  const inspectedItem = inspected === null ? null : (tree?.item(inspected.id) ?? inspected);

  return (
    <BasketDragProvider onDrop={(payload) => addToBasket(payload.candidate)} onRefuse={refuseDrop}>
    <div className="flex h-full min-h-0 flex-col gap-4 p-4">
      <div role="status" aria-live="polite" className="sr-only">
        {announcement}
      </div>
      {titleSlot !== null &&
        createPortal(
          <ScanBreadcrumbs
            scanId={scanId}
            epoch={epoch}
            rootId={tree?.rootId}
            ancestors={focused !== undefined && tree !== undefined ? tree.ancestors(focused.id) : []}
            focused={focused}
          />,
          titleSlot,
        )}
      {running && progress !== undefined && (
        <ScanProgressLine progress={progress} cancelling={cancel.isPending || stopAsked === scanId} onCancel={cancelScan} />
      )}
      {incomplete && <IncompleteBanner status={status as "cancelled" | "failed"} retryPending={rescan.isPending} onRetry={() => void retryScan()} />}
      {stale && answer !== undefined && (
        <StaleBanner wholeScanStale={answer.wholeScanStale} place={stalePlace} pending={rescan.isPending || staleRescanRunning} onRescan={() => void rescanStale()} />
      )}
      {answer?.elevationAvailable === true && <ElevatedRescanSection controller={elevated} result={answer} />}
      {errorLine !== null && <WorkspaceErrorLine text={errorLine} />}

      <div className="flex min-h-0 flex-1 gap-2">
        <section aria-label="Disk Map" className="min-h-0 min-w-0 flex-1">
          {mapContent}
        </section>
        <PanelResizeHandle
          width={panelWidth}
          min={minPanelWidth}
          max={maxPanelWidth}
          label="Resize the Details Panel"
          controls="details-panel"
          onResize={(width) => {
            if (panel.current !== null) panel.current.style.width = `${width}px`;
          }}
          onResizeEnd={(width) => {
            setPanelWidth(width);
            writePanelWidth(width);
          }}
        />
        <aside
          ref={panel}
          id="details-panel"
          aria-label="Details"
          style={{ width: panelWidth }}
          className="flex min-h-0 shrink-0 flex-col"
        >
          <DetailsToolbar query={query} onQueryChange={setQuery} className="mb-2" />
          {tree !== undefined && focused !== undefined ? (
            <ChildrenList
              key={`${scanId}:${focused.id}`}
              scanId={scanId}
              focus={focused}
              tree={tree}
              query={query}
              inspected={inspectedItem}
              onInspect={setInspected}
              onDrill={(nodeId, path) => drill(nodeId, "details", path)}
              onAddToBasket={addToBasket}
              swatchFor={swatchFor}
              onMeasureRestricted={offerActive ? elevated.measureRestricted : undefined}
              restrictedActionPending={elevated.isPending}
            />
          ) : (
            <DetailsLoadingPlaceholder />
          )}
          <InspectorPanel scanId={scanId} item={inspectedItem} onClose={closeInspector} />
        </aside>
      </div>

      <CleanupBasketPanel controller={basket} onReview={review} onShowInMap={showInMap} />
      {search.review === true && <DeletionReviewDialog scanId={scanId} items={basket.basket.data?.items} onClose={closeReview} />}
      <BasketDragOverlay />
    </div>
    </BasketDragProvider>
  );
}
