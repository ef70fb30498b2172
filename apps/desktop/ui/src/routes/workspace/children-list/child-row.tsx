// One row of the children list: an item, the Smaller Items group, or the row of members still
// loading. The list passes stable handlers, so a row renders again only when its own data does;
// rows mount at scrolling speed, so they share the list's one item menu, one tooltip and one
// drag source.
import { ChevronRight, Layers } from "lucide-react";
import * as info from "lucide-react/icons/info";
import { memo, useEffect, useId, useState, type MouseEvent, type ReactElement } from "react";
import { flushSync } from "react-dom";
import type { BasketAddRequest, StorageItem } from "../../../bindings";
import { Button } from "../../../components/ui/button";
import { singlePathIcon } from "../../../components/ui/single-path-icon";
import { SharedTooltipTrigger, type TooltipHandle } from "../../../components/ui/tooltip";
import { joinClasses } from "../../../lib/classes";
import { formatBytes, formatItemCount, formatPercent } from "../../../lib/format";
import { StateBadge, rowBadgesForItem } from "../shared/item-badges";
import { ItemTypeIcon } from "../shared/item-type-icon";
import type { ListRow } from "./model";

const Info = singlePathIcon(info);

export const rowPitch = 44;
const rowHeight = 40;

export interface RowHandlers {
  activate(index: number): void;
  open(index: number): void;
  inspect(index: number): void;
  hover(index: number): void;
  unhover(): void;
  measureRestricted(): void;
}

interface ChildRowProps {
  row: ListRow;
  index: number;
  start: number;
  active: boolean;
  selected: boolean;
  hovered: boolean;
  candidate: BasketAddRequest | null;
  /** Whether a press on the row can drag it into the Cleanup Basket (the list's source does it). */
  draggable: boolean;
  folderBytes: number;
  swatch: string | null;
  /** Present while the scan offers to measure restricted folders. */
  measureState: "none" | "idle" | "pending";
  handlers: RowHandlers;
  tooltip: TooltipHandle;
}

/** Buttons inside a row act on their own: the row sees neither their clicks nor double-clicks. */
const ownClick = (action: () => void) => ({
  tabIndex: -1,
  onClick: (event: MouseEvent) => {
    event.stopPropagation();
    action();
  },
  onDoubleClick: (event: MouseEvent) => event.stopPropagation(),
});

function ShareAndSize({ bytes, folderBytes }: { bytes: number; folderBytes: number }) {
  return (
    <>
      <span className="w-[44px] shrink-0 text-right text-caption text-muted-foreground tabular-nums">
        {formatPercent(bytes, folderBytes)}
      </span>
      <span className="min-w-[72px] shrink-0 text-right text-body tabular-nums">{formatBytes(bytes)}</span>
    </>
  );
}

function iconColour(item: StorageItem, swatch: string | null): { className?: string; color?: string } {
  if (swatch !== null) return { color: swatch };
  if (item.itemType === "restricted") return { className: "text-status-restricted" };
  if (item.cloudOnly) return { className: "text-status-cloud" };
  return { className: "text-muted-foreground" };
}

