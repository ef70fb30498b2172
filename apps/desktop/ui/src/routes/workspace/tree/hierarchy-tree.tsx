// The hierarchy tree: the Disk Map's focused folder as an accessible tree grid, the keyboard
// way through the hierarchy. Rows are virtual; folders load their children when expanded.
import { ChevronRight, Info } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import type { BasketAddRequest, StorageItem } from "../../../bindings";
import { Button } from "../../../components/ui/button";
import { Tooltip } from "../../../components/ui/tooltip";
import { joinClasses } from "../../../lib/classes";
import { formatBytes, formatItemCount, formatPercent } from "../../../lib/format";
import { defaultChildrenFilterKey, type UiTree } from "../../../lib/ui-tree";
import { isActivationRecent, markActivation } from "../shared/activation-guard";
import { basketCandidateFor } from "../shared/basket-candidate";
import { hoverKeyOf, subscribeHoverTarget, useHoverStore } from "../shared/hover-store";
import { badgesForItem } from "../shared/item-badges";
import { ItemContextMenu } from "../shared/item-context-menu";
import { useRowVirtualizer } from "../shared/row-virtualizer";
import { BasketDragRow } from "../cleanup/basket-drag";
import { buildTreeRows, isExpandable, parentRowIndex, treeDragPayload, type TreeRow } from "./rows";

export interface HierarchyTreeProps {
  tree: UiTree;
  focus: StorageItem;
  scanId: string;
  onDrill(nodeId: number): void;
  onDrillOut(): void;
  onLoadChildren(nodeId: number): void;
  onInspect(item: StorageItem): void;
  onAddToBasket(candidate: BasketAddRequest): void;
  queryKey?: string;
  className?: string;
}

const rowHeight = 36;
const overscan = 8;
const columns = "grid grid-cols-[minmax(0,1fr)_6.5rem_3.5rem_5.5rem_2rem] items-center gap-x-2";

const canDrill = (row: TreeRow) => row.container && row.nodeId !== null && row.level >= 2;

/** Clicks on the chevron and the Inspect button act on their own and never reach the row. */
const ownClick = (action: () => void) => ({
  tabIndex: -1,
  onClick: (event: MouseEvent) => {
    event.stopPropagation();
    action();
  },
  onDoubleClick: (event: MouseEvent) => event.stopPropagation(),
});

