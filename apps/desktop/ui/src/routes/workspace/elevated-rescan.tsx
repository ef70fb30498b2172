// Measuring what the user's account could not read, through the elevation prompt: the
// controller that runs the elevated rescan, and the banner and full-root control it drives.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Shield, ShieldCheck, X } from "lucide-react";
import { useRef, useState } from "react";
import type { ElevatedRescanProgress, ElevatedRescanResult, ElevatedRescanScope, ScanResult } from "../../bindings";
import { Alert, AlertAction, AlertDescription, AlertTitle } from "../../components/ui/alert";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Channel } from "../../ipc";
import { api } from "../../lib/api";
import { discardScanTree, invalidateScan, queryKeys } from "../../lib/query";
import { moveToNewScan, useShownScanGeneration } from "./shared/shown-scan";

export interface ElevatedRescanOptions {
  /** The path of the focused item, to land on after a merge into another scan. */
  focusedPath(): string | undefined;
  /** Goes to a node of another scan (undefined for its root), found by the folder `path`. */
  openScan(scanId: string, nodeId: number | undefined, path: string | undefined): void;
  onOpenFailed(message: string): void;
  /** Resolves once no Deletion Review is open, which a move to another scan would close. */
  untilReviewClosed?(): Promise<void>;
}

const messageOr = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;

export function useElevatedRescan(scanId: string, options: ElevatedRescanOptions) {
  const client = useQueryClient();
  // The workspace stays mounted from one scan to the next: what a rescan of one scan left
  // (its progress, its answer, a hidden offer) belongs to that scan alone.
  const [progress, setProgress] = useState<{ scanId: string; message: ElevatedRescanProgress } | null>(null);
  const [hiddenOffers, setHiddenOffers] = useState<ReadonlySet<string>>(() => new Set());
  const hideOffer = (id: string) => setHiddenOffers((hidden) => (hidden.has(id) ? hidden : new Set(hidden).add(id)));
  const latest = useRef(options);
  latest.current = options;
  // Navigation after a merge is abandoned once the workspace shows another scan or is gone.
  const generation = useShownScanGeneration(scanId);

  const mutation = useMutation({
    mutationFn: ({ scanId: rescanned, scope }: { scanId: string; scope: ElevatedRescanScope }) => {
      setProgress(null);
      const channel = new Channel<ElevatedRescanProgress>((message) => setProgress({ scanId: rescanned, message }));
      return api.scans.elevated({ scanId: rescanned, scope }, channel);
    },
    // The count when the Measure began: the helper may measure for minutes, and a user who left
    // the scan meanwhile stays where they went.
    onMutate: () => ({ started: generation.current }),
    onSuccess: async (result: ElevatedRescanResult, { scanId: rescanned }, context) => {
      if (result.status === "declined") {
        hideOffer(rescanned);
        return;
      }
      const { started } = context;
      // A top-up that measured a folder holding Restricted ones in their place replaced that
      // branch, and with it the tree's numbering: also in the newer scan of the source that took
      // the results of a scan let go while they were measured.
      const sameScan = result.scanId === rescanned;
      const refreshes = [
        discardScanTree(client, result.scanId),
        client.invalidateQueries({ queryKey: queryKeys.overview.all }),
      ];
      if (!sameScan) refreshes.push(invalidateScan(client, rescanned));
      await Promise.all(refreshes);
      if (sameScan) return;
      // The Measure is over; the move to its scan waits on its own while a review is open.
      void (async () => {
        try {
          await moveToNewScan(client, {
            scanId: result.scanId,
            shown: generation,
            shownAtStart: started,
            path: () => latest.current.focusedPath(),
            untilReviewClosed: () => latest.current.untilReviewClosed?.(),
            open: (...target) => latest.current.openScan(...target),
          });
        } catch (error) {
          if (generation.current === started) latest.current.onOpenFailed(messageOr(error, "The Elevated Rescan results could not be opened."));
        }
      })();
    },
  });
  const ofThisScan = mutation.variables?.scanId === scanId;
  // A merge belongs to the scan it went into: a full-root merge leaves its source unmarked.
  const answer = mutation.data;
  const answerHere = answer !== undefined && (answer.status === "declined" ? ofThisScan : answer.scanId === scanId);

  const isPending = ofThisScan && mutation.isPending;
  // One elevation prompt at a time for a scan: a second request would ask Windows again.
  const start = (scope: ElevatedRescanScope) => {
    if (!isPending) mutation.mutate({ scanId, scope });
  };

  return {
    measureRestricted: () => start("restrictedTopUp"),
    fullRoot: () => start("fullRoot"),
    dismissOffer: () => hideOffer(scanId),
    error: ofThisScan ? mutation.error : null,
    isPending,
    offerHidden: hiddenOffers.has(scanId),
    progress: progress?.scanId === scanId ? progress.message : null,
    result: answerHere ? answer : undefined,
  };
}

