// The focused folder's children: one virtualised row per child, largest first by default,
// with the Smaller Items group that expands page by page, a roving tab stop, the keyboard,
// hover shared with the Disk Map and the tree, and the item menu.
import { useQueries, useQuery, type UseQueryResult } from "@tanstack/react-query";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { BasketAddRequest, FolderChild, FolderChildrenPage, StorageItem } from "../../../bindings";
import { Button } from "../../../components/ui/button";
import { Skeleton } from "../../../components/ui/skeleton";
import { createTooltipHandle, SharedTooltip } from "../../../components/ui/tooltip";
import { api, failureMessage } from "../../../lib/api";
import { joinClasses } from "../../../lib/classes";
import { formatCount } from "../../../lib/format";
import { folderChildrenQuery, isResultsNotReady } from "../../../lib/query";
import { isRunningStatus, useScanProgress } from "../../../lib/scan-progress-store";
import { isContainer, type UiTree } from "../../../lib/ui-tree";
import {
  childrenPageSize,
  childrenRequest,
  defaultChildrenQuery,
  emptyListMessage,
  hasSearch,
  nextPage,
  sameChildrenQuery,
  type ChildrenQuery,
} from "../children-query";
import { useBasketDragSurface } from "../cleanup/basket-drag";
import { isActivationRecent, markActivation } from "../shared/activation-guard";
import { hoverKeyOf, subscribeHoverTarget, useHoverStore } from "../shared/hover-store";
import { ItemContextMenu } from "../shared/item-context-menu";
import type { RowVirtualizer } from "../shared/row-virtualizer";
import type { RowHandlers } from "./child-row";
import {
  basketCandidateForRow,
  basketDragPayloadForRow,
  buildListRows,
  expansionPageCount,
  placeholderPageFromTree,
  smallerItemsMembers,
  type ListRow,
  type SmallerItemsExpansion,
} from "./model";
import { RowViewport } from "./row-viewport";

export interface ChildrenListProps {
  scanId: string;
  focus: StorageItem;
  tree: UiTree;
  query?: ChildrenQuery;
  inspected: StorageItem | null;
  onInspect(item: StorageItem): void;
  onDrill(nodeId: number): void;
  onAddToBasket(candidate: BasketAddRequest): void;
  onMeasureRestricted?: () => void;
  restrictedActionPending?: boolean;
  swatchFor?: (hoverKey: string) => string | null;
  className?: string;
}

