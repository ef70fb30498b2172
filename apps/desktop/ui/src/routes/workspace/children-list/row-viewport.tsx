// The scrolling element of the children list and its virtualiser. Scrolling renders this and
// the rows that enter, not the list around it with its menu and tooltip roots.
import { useCallback, useEffect, type ComponentProps, type ReactNode, type Ref, type RefObject } from "react";
import type { BasketAddRequest } from "../../../bindings";
import type { TooltipHandle } from "../../../components/ui/tooltip";
import type { BasketDragPayload } from "../shared/basket-candidate";
import { hoverKeyOf, useHoverStore } from "../shared/hover-store";
import { useRowVirtualizer, type RowVirtualizer } from "../shared/row-virtualizer";
import { ChildRow, rowPitch, type RowHandlers } from "./child-row";
import type { ListRow } from "./model";

const overscan = 6;

export interface RowViewportProps extends Omit<ComponentProps<"div">, "children"> {
  ref?: Ref<HTMLDivElement>;
  /** Set to the scrolling element as well as `ref`; the list reads it. */
  scrollRef: RefObject<HTMLDivElement | null>;
  /** Set to the virtualiser, for the list's keyboard and the map's hover to scroll by. */
  virtualizerRef: RefObject<RowVirtualizer | null>;
  /** Shown instead of the rows: the loading bars or the empty text. */
  replacement: ReactNode;
  footer: ReactNode;
  rows: readonly ListRow[];
  activeIndex: number;
  inspectedId: number | null;
  candidates: readonly (BasketAddRequest | null)[];
  dragPayloads: readonly (BasketDragPayload | null)[];
  dragSquare: Ref<HTMLDivElement>;
  folderBytes: number;
  swatchFor?: (hoverKey: string) => string | null;
  measureState: "none" | "idle" | "pending";
  handlers: RowHandlers;
  tooltip: TooltipHandle;
  /** Called while rows at or past this index are rendered; -1 when no more are wanted. */
  wantMoreFrom: number;
  onWantMore(): void;
}

export function RowViewport({
  ref,
  scrollRef,
  virtualizerRef,
  replacement,
  footer,
  rows,
  activeIndex,
  inspectedId,
  candidates,
  dragPayloads,
  dragSquare,
  folderBytes,
  swatchFor,
  measureState,
  handlers,
  tooltip,
  wantMoreFrom,
  onWantMore,
  ...element
}: RowViewportProps) {
  const setElement = useCallback(
    (node: HTMLDivElement | null) => {
      scrollRef.current = node;
      if (typeof ref === "function") return ref(node);
      if (ref != null) ref.current = node;
    },
    [ref, scrollRef],
  );
  const virtualizer = useRowVirtualizer({
    rows,
    getScrollElement: () => scrollRef.current,
    pitch: rowPitch,
    overscan,
    activeIndex,
  });
  virtualizerRef.current = virtualizer;
  const virtualItems = virtualizer.getVirtualItems();

  const lastRendered = virtualItems.length > 0 ? virtualItems[virtualItems.length - 1].index : -1;
  const wantMore = wantMoreFrom >= 0 && lastRendered >= wantMoreFrom;
  useEffect(() => {
    if (wantMore) onWantMore();
  }, [wantMore, wantMoreFrom, onWantMore]);

  const currentHoverKey = hoverKeyOf(useHoverStore.getState().target);
  return (
    <div ref={setElement} {...element}>
      {replacement ?? (
        <>
          {/* A row's entry sets the hover; only leaving the rows clears it. The gap between two
              rows belongs to them: members of Smaller Items share one target, and a clear at
              each gap would light them all off and on again. */}
          <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }} onPointerLeave={handlers.unhover}>
            <div ref={dragSquare} aria-hidden="true" className="pointer-events-none absolute top-0 left-0 size-6 opacity-0" />
            {virtualItems.map((virtual) => {
              const row = rows[virtual.index];
              return (
                <ChildRow
                  key={virtual.key}
                  row={row}
                  index={virtual.index}
                  start={virtual.start}
                  active={virtual.index === activeIndex}
                  selected={row.kind === "item" && row.item.id === inspectedId}
                  hovered={row.hoverKey === currentHoverKey}
                  candidate={candidates[virtual.index] ?? null}
                  draggable={dragPayloads[virtual.index] != null}
                  folderBytes={folderBytes}
                  swatch={swatchFor?.(row.hoverKey) ?? null}
                  measureState={measureState}
                  handlers={handlers}
                  tooltip={tooltip}
                />
              );
            })}
          </div>
          {footer}
        </>
      )}
    </div>
  );
}
