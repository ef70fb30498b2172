// The children list's roving tab stop and keyboard: one active row that arrow keys, Home and
// End move (scrolled into view and focused), Enter and Space to act, I to inspect, the
// arrows across the Smaller Items group, and Ctrl+B to add the active row to the basket.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import type { BasketAddRequest } from "../../../bindings";
import { isContainer } from "../../../lib/ui-tree";
import type { RowVirtualizer } from "../shared/row-virtualizer";
import type { ListRow } from "./model";

export function useActiveRow(
  rows: ListRow[],
  scrollRef: RefObject<HTMLDivElement | null>,
  virtualizerRef: RefObject<RowVirtualizer | null>,
  onMoved: () => void,
) {
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [scrollToActive, setScrollToActive] = useState(false);
  // Scrolling renders the list again; the search of 100,000 rows waits for a change of them.
  const keyIndex = useMemo(() => (activeKey === null ? -1 : rows.findIndex((row) => row.key === activeKey)), [rows, activeKey]);
  // The loading row gives way to the members it stood for: the first of them takes its place,
  // where any other row that goes away hands over to the first row.
  const lastActive = useRef<{ key: string; index: number; pending: boolean } | null>(null);
  const last = lastActive.current;
  const pendingGone = keyIndex < 0 && last !== null && last.pending && last.key === activeKey;
  const activeIndex = rows.length === 0 ? -1 : keyIndex >= 0 ? keyIndex : pendingGone ? Math.min(last.index, rows.length - 1) : 0;

  useLayoutEffect(() => {
    const row = rows[activeIndex];
    if (row === undefined) return;
    lastActive.current = { key: row.key, index: activeIndex, pending: row.kind === "pending" };
    if (!pendingGone) return;
    setActiveKey(row.key);
    // The loading row held the keyboard focus, which its removal dropped.
    const focused = document.activeElement;
    if (focused === null || focused === document.body) {
      scrollRef.current?.querySelector<HTMLElement>(`[data-index="${activeIndex}"]`)?.focus({ preventScroll: true });
    }
  }, [rows, activeIndex, pendingGone, scrollRef]);

  const moveActiveRow = useCallback(
    (index: number) => {
      if (rows.length === 0) return;
      const clamped = Math.min(Math.max(index, 0), rows.length - 1);
      setActiveKey(rows[clamped].key);
      onMoved();
      setScrollToActive(true);
    },
    [rows, onMoved],
  );

  /** Makes the row of that key the active one and brings it into view. */
  const revealRow = useCallback((key: string) => {
    setActiveKey(key);
    setScrollToActive(true);
  }, []);

  useLayoutEffect(() => {
    if (!scrollToActive || activeIndex < 0) return;
    setScrollToActive(false);
    virtualizerRef.current?.scrollToIndex(activeIndex, { align: "auto" });
    scrollRef.current?.querySelector<HTMLElement>(`[data-index="${activeIndex}"]`)?.focus({ preventScroll: true });
  }, [scrollToActive, activeIndex, scrollRef, virtualizerRef]);

  return { activeIndex, setActiveKey, moveActiveRow, revealRow };
}

export interface ListKeyActions {
  rows: ListRow[];
  activeIndex: number;
  candidates: (BasketAddRequest | null)[];
  moveActiveRow(index: number): void;
  activateRow(row: ListRow): boolean;
  inspectRow(row: ListRow): void;
  setExpandedState(next: boolean): void;
  onAddToBasket(candidate: BasketAddRequest): void;
  onDrill(nodeId: number, path: string): void;
  clearMessage(): void;
}

export function listKeyDown(actions: ListKeyActions) {
  const { rows, activeIndex, candidates, moveActiveRow, activateRow, inspectRow, setExpandedState } = actions;
  return (event: KeyboardEvent<HTMLDivElement>) => {
    const active = rows[activeIndex];
    if (event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "b") {
      const candidate = candidates[activeIndex] ?? null;
      if (candidate === null) return;
      event.preventDefault();
      actions.onAddToBasket(candidate);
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
        actions.clearMessage();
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
          actions.onDrill(active.item.id, active.item.path);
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
}