/** One value for the expanded listing's pages, kept while none of them changes. */
function combineExpandedPages(results: UseQueryResult<FolderChildrenPage>[]) {
  return {
    pages: results.map((result) => result.data),
    pending: results.some((result) => result.data === undefined && result.isPending),
    failed: results.some((result) => result.data === undefined && result.isError),
    retryFailed() {
      for (const result of results) if (result.data === undefined && result.isError) void result.refetch();
    },
  };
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
  const isDefaultQuery = sameChildrenQuery(query, defaultChildrenQuery);
  const placeholder = useMemo(
    () => (isDefaultQuery ? placeholderPageFromTree(tree, focus.id) : undefined),
    [isDefaultQuery, tree, focus.id],
  );
  const main = useQuery({
    ...folderChildrenQuery(childrenRequest(scanId, focus.id, query)),
    // The default view paints at once from the scan result; another query keeps the last page.
    placeholderData: (previous: FolderChildrenPage | undefined) => (isDefaultQuery ? placeholder : previous),
  });
  const page = main.data;
  const searching = hasSearch(query);

  // A search holds its first page's worth of matches, over as many clamped pages as that takes.
  const searchKey = `${scanId}/${focus.id}/${JSON.stringify(query)}`;
  const [searchPaging, setSearchPaging] = useState({ key: searchKey, pages: 1 });
  const searchPageCount = searchPaging.key === searchKey ? searchPaging.pages : 1;
  const moreMatches = useQueries({
    queries: searching
      ? Array.from({ length: searchPageCount - 1 }, (_, index) =>
          folderChildrenQuery(childrenRequest(scanId, focus.id, query, { page: index + 1 })),
        )
      : [],
    combine: combineExpandedPages,
  });
  const matchPages = useMemo(
    () => (searching && !main.isPlaceholderData ? [page, ...moreMatches.pages] : []),
    [searching, main.isPlaceholderData, page, moreMatches.pages],
  );
  const nextMatchPage = nextPage(matchPages, childrenPageSize);
  const matchesComplete = matchPages.length > 0 && nextMatchPage === null && !matchPages.includes(undefined);
  useEffect(() => {
    if (nextMatchPage !== null && nextMatchPage >= searchPageCount) setSearchPaging({ key: searchKey, pages: nextMatchPage + 1 });
  }, [nextMatchPage, searchPageCount, searchKey]);

  const items = useMemo(() => {
    if (matchPages.length <= 1) return page?.items;
    // A live scan may shift rows between pages; a row listed twice would share a key.
    const seen = new Set<number>();
    const merged: FolderChild[] = [];
    for (const held of matchPages) {
      for (const child of held?.items ?? []) {
        if (merged.length >= childrenPageSize) return merged;
        if (child.kind === "item") {
          if (seen.has(child.item.id)) continue;
          seen.add(child.item.id);
        }
        merged.push(child);
      }
    }
    return merged;
  }, [matchPages, page]);
  const groupChild = items?.find((child) => child.kind === "smallerItems");

  const [expanded, setExpanded] = useState(false);
  const [wantedPages, setWantedPages] = useState(1);
  // Each want of more members asks for a page size's worth of rows, over however many clamped
  // pages that takes, so one scroll to the end never finds only a clamped page's worth.
  const [wantedRows, setWantedRows] = useState(childrenPageSize);
  const expandedPages = useQueries({
    queries: expanded
      ? Array.from({ length: wantedPages }, (_, index) =>
          folderChildrenQuery(childrenRequest(scanId, focus.id, query, { expandSmallerItems: true, page: index })),
        )
      : [],
    combine: combineExpandedPages,
  });

  const nextMemberPage = expanded ? nextPage(expandedPages.pages, wantedRows) : null;
  useEffect(() => {
    if (nextMemberPage !== null && nextMemberPage >= wantedPages) setWantedPages(nextMemberPage + 1);
  }, [nextMemberPage, wantedPages]);

  const expansion = useMemo<SmallerItemsExpansion | undefined>(() => {
    if (!expanded || groupChild === undefined || items === undefined) return undefined;
    const { pages } = expandedPages;
    return {
      members: smallerItemsMembers(items, pages),
      itemCount: groupChild.itemCount,
      loadedAll: pages.filter((p) => p !== undefined).length >= expansionPageCount(pages[0]),
      pending: expandedPages.pending,
      failed: expandedPages.failed,
    };
  }, [expanded, groupChild, items, expandedPages]);

  const rows = useMemo(() => buildListRows(items ?? [], expansion), [items, expansion]);
  const candidates = useMemo(() => rows.map((row) => basketCandidateForRow(scanId, row)), [rows, scanId]);
  const dragPayloads = useMemo(
    () => rows.map((row) => basketDragPayloadForRow(scanId, row, swatchFor?.(row.hoverKey) ?? null)),
    [rows, scanId, swatchFor],
  );

  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [message, setMessage] = useState("");
  const [scrollToActive, setScrollToActive] = useState(false);
  // Scrolling renders the list again; the search of 100,000 rows waits for a change of them.
  const keyIndex = useMemo(() => (activeKey === null ? -1 : rows.findIndex((row) => row.key === activeKey)), [rows, activeKey]);
  const activeIndex = rows.length === 0 ? -1 : keyIndex >= 0 ? keyIndex : 0;

  const scrollRef = useRef<HTMLDivElement>(null);
  const drag = useBasketDragSurface("details:", scrollRef, (element) => {
    const index = Number(element.dataset.index);
    const row = latest.current.rows[index];
    return row === undefined ? null : { key: row.key, payload: latest.current.dragPayloads[index] ?? null };
  });
  const [tooltip] = useState(createTooltipHandle);
  const virtualizerRef = useRef<RowVirtualizer>(null);

  const moveActiveRow = useCallback(
    (index: number) => {
      if (rows.length === 0) return;
      const clamped = Math.min(Math.max(index, 0), rows.length - 1);
      setActiveKey(rows[clamped].key);
      setMessage("");
      setScrollToActive(true);
    },
    [rows],
  );

  useLayoutEffect(() => {
    if (!scrollToActive || activeIndex < 0) return;
    setScrollToActive(false);
    virtualizerRef.current?.scrollToIndex(activeIndex, { align: "auto" });
    scrollRef.current?.querySelector<HTMLElement>(`[data-index="${activeIndex}"]`)?.focus({ preventScroll: true });
  }, [scrollToActive, activeIndex]);

  // Fetch the next page of members when the rendered rows near the end of what has arrived.
  const lastMember = useMemo(() => rows.findLastIndex((row) => row.level === 2), [rows]);
  const pagingReady =
    expansion !== undefined &&
    !expansion.loadedAll &&
    !expansion.pending &&
    !expansion.failed &&
    nextMemberPage === null &&
    !expandedPages.pages.some((p) => p === undefined);
  const wantMoreFrom = pagingReady ? Math.max(lastMember - membersLookahead, 0) : -1;
  const wantMore = useCallback(() => setWantedRows((wanted) => wanted + childrenPageSize), []);

  const setExpandedState = useCallback(
    (next: boolean) => {
      setExpanded(next);
      setWantedPages(1);
      setWantedRows(childrenPageSize);
      if (next) return;
      const active = rows[activeIndex];
      if (active !== undefined && active.level === 2) {
        const group = rows.find((row) => row.kind === "smallerItems");
        if (group !== undefined) {
          setActiveKey(group.key);
          setScrollToActive(true);
        }
      }
    },
    [rows, activeIndex],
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

  const retryFailedPages = expandedPages.retryFailed;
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
      current.onDrill(item.id);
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
          latest.current.onDrill(row.item.id);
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

  // Hover from anywhere lights matching rows in place; hover from the map side also scrolls.
  useEffect(() => {
    const stop = subscribeHoverTarget((target) => {
      const key = hoverKeyOf(target);
      const container = scrollRef.current;
      if (container === null) return;
      for (const element of container.querySelectorAll<HTMLElement>("[data-hover-key]")) {
        if (element.dataset.hoverKey === key) element.setAttribute("data-hovered", "");
        else element.removeAttribute("data-hovered");
      }
      if (key !== null && useHoverStore.getState().source === "map") {
        const index = latest.current.rows.findIndex((row) => row.hoverKey === key);
        if (index >= 0) virtualizerRef.current?.scrollToIndex(index, { align: "auto" });
      }
    });
    return () => {
      stop();
      useHoverStore.getState().clearHovered("list");
    };
  }, []);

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

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const active = rows[activeIndex];
    if (event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "b") {
      const candidate = candidates[activeIndex] ?? null;
      if (candidate === null) return;
      event.preventDefault();
      onAddToBasket(candidate);
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.target instanceof Element && event.target.closest("button") !== null) return;
    if (active === undefined) return;
    switch (event.key) {
      case "ArrowDown":
        moveActiveRow(activeIndex + 1);
        break;
      case "ArrowUp":
        moveActiveRow(activeIndex - 1);
        break;
      case "Home":
        moveActiveRow(0);
        break;
      case "End":
        moveActiveRow(rows.length - 1);
        break;
      case "Enter":
        setMessage("");
        activateRow(active);
        break;
      case " ":
        if (active.kind === "smallerItems") activateRow(active);
        else if (active.kind === "item") inspectRow(active);
        break;
      case "i":
      case "I":
        if (active.kind !== "item") return;
        inspectRow(active);
        break;
      case "ArrowRight":
        if (active.kind === "smallerItems") {
          if (!active.expanded) setExpandedState(true);
          else if (rows[activeIndex + 1]?.level === 2) moveActiveRow(activeIndex + 1);
        } else if (active.kind === "item" && isContainer(active.item)) {
          onDrill(active.item.id);
        }
        break;
      case "ArrowLeft":
        if (active.level === 2) {
          const group = rows.findIndex((row) => row.kind === "smallerItems");
          if (group >= 0) moveActiveRow(group);
        } else if (active.kind === "smallerItems" && active.expanded) {
          setExpandedState(false);
        }
        break;
      default:
        return;
    }
    event.preventDefault();
  };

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
        : moreMatches.failed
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
            searching && moreMatches.failed ? (
              // A later page that failed is asked again only on request, as a Smaller Items page is.
              <div className="flex items-center gap-2 px-3 py-2">
                <p className="min-w-0 flex-1 text-caption text-muted-foreground">Could not load more matches.</p>
                <Button variant="outline" size="xs" onClick={moreMatches.retryFailed}>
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
          onWantMore={wantMore}
        />
      </ItemContextMenu>
      <SharedTooltip handle={tooltip} />
      <div role="status" aria-live="polite" className="sr-only">
        {liveText}
      </div>
    </div>
  );
}
