// The scan route's screen. It shows the scan's live progress until the full workspace, with
// its map and lists, takes this module's place.
import { createLazyRoute, Link } from "@tanstack/react-router";
import { RefreshCw } from "lucide-react";
import { formatBytes, formatCount } from "../lib/format";
import { useScanProgress } from "../lib/scan-progress-store";
import { isRunningStatus } from "../lib/scan-progress-store";

export const Route = createLazyRoute("/scan/$scanId")({ component: ScanWorkspace });

function ScanWorkspace() {
  const { scanId } = Route.useParams();
  const progress = useScanProgress(scanId);
  return (
    <div className="flex flex-col gap-4 p-4">
      <h1 className="text-subtitle font-semibold">Scan {scanId}</h1>
      {progress !== undefined && isRunningStatus(progress.status) ? (
        <p role="status" className="flex items-center gap-2 text-body">
          <RefreshCw aria-hidden="true" className="size-4 animate-spin text-brand" />
          {progress.status === "queued"
            ? "Scan queued"
            : `Scanning · ${formatCount(progress.filesDiscovered)} files · ${formatBytes(progress.bytesMeasured)}`}
        </p>
      ) : (
        <p role="status" className="text-body text-muted-foreground">
          {progress === undefined ? "This Scan is not available" : `Scan ${progress.status}`}
        </p>
      )}
      <Link to="/" className="text-brand hover:underline">
        Go to Drives
      </Link>
    </div>
  );
}
