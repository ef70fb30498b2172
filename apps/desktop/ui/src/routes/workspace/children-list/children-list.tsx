// The focused folder's children: one virtualised row per child, largest first by default,
// with the Smaller Items group that expands page by page, a roving tab stop, the keyboard,
// hover shared with the Disk Map and the tree, and the item menu.
import { useCallback, useMemo, useRef, useState, type MouseEvent } from "react";
import type { BasketAddRequest, StorageItem } from "../../../bindings";
import { Button } from "../../../components/ui/button";
import { Skeleton } from "../../../components/ui/skeleton";
import { createTooltipHandle, SharedTooltip } from "../../../components/ui/tooltip";
import { api, failureMessage } from "../../../lib/api";
import { joinClasses } from "../../../lib/classes";
import { formatCount } from "../../../lib/format";
import { isResultsNotReady } from "../../../lib/query";
import { isRunningStatus, useScanProgress } from "../../../lib/scan-progress-store";
import { isContainer, type UiTree } from "../../../lib/ui-tree";
import { defaultChildrenQuery, emptyListMessage, type ChildrenQuery } from "../children-query";
import { useBasketDragSurface } from "../cleanup/basket-drag";
import { isActivationRecent, markActivation } from "../shared/activation-guard";
import { useHoverStore } from "../shared/hover-store";
import { ItemContextMenu } from "../shared/item-context-menu";
import type { RowVirtualizer } from "../shared/row-virtualizer";
import type { RowHandlers } from "./child-row";
import { basketCandidateForRow, basketDragPayloadForRow, buildListRows, type ListRow } from "./model";
import { RowViewport } from "./row-viewport";
import { useChildrenPages } from "./use-children-pages";
import { useListHover } from "./use-list-hover";
import { listKeyDown, useActiveRow } from "./use-list-keyboard";

export interface ChildrenListProps {
  scanId: string;
  focus: StorageItem;
  tree: UiTree;
  query?: ChildrenQuery;
  inspected: StorageItem | null;
  onInspect(item: StorageItem): void;
  /** The folder's path finds it again after the tree's numbering changes. */
  onDrill(nodeId: number, path: string): void;
  onAddToBasket(candidate: BasketAddRequest): void;
  onMeasureRestricted?: () => void;
  restrictedActionPending?: boolean;
  swatchFor?: (hoverKey: string) => string | null;
  className?: string;
}

/** More members are fetched once the rendered rows come this close to the end of what arrived. */
const membersLookahead = 24;

function LoadingBars() {
  return (
    <div className="flex flex-col gap-1 p-0.5">
      <Skeleton className="h-9 w-full" />
      <Skeleton className="h-9 w-5/6" />
      <Skeleton className="h-9 w-2/3" />
    </div>
  );
}

