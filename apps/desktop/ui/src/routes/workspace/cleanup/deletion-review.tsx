// The Deletion Review: the back end re-reads every basket item, the user confirms the Recycle
// Bin or a permanent deletion behind a tick and a countdown, and the result is reported.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useReducer } from "react";
import type { CleanupBasketItem, CleanupProgress, DeletionReport, DeletionRequest } from "../../../bindings";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../../components/ui/alert-dialog";
import { dismissToastsOnOpen } from "../../../components/ui/toast";
import { api } from "../../../lib/api";
import { discardScanTree, markOtherBasketsStale } from "../../../lib/query";
import { Channel } from "../../../ipc";
import { telemetryFacade } from "../../../telemetry/instance";
import { prefersReducedMotion, useDeletionLedger } from "./ledger";
import { LedgerStatusLine, LedgerStrip } from "./ledger-view";
import {
  initialReviewState,
  ledgerView,
  reviewDescription,
  reviewReducer,
  selectedItems,
  selectedSize,
  type DeletionMode,
} from "./review-model";
import { ReviewBody } from "./review-views/review-body";

export const settleDelayMs = 450;
export const countdownTickMs = 1_000;

const messageOr = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;

/**
 * Sends the approved items to the chosen deletion, then drops the scan's renumbered tree. The
 * deleted items also left the basket that the other scans show.
 */
export async function runDeletion(
  queryClient: QueryClient,
  request: DeletionRequest,
  mode: DeletionMode,
  channel: Channel<CleanupProgress>,
): Promise<DeletionReport> {
  const report = mode === "recycle" ? await api.deletion.recycle(request, channel) : await api.deletion.permanent(request, channel);
  await Promise.all([discardScanTree(queryClient, request.scanId), markOtherBasketsStale(queryClient, request.scanId)]);
  return report;
}

export interface DeletionReviewDialogProps {
  scanId: string;
  items: CleanupBasketItem[] | undefined;
  onClose(): void;
}

export function DeletionReviewDialog({ scanId, items, onClose }: DeletionReviewDialogProps) {
  const client = useQueryClient();
  const [state, dispatch] = useReducer(reviewReducer, initialReviewState);
  const ledger = useDeletionLedger();
  const { push, reset } = ledger;

  useEffect(() => dismissToastsOnOpen(true), []);

  // Opening: validate once per scan id; late answers of an earlier opening are dropped.
  useEffect(() => {
    let cancelled = false;
    dispatch({ type: "open" });
    reset();
    const channel = new Channel<CleanupProgress>((event) => {
      if (!cancelled) push(event);
    });
    api.deletion.validate(scanId, channel).then(
      (plan) => {
        if (cancelled) return;
        dispatch({ type: "planLoaded", plan });
        void telemetryFacade.trackDeletionReviewOpened().catch(() => {});
      },
      (error: unknown) => {
        if (!cancelled) dispatch({ type: "openFailed", message: messageOr(error, "Deletion Review could not open.") });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [scanId, push, reset]);

  // The phase moves on once the ledger has shown everything.
  useEffect(() => {
    const ready =
      (state.phase === "checking" && state.plan !== null && ledger.settled) ||
      (state.phase === "executing" && state.report !== null && ledger.settled);
    if (!ready) return;
    const timer = setTimeout(() => dispatch({ type: "settle" }), prefersReducedMotion() ? 0 : settleDelayMs);
    return () => clearTimeout(timer);
  }, [state.phase, state.plan, state.report, ledger.settled]);

  const selected = useMemo(() => selectedItems(state.plan, state.approvedChanged), [state.plan, state.approvedChanged]);
  const size = selectedSize(selected);

  // The deletion is sent once the review has moved to "executing", never beside it: a click
  // handled first (Cancel countdown at 0, a second confirmation) leaves the step refused, and
  // then nothing is sent behind a dialog that shows no deletion.
  useEffect(() => {
    if (state.phase !== "executing" || state.executionRun === 0) return;
    reset();
    let gone = false;
    const channel = new Channel<CleanupProgress>((event) => {
      if (!gone) push(event);
    });
    const request: DeletionRequest = {
      scanId,
      approvals: selected.map((item) => ({ path: item.item.path, fingerprint: item.reviewFingerprint! })),
    };
    runDeletion(client, request, state.mode, channel).then(
      (report) => dispatch({ type: "executed", report }),
      (error: unknown) => {
        gone = true;
        reset();
        dispatch({ type: "executeFailed", message: messageOr(error, "Windows could not start the deletion.") });
      },
    );
    // Only a new run sends: the selection, scan and mode are those of the render that made it.
  }, [state.executionRun]);

  // The countdown: one second at a time while it shows, then the permanent deletion.
  useEffect(() => {
    if (state.phase !== "countdown") return;
    if (state.seconds === 0) {
      dispatch({ type: "execute", mode: "permanent" });
      return;
    }
    const timer = setTimeout(() => dispatch({ type: "tick" }), countdownTickMs);
    return () => clearTimeout(timer);
  }, [state.phase, state.seconds, state.countdownRun]);

  const view = ledgerView({ state, basketItems: items, progress: ledger.progress, settled: ledger.settled });

  return (
    <AlertDialog open onOpenChange={() => {}}>
      <AlertDialogContent size="lg">
        <AlertDialogHeader>
          <AlertDialogTitle>Deletion Review</AlertDialogTitle>
          <AlertDialogDescription>{reviewDescription(state)}</AlertDialogDescription>
          {view.segments !== null && (
            <div className="mt-3 flex flex-col gap-1.5">
              <LedgerStrip view={view} />
              <LedgerStatusLine view={view} />
            </div>
          )}
        </AlertDialogHeader>
        <ReviewBody
          state={state}
          dispatch={dispatch}
          items={items}
          progress={ledger.progress}
          settled={ledger.settled}
          selected={selected}
          size={size}
          onClose={onClose}
          onExecuteRecycle={() => dispatch({ type: "execute", mode: "recycle" })}
        />
      </AlertDialogContent>
    </AlertDialog>
  );
}
