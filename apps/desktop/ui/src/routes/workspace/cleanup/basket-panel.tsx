// The Cleanup Basket at the bottom of the workspace: a drop zone with a one-line summary and
// the Review button, opening onto the collected items.
import { ChartPie, ChevronUp, Cloud, FolderOpen, Link, ListX, X } from "lucide-react";
import { useState } from "react";
import type { CleanupBasketItem } from "../../../bindings";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../../components/ui/alert-dialog";
import { Badge } from "../../../components/ui/badge";
import { Button } from "../../../components/ui/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "../../../components/ui/collapsible";
import { Separator } from "../../../components/ui/separator";
import { ShimmerButton } from "../../../components/ui/shimmer-button";
import { toast } from "../../../components/ui/toast";
import { Tooltip } from "../../../components/ui/tooltip";
import { api } from "../../../lib/api";
import { joinClasses } from "../../../lib/classes";
import { formatBytes, formatCount, formatItemCount, splitPathName } from "../../../lib/format";
import { riskLevelLabels } from "../../../lib/risk";
import type { CleanupBasketController } from "../use-cleanup-basket";
import { useBasketDropTarget, type DropTargetState } from "./basket-drag";

export function PathLabel({ path }: { path: string }) {
  const { name, parent } = splitPathName(path);
  return (
    <span title={path} className="flex min-w-0 flex-1 flex-col">
      <span className="truncate text-body font-medium">{name}</span>
      {parent !== "" && <span className="truncate text-caption text-muted-foreground">{parent}</span>}
    </span>
  );
}

const existenceLabels = { outsideScan: "Not in this Scan", missing: "Missing" } as const;

export interface BasketSummaryInput {
  items: readonly CleanupBasketItem[];
  totalSizeOnDiskBytes: number;
  pending: boolean;
  refusedLabel: string | null;
}

/** The header's one line: the first rule that applies. */
export function basketSummary({ items, totalSizeOnDiskBytes, pending, refusedLabel }: BasketSummaryInput): string {
  if (refusedLabel !== null) return `${refusedLabel} is Protected. Tallowbee will not collect it.`;
  if (pending) return "Loading";
  const n = items.length;
  if (n === 0) return "Drag items here to review and delete them together.";
  const p = items.filter((item) => item.pendingVerification === true).length;
  if (p > 0) return `${formatItemCount(n)} · ${formatCount(p)} pending verification · ${formatBytes(totalSizeOnDiskBytes)} verified`;
  return `${formatItemCount(n)} · ${formatBytes(totalSizeOnDiskBytes)} will be deleted`;
}

const outlines: Readonly<Record<DropTargetState, string>> = {
  idle: "",
  armed: "outline-2 -outline-offset-2 outline-dashed outline-brand/60",
  accepting: "outline-2 -outline-offset-2 outline-solid outline-brand",
  refused: "outline-2 -outline-offset-2 outline-dashed outline-destructive/70",
};

async function revealBasketItem(path: string): Promise<void> {
  try {
    await api.basket.reveal(path);
  } catch (error) {
    toast.error("Could not reveal the item", { description: error instanceof Error ? error.message : String(error) });
  }
}

export interface CleanupBasketRowProps {
  item: CleanupBasketItem;
  onRemove(): void;
  onShowInMap(item: CleanupBasketItem): void;
}

export function CleanupBasketRow({ item, onRemove, onShowInMap }: CleanupBasketRowProps) {
  const stateLabel =
    item.pendingVerification === true ? "Pending verification" : item.existence !== "exists" ? existenceLabels[item.existence] : null;
  return (
    <li className="flex min-h-11 items-center gap-2 rounded-control px-2 py-1 hover:bg-card-hover">
      <PathLabel path={item.path} />
      <span className="flex shrink-0 flex-wrap items-center gap-1">
        <Badge variant="outline" className={item.risk === "safe" ? "text-muted-foreground" : undefined}>
          Risk: {riskLevelLabels[item.risk]}
        </Badge>
        {stateLabel !== null && <Badge variant="outline">{stateLabel}</Badge>}
        {item.protected && <Badge variant="outline">Protected</Badge>}
        {item.cloudOnly && (
          <Badge variant="outline" className="border-status-cloud/50 text-status-cloud">
            <Cloud aria-hidden="true" />
            Cloud-only
          </Badge>
        )}
        {item.hardLinked && (
          <Tooltip label="Shared content returns space only after every link is removed.">
            <Badge variant="outline">
              <Link aria-hidden="true" />
              Hard link
            </Badge>
          </Tooltip>
        )}
      </span>
      <span className="w-20 shrink-0 text-right text-body tabular-nums">{formatBytes(item.sizeOnDiskBytes)}</span>
      <span className="flex shrink-0 items-center">
        <RowButton
          label="Show in the Disk Map"
          aria={`Show ${item.path} in the Disk Map`}
          disabled={item.parentId === null && item.nodeId === null}
          onClick={() => onShowInMap(item)}
        >
          <ChartPie />
        </RowButton>
        <RowButton
          label="Reveal in File Explorer"
          aria={`Reveal ${item.path} in File Explorer`}
          disabled={item.existence === "missing"}
          onClick={() => void revealBasketItem(item.path)}
        >
          <FolderOpen />
        </RowButton>
        <RowButton label="Remove from the Cleanup Basket" aria={`Remove ${item.path}`} onClick={onRemove}>
          <X />
        </RowButton>
      </span>
    </li>
  );
}