export type ElevatedRescanController = ReturnType<typeof useElevatedRescan>;

type BannerState = "declined" | "merged" | "requesting" | "available";

export function elevatedBannerState(controller: ElevatedRescanController, result: ScanResult): BannerState {
  // A Measure of a scan that already holds administrator measurements (folders the last one
  // could not reach) shows its progress too.
  if (controller.isPending) return "requesting";
  if (controller.result?.status === "declined") return "declined";
  if (controller.result?.status === "merged" || result.includesAdministratorMeasurements) return "merged";
  return "available";
}

const gigabytes = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });

export function offerText(restrictedCount: number, unknownBytes: number): string {
  return `Windows kept ${restrictedCount} ${restrictedCount === 1 ? "folder" : "folders"} private. Tallowbee measured ${gigabytes.format(unknownBytes / 1024 ** 3)} GB it can't see into. Measure with administrator access?`;
}

export function ElevatedRescanSection({ controller, result }: { controller: ElevatedRescanController; result: ScanResult }) {
  const [confirming, setConfirming] = useState(false);
  // A Measure started from the banner or a row answers the box's question: it goes, and the
  // control shows the running request.
  if (confirming && controller.isPending) setConfirming(false);
  const state = elevatedBannerState(controller, result);
  const offer = result.elevatedRescanOffer;
  const showBanner = !(state === "available" && (controller.offerHidden || offer === null));

  return (
    <div className="flex flex-col items-start gap-2">
      {showBanner && state === "merged" && (
        <Badge variant="secondary">
          <ShieldCheck />
          Includes administrator measurements
        </Badge>
      )}
      {showBanner && state === "declined" && (
        <p role="status" className="text-caption text-muted-foreground">
          Administrator access wasn’t granted. Nothing changed.
        </p>
      )}
      {showBanner && state === "requesting" && (
        <Alert role="status" aria-live="polite">
          <Shield />
          <AlertTitle>Measuring with administrator access</AlertTitle>
          <AlertDescription className="truncate">{controller.progress?.currentPath || "Waiting for Windows"}</AlertDescription>
        </Alert>
      )}
      {showBanner && state === "available" && offer !== null && (
        <Alert role="status" className="pr-44">
          <Shield />
          <AlertTitle>Restricted space is significant</AlertTitle>
          <AlertDescription>{offerText(offer.restrictedCount, offer.unknownBytes)}</AlertDescription>
          <AlertAction className="flex gap-1">
            <Button variant="secondary" size="sm" onClick={controller.measureRestricted}>
              <Shield />
              Measure
            </Button>
            <Button variant="ghost" size="sm" onClick={controller.dismissOffer}>
              <X />
              Not now
            </Button>
          </AlertAction>
        </Alert>
      )}
      {confirming ? (
        <Alert role="status">
          <Shield />
          <AlertTitle>Measure the full root with administrator access?</AlertTitle>
          <AlertDescription>
            Windows will ask for permission. Tallowbee will only measure this Scan and will not delete anything.
          </AlertDescription>
          <div className="col-start-2 mt-2 flex gap-1">
            <Button
              variant="secondary"
              size="sm"
              onClick={() => {
                setConfirming(false);
                controller.fullRoot();
              }}
            >
              <Shield />
              Continue
            </Button>
            <Button variant="ghost" size="sm" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
          </div>
        </Alert>
      ) : (
        <Button variant="outline" size="sm" disabled={controller.isPending} onClick={() => setConfirming(true)}>
          <Shield />
          {controller.isPending ? "Measuring as administrator" : "Scan as administrator"}
        </Button>
      )}
    </div>
  );
}