export function HierarchyTree({
  tree,
  focus,
  scanId,
  onDrill,
  onDrillOut,
  onLoadChildren,
  onInspect,
  onAddToBasket,
  queryKey = defaultChildrenFilterKey,
  className,
}: HierarchyTreeProps) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [restoreFocus, setRestoreFocus] = useState(false);
  const grid = useRef<HTMLDivElement>(null);

  const rows = useMemo(() => buildTreeRows(tree, focus.id, expanded, queryKey), [tree, focus.id, expanded, queryKey]);
  const dragPayloads = useMemo(() => rows.map((row) => treeDragPayload(scanId, row)), [rows, scanId]);
  const keyIndex = activeKey === null ? -1 : rows.findIndex((row) => row.key === activeKey);
  const activeIndex = rows.length === 0 ? -1 : keyIndex >= 0 ? keyIndex : 0;

  // A new focused folder starts collapsed with its own row active; after a drill from the tree
  // the keyboard stays in the tree.
  const seenFocus = useRef(focus.id);
  useLayoutEffect(() => {
    if (seenFocus.current === focus.id) return;
    seenFocus.current = focus.id;
    setExpanded(new Set());
    setActiveKey(String(focus.id));
    const active = document.activeElement;
    if (active === null || active === document.body || grid.current?.contains(active)) setRestoreFocus(true);
  }, [focus.id]);

  // Expanded rows whose children are missing, or were loaded under another key, ask for them.
  useEffect(() => {
    for (const row of rows) if (row.expanded === true && !row.loaded && row.nodeId !== null) onLoadChildren(row.nodeId);
  }, [rows, onLoadChildren]);

  const virtualizer = useRowVirtualizer({
    rows,
    getScrollElement: () => grid.current,
    pitch: rowHeight,
    overscan,
    activeIndex,
    // The sticky header sits above the first row.
    scrollPaddingStart: rowHeight,
  });

  useLayoutEffect(() => {
    if (!restoreFocus || activeIndex < 0) return;
    setRestoreFocus(false);
    virtualizer.scrollToIndex(activeIndex, { align: "auto" });
    grid.current?.querySelector<HTMLElement>(`[role="row"][data-index="${activeIndex}"]`)?.focus({ preventScroll: true });
  }, [restoreFocus, activeIndex, virtualizer]);

  // Rows that reload (a new revision while the scan runs, another filter) leave the page for a
  // moment, and the keyboard with them: while the keyboard was in the tree, the grid holds it
  // until the active row is back, and the row takes it again.
  const keyboardInside = useRef(false);
  useLayoutEffect(() => {
    const box = grid.current;
    if (!keyboardInside.current || box === null) return;
    const focused = document.activeElement;
    if (focused !== null && focused !== document.body && focused !== box) return;
    const row = keyIndex >= 0 ? box.querySelector<HTMLElement>(`[role="row"][data-index="${keyIndex}"]`) : null;
    (row ?? box).focus({ preventScroll: true });
  });
  const onFocusOut = (event: FocusEvent<HTMLDivElement>) => {
    const left = event.target;
    // A row taken off the page keeps the keyboard in the tree; a move elsewhere takes it out.
    queueMicrotask(() => {
      if (left.isConnected && !grid.current?.contains(document.activeElement)) keyboardInside.current = false;
    });
  };

  const latest = useRef({ rows, onDrill, onLoadChildren });
  latest.current = { rows, onDrill, onLoadChildren };

  const toggle = useCallback((row: TreeRow) => {
    if (!isExpandable(row) || row.level === 1) return;
    setExpanded((previous) => {
      const next = new Set(previous);
      if (next.has(row.key)) next.delete(row.key);
      else next.add(row.key);
      return next;
    });
    if (row.expanded !== true && !row.loaded && row.nodeId !== null) latest.current.onLoadChildren(row.nodeId);
  }, []);

  const moveTo = (index: number) => {
    if (rows.length === 0) return;
    setActiveKey(rows[Math.min(Math.max(index, 0), rows.length - 1)].key);
    setRestoreFocus(true);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const active = rows[activeIndex];
    if (active === undefined) return;
    if (event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "b") {
      event.preventDefault();
      const candidate = basketCandidateFor(scanId, active.hoverTarget);
      if (candidate !== null) onAddToBasket(candidate);
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    switch (event.key) {
      case "ArrowDown":
        moveTo(activeIndex + 1);
        break;
      case "ArrowUp":
        moveTo(activeIndex - 1);
        break;
      case "Home":
        moveTo(0);
        break;
      case "End":
        moveTo(rows.length - 1);
        break;
      case "Enter":
        if (canDrill(active)) onDrill(active.nodeId!);
        break;
      case " ":
        toggle(active);
        break;
      case "Backspace":
        onDrillOut();
        break;
      case "ArrowRight":
        if (active.expanded === false) toggle(active);
        else if (active.expanded === true && rows[activeIndex + 1]?.level === active.level + 1) moveTo(activeIndex + 1);
        break;
      case "ArrowLeft":
        if (active.level === 1) onDrillOut();
        else if (active.expanded === true) toggle(active);
        else {
          const parent = parentRowIndex(rows, activeIndex);
          if (parent >= 0) moveTo(parent);
        }
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const clickRow = (row: TreeRow) => {
    if (isActivationRecent()) return;
    setActiveKey(row.key);
    if (!canDrill(row)) return;
    markActivation();
    latest.current.onDrill(row.nodeId!);
  };

  // Hover from anywhere lights the matching rows in place; hover from the list also scrolls.
  useEffect(() => {
    const stop = subscribeHoverTarget((target) => {
      const key = hoverKeyOf(target);
      for (const element of grid.current?.querySelectorAll<HTMLElement>("[data-hover-key]") ?? []) {
        if (element.dataset.hoverKey === key) element.setAttribute("data-hovered", "");
        else element.removeAttribute("data-hovered");
      }
      if (key === null || useHoverStore.getState().source !== "list") return;
      const index = latest.current.rows.findIndex((row) => row.hoverKey === key);
      if (index >= 0) virtualizer.scrollToIndex(index, { align: "auto" });
    });
    return () => {
      stop();
      useHoverStore.getState().clearHovered("map");
    };
  }, [virtualizer]);

  const hoveredKey = hoverKeyOf(useHoverStore.getState().target);

  return (
    <div
      ref={grid}
      role="treegrid"
      aria-label={`Disk Map tree of ${focus.name}`}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onFocus={() => (keyboardInside.current = true)}
      onBlur={onFocusOut}
      className={joinClasses("relative h-full min-h-0 overflow-y-auto overscroll-contain outline-none", className)}
    >
      <div role="row" className={joinClasses(columns, "sticky top-0 z-10 h-9 border-b border-glass-border bg-background/90 px-2 text-caption text-muted-foreground")}>
        <span role="columnheader">Name</span>
        <span role="columnheader" className="text-right">
          Size on Disk
        </span>
        <span role="columnheader" className="text-right">
          Share
        </span>
        <span role="columnheader" className="text-right">
          Items
        </span>
        <span role="columnheader" className="sr-only">
          Actions
        </span>
      </div>
      <div role="rowgroup" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((virtual) => {
          const row = rows[virtual.index];
          const active = virtual.index === activeIndex;
          const candidate = basketCandidateFor(scanId, row.hoverTarget);
          return (
            <ItemContextMenu
              key={virtual.key}
              scanId={scanId}
              item={row.item}
              onInspect={onInspect}
              candidate={candidate}
              onAddToBasket={onAddToBasket}
            >
              <BasketDragRow
                dragId={`treegrid:${row.key}`}
                payload={dragPayloads[virtual.index] ?? null}
                role="row"
                data-index={virtual.index}
                data-hover-key={row.hoverKey}
                data-hovered={row.hoverKey === hoveredKey ? "" : undefined}
                data-active={active ? "" : undefined}
                aria-level={row.level}
                aria-posinset={row.posInSet}
                aria-setsize={row.setSize}
                aria-expanded={row.expanded}
                tabIndex={active ? 0 : -1}
                style={{ transform: `translateY(${virtual.start}px)`, height: rowHeight }}
                className={joinClasses(
                  columns,
                  "group absolute top-0 left-0 w-full rounded-control px-2 outline-none",
                  "data-hovered:bg-card-hover hover:bg-card-hover data-active:bg-accent focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset",
                )}
                onClick={() => clickRow(row)}
                onPointerEnter={() => useHoverStore.getState().setHoveredTarget(row.hoverTarget, "map")}
                onPointerLeave={() => useHoverStore.getState().clearHovered("map")}
              >
                <TreeNameCell row={row} onToggle={toggle} />
                <span role="gridcell" className="text-right text-body tabular-nums">
                  {row.item?.itemType === "restricted" ? "Size unknown" : formatBytes(row.sizeOnDiskBytes)}
                </span>
                <span role="gridcell" className="text-right text-caption text-muted-foreground tabular-nums">
                  {row.level === 1 ? "100%" : formatPercent(row.sizeOnDiskBytes, row.parentBytes)}
                </span>
                <span role="gridcell" className="text-right text-caption text-muted-foreground tabular-nums">
                  {row.itemCount > 0 ? formatItemCount(row.itemCount) : ""}
                </span>
                <span role="gridcell" className="flex justify-end">
                  {row.item !== null && (
                    <Tooltip label="Inspect">
                      <Button
                        variant="ghost"
                        size="icon-xs"
                        aria-label={`Inspect ${row.name}`}
                        className="text-muted-foreground opacity-0 transition-opacity duration-150 group-data-active:opacity-100 group-data-hovered:opacity-100 group-hover:opacity-100 focus-visible:opacity-100 motion-reduce:transition-none"
                        {...ownClick(() => onInspect(row.item!))}
                      >
                        <Info />
                      </Button>
                    </Tooltip>
                  )}
                </span>
              </BasketDragRow>
            </ItemContextMenu>
          );
        })}
      </div>
    </div>
  );
}

function TreeNameCell({ row, onToggle }: { row: TreeRow; onToggle(row: TreeRow): void }) {
  const badges = row.item === null ? [] : badgesForItem(row.item);
  return (
    <span role="gridcell" className="flex min-w-0 items-center gap-1" style={{ paddingLeft: (row.level - 1) * 16 }}>
      {isExpandable(row) && row.level > 1 ? (
        <button
          type="button"
          data-expand=""
          aria-label={row.expanded === true ? `Collapse ${row.name}` : `Expand ${row.name}`}
          className="flex size-6 shrink-0 items-center justify-center rounded-control text-muted-foreground hover:text-foreground"
          {...ownClick(() => onToggle(row))}
        >
          <ChevronRight
            aria-hidden="true"
            className={joinClasses("size-4 transition-transform motion-reduce:transition-none", row.expanded === true && "rotate-90")}
          />
        </button>
      ) : (
        <span className="w-6 shrink-0" />
      )}
      <span className="min-w-0 truncate text-body font-medium" title={row.name}>
        {row.name}
      </span>
      {badges.length > 0 && (
        <span className="shrink-0 truncate text-caption text-muted-foreground">{badges.map((badge) => badge.label).join(" · ")}</span>
      )}
    </span>
  );
}
