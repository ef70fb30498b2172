// The focused folder's path, drawn in the title bar's centre slot. Every part of it that is
// not a control stays a drag region, so the window still moves from around the links.
import { Link, useCanGoBack, useRouter } from "@tanstack/react-router";
import { ArrowLeft, ChevronRight, Ellipsis } from "lucide-react";
import { Fragment } from "react";
import type { StorageItem } from "../../bindings";
import { focusEntryState } from "../../lib/focus-entry";
import { Button } from "../../components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../../components/ui/dropdown-menu";
import { Tooltip } from "../../components/ui/tooltip";

const dragRegion = { "data-tallowbee-drag-region": "true" } as const;

export interface ScanBreadcrumbsProps {
  scanId: string;
  /** The tree numbering the items' ids belong to. */
  epoch: number;
  rootId: number | undefined;
  /** Root first, down to the focused item's parent. */
  ancestors: readonly StorageItem[];
  focused: StorageItem | undefined;
}

const linkClass =
  "min-w-0 max-w-[160px] truncate rounded-sm text-muted-foreground hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none";

function Separator() {
  return (
    <li {...dragRegion} role="presentation" aria-hidden="true" className="flex shrink-0 items-center text-muted-foreground">
      <ChevronRight {...dragRegion} className="size-3.5" />
    </li>
  );
}

export function ScanBreadcrumbs({ scanId, epoch, rootId, ancestors, focused }: ScanBreadcrumbsProps) {
  const router = useRouter();
  const canGoBack = useCanGoBack();
  const searchFor = (item: StorageItem) => (item.id === rootId ? {} : { node: item.id });
  const stateFor = (item: StorageItem) => (item.id === rootId ? undefined : focusEntryState(scanId, epoch, item.path));
  const crumb = (item: StorageItem) => (
    <Link to="/scan/$scanId" params={{ scanId }} search={searchFor(item)} state={stateFor(item)} title={item.name} className={linkClass}>
      {item.name}
    </Link>
  );
  const folded = ancestors.length > 3;
  const shown = folded ? [ancestors[0], ancestors[ancestors.length - 1]] : ancestors;
  const hidden = folded ? ancestors.slice(1, -1) : [];

  return (
    <nav {...dragRegion} aria-label="Breadcrumbs" className="flex h-full min-w-0 items-center gap-1 pl-1">
      <Tooltip label="Back">
        <Button variant="ghost" size="icon-xs" aria-label="Back" disabled={!canGoBack} onClick={() => router.history.back()}>
          <ArrowLeft />
        </Button>
      </Tooltip>
      <ol {...dragRegion} className="flex min-w-0 items-center gap-1 text-body">
        <li {...dragRegion} className="flex shrink-0 items-center">
          <Link to="/" className={linkClass}>
            Drives
          </Link>
        </li>
        {shown.map((item, index) => (
          <Fragment key={item.id}>
            <Separator />
            <li {...dragRegion} className="flex min-w-0 items-center">
              {crumb(item)}
            </li>
            {folded && index === 0 && (
              <>
                <Separator />
                <li {...dragRegion} className="flex shrink-0 items-center">
                  <DropdownMenu>
                    <Tooltip label="Show more of the path">
                      <DropdownMenuTrigger render={<Button variant="ghost" size="icon-xs" aria-label="Show more of the path" />}>
                        <Ellipsis />
                      </DropdownMenuTrigger>
                    </Tooltip>
                    <DropdownMenuContent align="start" className="w-[224px]">
                      {hidden.map((middle) => (
                        <DropdownMenuItem
                          key={middle.id}
                          onClick={() =>
                            void router.navigate({ to: "/scan/$scanId", params: { scanId }, search: searchFor(middle), state: stateFor(middle) })
                          }
                        >
                          <span className="truncate">{middle.name}</span>
                        </DropdownMenuItem>
                      ))}
                    </DropdownMenuContent>
                  </DropdownMenu>
                </li>
              </>
            )}
          </Fragment>
        ))}
        <Separator />
        <li {...dragRegion} className="flex min-w-0 items-center">
          {focused !== undefined ? (
            <span {...dragRegion} aria-current="page" title={focused.name} className="truncate font-medium">
              {focused.name}
            </span>
          ) : (
            <span {...dragRegion} aria-current="page" className="truncate font-medium">
              Scan {scanId}
            </span>
          )}
        </li>
      </ol>
    </nav>
  );
}