export function ChildrenList({
  scanId,
  focus,
  tree,
  query = defaultChildrenQuery,
  inspected,
  onInspect,
  onDrill,
  onAddToBasket,
  onMeasureRestricted,
  restrictedActionPending = false,
  swatchFor,
  className,
}: ChildrenListProps) {
  const {
    main,
    page,
    searching,
    matchesComplete,
    matchesFailed,
    retryFailedMatches,
    items,
    expansion,
    membersPagingReady,
    wantMoreMembers,
    setMembersShown,
    retryFailedMembers,
  } = useChildrenPages(scanId, focus, tree, query);

  const rows = useMemo(() => buildListRows(items ?? [], expansion), [items, expansion]);
  const candidates = useMemo(() => rows.map((row) => basketCandidateForRow(scanId, row)), [rows, scanId]);
  const dragPayloads = useMemo(
    () => rows.map((row) => basketDragPayloadForRow(scanId, row, swatchFor?.(row.hoverKey) ?? null)),
    [rows, scanId, swatchFor],
  );

  const [message, setMessage] = useState("");
  const clearMessage = useCallback(() => setMessage(""), []);

  const scrollRef = useRef<HTMLDivElement>(null);
  const drag = useBasketDragSurface("details:", scrollRef, (element) => {
    const index = Number(element.dataset.index);
    const row = latest.current.rows[index];
    return row === undefined ? null : { key: row.key, payload: latest.current.dragPayloads[index] ?? null };
  });
  const [tooltip] = useState(createTooltipHandle);
  const virtualizerRef = useRef<RowVirtualizer>(null);
  const { activeIndex, setActiveKey, moveActiveRow, revealRow } = useActiveRow(rows, scrollRef, virtualizerRef, clearMessage);

  // Fetch the next page of members when the rendered rows near the end of what has arrived.
  const lastMember = useMemo(() => rows.findLastIndex((row) => row.level === 2), [rows]);
  const wantMoreFrom = membersPagingReady ? Math.max(lastMember - membersLookahead, 0) : -1;

  const setExpandedState = useCallback(
    (next: boolean) => {
      setMembersShown(next);
      if (next) return;
      const active = rows[activeIndex];
      if (active !== undefined && active.level === 2) {
        const group = rows.find((row) => row.kind === "smallerItems");
        if (group !== undefined) revealRow(group.key);
      }
    },
    [rows, activeIndex, setMembersShown, revealRow],
  );

  // Row and key handlers read the latest values through a ref, so rows keep stable props.
  const latest = useRef({
    rows,
    dragPayloads,
    activeIndex,
    expansion,
    onDrill,
    onInspect,
    onAddToBasket,
    onMeasureRestricted,
    restrictedActionPending,
    scanId,
  });
  latest.current = { rows, dragPayloads, activeIndex, expansion, onDrill, onInspect, onAddToBasket, onMeasureRestricted, restrictedActionPending, scanId };

  const retryFailedPages = retryFailedMembers;
  const actions = useRef({ setExpandedState, retryFailedPages });
  actions.current = { setExpandedState, retryFailedPages };

  /** Runs a row's action; answers whether it drilled into a folder. */
  const activateRow = useCallback((row: ListRow): boolean => {
    const current = latest.current;
    if (row.kind === "pending") {
      if (row.failed) actions.current.retryFailedPages();
      return false;
    }
    if (row.kind === "smallerItems") {
      actions.current.setExpandedState(!row.expanded);
      return false;
    }
    const { item } = row;
    if (item.itemType === "restricted") {
      if (current.onMeasureRestricted !== undefined && !current.restrictedActionPending) current.onMeasureRestricted();
      return false;
    }
    if (isContainer(item)) {
      current.onDrill(item.id, item.path);
      return true;
    }
    current.onInspect(item);
    return false;
  }, []);

  const inspectRow = useCallback((row: ListRow) => {
    if (row.kind !== "item") return;
    setActiveKey(row.key);
    setMessage("");
    latest.current.onInspect(row.item);
  }, []);

  const handlers = useMemo<RowHandlers>(
    () => ({
      activate(index) {
        if (isActivationRecent()) return;
        const row = latest.current.rows[index];
        if (row === undefined) return;
        setActiveKey(row.key);
        setMessage("");
        if (activateRow(row)) markActivation();
      },
      open(index) {
        const row = latest.current.rows[index];
        if (row?.kind !== "item") return;
        setActiveKey(row.key);
        setMessage("");
        if (isContainer(row.item)) {
          latest.current.onDrill(row.item.id, row.item.path);
          return;
        }
        api.items.open({ scanId: latest.current.scanId, nodeId: row.item.id }).catch((error: unknown) => {
          setMessage(error instanceof Error && error.message !== "" ? error.message : "The item could not be opened");
        });
      },
      inspect(index) {
        const row = latest.current.rows[index];
        if (row !== undefined) inspectRow(row);
      },
      hover(index) {
        const row = latest.current.rows[index];
        if (row !== undefined) useHoverStore.getState().setHoveredTarget(row.hoverTarget, "list");
      },
      unhover() {
        useHoverStore.getState().clearHovered("list");
      },
      measureRestricted() {
        const current = latest.current;
        if (current.onMeasureRestricted !== undefined && !current.restrictedActionPending) current.onMeasureRestricted();
      },
    }),
    [activateRow, inspectRow],
  );

  useListHover(scrollRef, virtualizerRef, latest);

  // One menu serves every row: a secondary click picks the row under the pointer first.
  const [menuKey, setMenuKey] = useState<string | null>(null);
  const menuIndex = useMemo(() => (menuKey === null ? -1 : rows.findIndex((row) => row.key === menuKey)), [rows, menuKey]);
  const menuRow = rows[menuIndex];
  const onContextMenuCapture = (event: MouseEvent<HTMLDivElement>) => {
    const element = event.target instanceof Element ? event.target.closest<HTMLElement>("[role=treeitem]") : null;
    const index = element === null ? -1 : Number(element.dataset.index);
    if (element === null || rows[index] === undefined || rows[index].kind === "pending") {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    setMenuKey(rows[index].key);
  };
  const inspectFromMenu = useCallback((item: StorageItem) => {
    const row = latest.current.rows.find((r) => r.kind === "item" && r.item.id === item.id);
    if (row !== undefined) inspectRow(row);
  }, [inspectRow]);

  const onKeyDown = listKeyDown({
    rows,
    activeIndex,
    candidates,
    moveActiveRow,
    activateRow,
    inspectRow,
    setExpandedState,
    onAddToBasket,
    onDrill,
    clearMessage,
  });

  const scanStatus = useScanProgress(scanId)?.status;
  const status = page?.status ?? scanStatus;
  const loadingWithoutData = page === undefined && main.isPending;

  let liveText = message;
  if (liveText === "") {
    if (expansion !== undefined) {
      if (expansion.failed) liveText = "Some Smaller Items could not be loaded.";
      else if (expansion.pending) liveText = "Loading Smaller Items";
      else if (expansion.loadedAll) liveText = `${formatCount(expansion.members.length)} Smaller Items shown`;
    } else if (loadingWithoutData) {
      liveText = "Loading items";
    } else if (searching && page !== undefined) {
      liveText = matchesComplete
        ? `${formatCount(page.totalItems)} items match`
        : matchesFailed
          ? "Could not load more matches."
          : "Loading matches";
    }
  }

  const measureState = onMeasureRestricted === undefined ? "none" : restrictedActionPending ? "pending" : "idle";
  const pageItemCount = items?.filter((child) => child.kind === "item").length ?? 0;

  if (main.isError && page === undefined && !isResultsNotReady(main.error)) {
    return (
      <div className={joinClasses("flex min-h-0 flex-1 flex-col", className)}>
        <div role="alert" className="flex flex-col items-start gap-2 rounded-card border border-glass-border p-3 text-body">
          <p className="font-medium">The items could not be loaded</p>
          <p className="text-caption text-muted-foreground">{failureMessage(main.error, "")}</p>
          <Button variant="outline" size="sm" onClick={() => void main.refetch()}>
            Try again
          </Button>
        </div>
        <div role="status" aria-live="polite" className="sr-only">
          {liveText}
        </div>
      </div>
    );
  }

  let emptyText = emptyListMessage(query);
  if (isRunningStatus(status)) emptyText = "No matching items discovered yet. Still scanning.";
  else if (status === "cancelled" || status === "failed") emptyText = "No matching items in these incomplete results.";

  return (
    <div className={joinClasses("flex min-h-0 flex-1 flex-col", className)}>
      <ItemContextMenu
        scanId={scanId}
        item={menuRow?.kind === "item" ? menuRow.item : null}
        onInspect={inspectFromMenu}
        candidate={candidates[menuIndex] ?? null}
        onAddToBasket={onAddToBasket}
      >
        <RowViewport
          scrollRef={scrollRef}
          virtualizerRef={virtualizerRef}
          role="tree"
          aria-label={`Items in ${focus.name}`}
          aria-busy={loadingWithoutData}
          onKeyDown={onKeyDown}
          onContextMenuCapture={onContextMenuCapture}
          onPointerDownCapture={drag.onPointerDownCapture}
          className="min-h-0 flex-1 overflow-y-auto overscroll-contain"
          replacement={
            loadingWithoutData ? (
              <LoadingBars />
            ) : rows.length === 0 ? (
              <p className="px-3 py-6 text-center text-caption text-muted-foreground">{emptyText}</p>
            ) : null
          }
          footer={
            matchesFailed ? (
              // A later page that failed is asked again only on request, as a Smaller Items page is.
              <div className="flex items-center gap-2 px-3 py-2">
                <p className="min-w-0 flex-1 text-caption text-muted-foreground">
                  {searching ? "Could not load more matches." : "Could not load more items."}
                </p>
                <Button variant="outline" size="xs" onClick={retryFailedMatches}>
                  Try again
                </Button>
              </div>
            ) : (
              searching &&
              matchesComplete &&
              page !== undefined &&
              page.totalItems > pageItemCount && (
                <p className="px-3 py-2 text-caption text-muted-foreground">Showing the first {formatCount(pageItemCount)} matches.</p>
              )
            )
          }
          rows={rows}
          activeIndex={activeIndex}
          inspectedId={inspected?.id ?? null}
          candidates={candidates}
          dragPayloads={dragPayloads}
          dragSquare={drag.square}
          folderBytes={focus.sizeOnDiskBytes}
          swatchFor={swatchFor}
          measureState={measureState}
          handlers={handlers}
          tooltip={tooltip}
          wantMoreFrom={wantMoreFrom}
          onWantMore={wantMoreMembers}
        />
      </ItemContextMenu>
      <SharedTooltip handle={tooltip} />
      <div role="status" aria-live="polite" className="sr-only">
        {liveText}
      </div>
    </div>
  );
}