function ChildRowView({
  row,
  index,
  start,
  active,
  selected,
  hovered,
  candidate,
  draggable,
  folderBytes,
  swatch,
  measureState,
  handlers,
  tooltip,
}: ChildRowProps) {
  // A row's buttons join the shared tooltip once the pointer has moved on the row (or the row is
  // active): a tooltip trigger costs more than the rest of a row that merely scrolls past.
  const [entered, setEntered] = useState(false);
  const tipId = useId();
  // A pointer that came straight onto the button finds it replaced by its trigger; open the
  // tooltip there, as the trigger would have on that entry.
  useEffect(() => {
    if (entered && document.getElementById(tipId)?.matches(":hover")) tooltip.open(tipId);
  }, [entered, tipId, tooltip]);
  const tipped = (label: string, button: ReactElement) =>
    entered || active ? (
      <SharedTooltipTrigger handle={tooltip} label={label} id={tipId}>
        {button}
      </SharedTooltipTrigger>
    ) : (
      button
    );
  const element = (content: ReactElement | ReactElement[], extra: Record<string, unknown> = {}) => (
    <div
      data-basket-drag-source={draggable ? "" : undefined}
      role="treeitem"
      data-index={index}
      data-hover-key={row.hoverKey}
      data-hovered={hovered ? "" : undefined}
      data-active={active ? "" : undefined}
      aria-level={row.level}
      aria-posinset={row.posInSet}
      aria-setsize={row.setSize}
      aria-selected={selected}
      aria-keyshortcuts={candidate !== null ? "Control+B" : undefined}
      tabIndex={active ? 0 : -1}
      style={{ transform: `translateY(${start}px)`, height: rowHeight }}
      className={joinClasses(
        "group absolute top-0 left-0 flex w-full items-center gap-2 rounded-control border border-glass-border bg-card px-2 shadow-(--glass-inner) outline-none",
        "data-active:bg-card-hover data-hovered:bg-card-hover hover:bg-card-hover focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset",
        selected && "border-brand/50",
        row.level === 2 && "pl-[32px]",
      )}
      onClick={() => handlers.activate(index)}
      onPointerEnter={() => handlers.hover(index)}
      // On a move, not on the entry: rows scrolling under a still pointer are entered too, and
      // need no trigger. At once, so a press that follows lands on the trigger, not on the
      // button it replaces; a press without a move lands on the plain button, which works.
      onPointerMove={entered ? undefined : () => flushSync(() => setEntered(true))}
      {...extra}
    >
      {content}
    </div>
  );

  if (row.kind === "pending") {
    return element(
      <>
        <span className="min-w-0 flex-1 truncate text-caption text-muted-foreground">
          {row.failed ? "Could not load more items." : "Loading more items"}
        </span>
        {row.failed ? (
          <Button variant="outline" size="xs" {...ownClick(() => handlers.activate(index))}>
            Try again
          </Button>
        ) : (
          <span />
        )}
      </>,
      { "aria-busy": !row.failed },
    );
  }

  if (row.kind === "smallerItems") {
    const label = row.expanded ? "Collapse Smaller Items" : "Expand Smaller Items";
    return element(
      <>
        <span className="flex size-6 shrink-0 items-center justify-center" style={swatch !== null ? { color: swatch } : undefined}>
          <Layers aria-hidden="true" strokeWidth={1.75} className={joinClasses("size-5 fill-current/18", swatch === null && "text-muted-foreground")} />
        </span>
        {/* When both do not fit on one line, the count wraps below the name rather than
            losing its end to the ellipsis. */}
        <span className="flex min-w-0 flex-1 flex-wrap items-baseline gap-x-1 leading-tight">
          <span className="max-w-full min-w-0 truncate text-body font-medium">Smaller Items</span>{" "}
          <span className="text-caption whitespace-nowrap text-muted-foreground">{formatItemCount(row.itemCount)}</span>
        </span>
        <ShareAndSize bytes={row.sizeOnDiskBytes} folderBytes={folderBytes} />
        {tipped(
          label,
          <Button variant="ghost" size="icon-xs" className="text-muted-foreground" aria-label={label} {...ownClick(() => handlers.activate(index))}>
            <ChevronRight className={joinClasses("transition-transform motion-reduce:transition-none", row.expanded && "rotate-90")} />
          </Button>,
        )}
      </>,
      { "aria-expanded": row.expanded },
    );
  }

  const { item } = row;
  const restricted = item.itemType === "restricted";
  const colour = iconColour(item, swatch);
  const badges = rowBadgesForItem(item);
  return element(
    <>
      {/* The 24 px icon slot is the icon's own padding. */}
      <ItemTypeIcon item={item} className={joinClasses("size-6 p-0.5", colour.className)} color={colour.color} />
      {badges.length === 0 ? (
        <span className="min-w-0 flex-1 truncate text-body font-medium" title={item.name}>
          {item.name}
        </span>
      ) : (
        <span className="flex min-w-0 flex-1 items-center gap-1.5">
          <span className="min-w-0 truncate text-body font-medium" title={item.name}>
            {item.name}
          </span>
          {badges.map((badge) => (
            <StateBadge key={badge.id} badge={badge} />
          ))}
        </span>
      )}
      {restricted ? (
        <span className="shrink-0 text-caption text-muted-foreground">Size unknown</span>
      ) : (
        <ShareAndSize bytes={item.sizeOnDiskBytes} folderBytes={folderBytes} />
      )}
      {restricted && measureState !== "none" && (
        <Button variant="outline" size="xs" disabled={measureState === "pending"} {...ownClick(handlers.measureRestricted)}>
          {measureState === "pending" ? "Measuring" : "Measure"}
        </Button>
      )}
      {tipped(
        "Inspect",
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={`Inspect ${item.name}`}
          className="text-muted-foreground opacity-0 transition-opacity duration-150 group-data-active:opacity-100 group-data-hovered:opacity-100 group-hover:opacity-100 focus:opacity-100 motion-reduce:transition-none"
          {...ownClick(() => handlers.inspect(index))}
        >
          <Info />
        </Button>,
      )}
    </>,
    { onDoubleClick: () => handlers.open(index) },
  );
}

export const ChildRow = memo(ChildRowView);