function RowButton({
  label,
  aria,
  disabled = false,
  onClick,
  children,
}: {
  label: string;
  aria: string;
  disabled?: boolean;
  onClick(): void;
  children: React.ReactNode;
}) {
  return (
    <Tooltip label={label} disabled={disabled}>
      <Button variant="ghost" size="icon-sm" aria-label={aria} disabled={disabled} onClick={onClick}>
        {children}
      </Button>
    </Tooltip>
  );
}

export interface CleanupBasketPanelProps {
  controller: CleanupBasketController;
  onReview(): void;
  onShowInMap(item: CleanupBasketItem): void;
}

export function CleanupBasketPanel({ controller, onReview, onShowInMap }: CleanupBasketPanelProps) {
  const [open, setOpen] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const drop = useBasketDropTarget();
  const basket = controller.basket.data;
  const items = basket?.items ?? [];
  const n = items.length;
  const pendingVerification = items.some((item) => item.pendingVerification === true);
  const refused = drop.state === "refused";
  const summary = basketSummary({
    items,
    totalSizeOnDiskBytes: basket?.totalSizeOnDiskBytes ?? 0,
    pending: controller.pending,
    refusedLabel: refused ? (drop.payload?.label ?? "") : null,
  });
  const toggleLabel = open ? "Collapse Cleanup Basket" : "Expand Cleanup Basket";

  // Glass without its backdrop blur: the panel sits in the flow at the window's bottom, so only
  // the still window backdrop is ever behind it and a blur draws the same pixels. The
  // compositor redrew that blur at every scroll frame of the list above.
  return (
    <Collapsible
      open={open}
      onOpenChange={setOpen}
      render={<section />}
      ref={drop.ref}
      aria-label="Cleanup Basket"
      data-drop-state={drop.state}
      className={joinClasses("glass shrink-0 rounded-card border border-glass-border backdrop-filter-none", outlines[drop.state])}
    >
      <div className={joinClasses("flex items-center gap-2 rounded-card px-2 py-2", refused ? "bg-destructive/15" : "bg-brand/10")}>
        <Tooltip label={toggleLabel}>
          <CollapsibleTrigger render={<Button variant="ghost" size="icon-sm" aria-label={toggleLabel} />}>
            <ChevronUp className={joinClasses("transition-transform duration-200 motion-reduce:transition-none", open && "rotate-180")} />
          </CollapsibleTrigger>
        </Tooltip>
        <p
          data-testid="basket-summary"
          className={joinClasses("min-w-0 flex-1 truncate text-body tabular-nums", n === 0 && !refused ? "text-muted-foreground" : "font-medium")}
        >
          {summary}
        </p>
        <ShimmerButton disabled={n === 0 || pendingVerification} onClick={onReview}>
          Review
        </ShimmerButton>
      </div>
      <CollapsibleContent
        className={joinClasses(
          "h-(--collapsible-panel-height) overflow-hidden transition-[height,opacity] duration-300 ease-[cubic-bezier(0.16,1,0.3,1)]",
          "data-starting-style:h-0 data-starting-style:opacity-0 data-ending-style:h-0 data-ending-style:opacity-0 data-ending-style:duration-200 motion-reduce:transition-none",
        )}
      >
        <Separator />
        {n === 0 ? (
          <p className="px-3 py-4 text-center text-caption text-muted-foreground">Drag an item here, or use its context menu.</p>
        ) : (
          <ul aria-label="Items selected for cleanup" className="max-h-60 overflow-y-auto p-1">
            {items.map((item) => (
              <CleanupBasketRow
                key={item.path.toLowerCase()}
                item={item}
                onRemove={() => void controller.remove(item.path)}
                onShowInMap={onShowInMap}
              />
            ))}
          </ul>
        )}
        <Separator />
        <div className="flex justify-end px-2 py-1.5">
          <Button variant="ghost" size="sm" disabled={n === 0} onClick={() => setConfirmClear(true)}>
            <ListX />
            Clear
          </Button>
        </div>
      </CollapsibleContent>
      <AlertDialog open={confirmClear} onOpenChange={setConfirmClear}>
        <AlertDialogContent size="sm">
          <AlertDialogHeader>
            <AlertDialogTitle>Remove every item from the Cleanup Basket?</AlertDialogTitle>
            <AlertDialogDescription>This only clears the list. No files or folders are modified.</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction
              variant="destructive"
              onClick={() => {
                setConfirmClear(false);
                void controller.clear();
              }}
            >
              Clear basket
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </Collapsible>
  );
}
