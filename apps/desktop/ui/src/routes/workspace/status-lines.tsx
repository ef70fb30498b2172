// The workspace's lines about the scan itself: the live progress, the banners of an incomplete
// and of a stale scan, the error line, and the views shown while there is no map to draw.
import { Link } from "@tanstack/react-router";
import { RefreshCw, X } from "lucide-react";
import type { ScanProgress } from "../../bindings";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Skeleton } from "../../components/ui/skeleton";
import { joinClasses } from "../../lib/classes";
import { formatBytes, formatCount } from "../../lib/format";

export function progressDetail(progress: ScanProgress): string {
  const place = progress.currentPath === "" ? "Preparing the Scan" : progress.currentPath;
  const restricted = progress.inaccessibleItemCount > 0 ? ` · ${formatCount(progress.inaccessibleItemCount)} Restricted` : "";
  return `${place} · ${formatCount(progress.filesDiscovered)} files · ${formatCount(progress.foldersDiscovered)} folders · ${formatBytes(progress.bytesMeasured)}${restricted}`;
}

export function ScanProgressLine({ progress, cancelling, onCancel }: { progress: ScanProgress; cancelling: boolean; onCancel(): void }) {
  return (
    <div className="flex items-center gap-3">
      <RefreshCw aria-hidden="true" className="size-4 shrink-0 animate-spin text-brand" />
      <div className="flex min-w-0 flex-1 flex-col">
        <p className="text-body font-medium">
          {progress.status === "queued" ? "Scan queued" : "Still scanning. Discovered sizes are estimates"}
        </p>
        <p className="truncate text-caption text-muted-foreground tabular-nums">{progressDetail(progress)}</p>
      </div>
      <Button variant="outline" size="sm" disabled={cancelling} onClick={onCancel}>
        <X />
        {cancelling ? "Cancelling" : "Cancel"}
      </Button>
    </div>
  );
}

export function IncompleteBanner({ status, retryPending, onRetry }: { status: "cancelled" | "failed"; retryPending: boolean; onRetry(): void }) {
  return (
    <div className="flex items-center gap-3">
      <p role="status" className="min-w-0 flex-1 text-caption text-muted-foreground">
        {`Incomplete — ${status}. Discovered sizes are estimates. Pending cleanup remains blocked.`}
      </p>
      <Button variant="outline" size="sm" disabled={retryPending} onClick={onRetry}>
        Retry Scan
      </Button>
    </div>
  );
}

export function StaleBanner({
  wholeScanStale,
  place,
  pending,
  onRescan,
}: {
  wholeScanStale: boolean;
  place: string;
  pending: boolean;
  onRescan(): void;
}) {
  const text = wholeScanStale
    ? "Too many filesystem changes were reported. Sizes stay unchanged until the whole Scan runs again."
    : `Files changed under ${place}. Sizes stay unchanged until that folder is scanned again.`;
  const label = pending ? "Rescanning" : wholeScanStale ? "Rescan whole Scan" : "Rescan changed folder";
  return (
    <div role="status" className="flex items-center gap-3 rounded-card border border-status-restricted/40 bg-status-restricted/10 px-3 py-2">
      <Badge variant="outline">Stale</Badge>
      <p className="min-w-0 flex-1 text-caption">{text}</p>
      <Button size="sm" disabled={pending} onClick={onRescan} className="bg-status-restricted bg-none text-white [text-shadow:none] hover:bg-status-restricted/85">
        <RefreshCw className={joinClasses(pending && "animate-spin")} />
        {label}
      </Button>
    </div>
  );
}

export function WorkspaceErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="text-caption text-destructive">
      {text}
    </p>
  );
}

export function ScanUnavailable({ message }: { message: string }) {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-1 text-center">
      <p className="text-body font-medium">This Scan is not available</p>
      <p className="text-caption text-muted-foreground">{message}</p>
      <Link to="/" className="mt-2 text-body text-brand hover:underline">
        Go to Drives
      </Link>
    </div>
  );
}

export function ScanLoadingPlaceholder() {
  return (
    <div role="status" aria-label="Loading the Scan" className="flex h-full items-center justify-center">
      <Skeleton className="aspect-square w-2/3 max-w-[448px] rounded-full" />
    </div>
  );
}

export function DetailsLoadingPlaceholder() {
  return (
    <div role="status" aria-label="Loading the Details Panel" className="flex flex-col gap-1">
      <Skeleton className="h-9 w-full" />
      <Skeleton className="h-9 w-5/6" />
      <Skeleton className="h-9 w-2/3" />
    </div>
  );
}
