// The Deletion Review: the back end re-reads every basket item, the user confirms the Recycle
// Bin or a permanent deletion behind a tick and a countdown, and the result is reported.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Info } from "lucide-react";
import { useEffect, useMemo, useReducer, type ReactNode } from "react";
import type { CleanupBasketItem, CleanupPlanItem, CleanupProgress, DeletionReport, DeletionRequest } from "../../../bindings";
import { Alert, AlertDescription } from "../../../components/ui/alert";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../../components/ui/alert-dialog";
import { Button } from "../../../components/ui/button";
import { dismissToastsOnOpen } from "../../../components/ui/toast";
import { api } from "../../../lib/api";
import { discardScanTree } from "../../../lib/query";
import { joinClasses } from "../../../lib/classes";
import { formatBytes, formatItemCount } from "../../../lib/format";
import { riskLevelLabels } from "../../../lib/risk";
import { Channel } from "../../../ipc";
import { telemetryFacade } from "../../../telemetry/instance";
import { prefersReducedMotion, useDeletionLedger } from "./ledger";
import { LedgerAmount, LedgerRow, LedgerStatusLine, LedgerStrip } from "./ledger-view";
import {
  checkingRowState,
  deletionRowState,
  dispositionLabel,
  highestRisk,
  initialReviewState,
  ledgerView,
  normalizeBasketKey,
  planWarnings,
  recoveredSoFar,
  reviewDescription,
  reviewReducer,
  reviewRowDetail,
  reviewRowState,
  riskOrder,
  selectedItems,
  selectedSize,
  type DeletionMode,
  type LedgerProgress,
  type ReviewAction,
  type ReviewState,
} from "./review-model";

export const settleDelayMs = 450;
export const countdownTickMs = 1_000;

const messageOr = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;

/** Sends the approved items to the chosen deletion, then drops the scan's renumbered tree. */
export async function runDeletion(
  queryClient: QueryClient,
  request: DeletionRequest,
  mode: DeletionMode,
  channel: Channel<CleanupProgress>,
): Promise<DeletionReport> {
  const report = mode === "recycle" ? await api.deletion.recycle(request, channel) : await api.deletion.permanent(request, channel);
  await discardScanTree(queryClient, request.scanId);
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

  const execute = (mode: DeletionMode) => {
    dispatch({ type: "execute", mode });
    reset();
    let gone = false;
    const channel = new Channel<CleanupProgress>((event) => {
      if (!gone) push(event);
    });
    const request: DeletionRequest = {
      scanId,
      approvals: selected.map((item) => ({ path: item.item.path, fingerprint: item.reviewFingerprint! })),
    };
    runDeletion(client, request, mode, channel).then(
      (report) => dispatch({ type: "executed", report }),
      (error: unknown) => {
        gone = true;
        reset();
        dispatch({ type: "executeFailed", message: messageOr(error, "Windows could not start the deletion.") });
      },
    );
  };

  // The countdown: one second at a time while it shows, then the permanent deletion.
  useEffect(() => {
    if (state.phase !== "countdown") return;
    if (state.seconds === 0) {
      execute("permanent");
      return;
    }
    const timer = setTimeout(() => dispatch({ type: "tick" }), countdownTickMs);
    return () => clearTimeout(timer);
    // `execute` reads the selection of this render, which the countdown cannot change.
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
          onExecuteRecycle={() => execute("recycle")}
        />
      </AlertDialogContent>
    </AlertDialog>
  );
}

interface BodyProps {
  state: ReviewState;
  dispatch(action: ReviewAction): void;
  items: CleanupBasketItem[] | undefined;
  progress: LedgerProgress;
  settled: boolean;
  selected: CleanupPlanItem[];
  size: number;
  onClose(): void;
  onExecuteRecycle(): void;
}

function Footer({ children, className }: { children: ReactNode; className?: string }) {
  return <AlertDialogFooter className={className}>{children}</AlertDialogFooter>;
}

function Body({ children }: { children: ReactNode }) {
  return <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-4">{children}</div>;
}

function ErrorAlert({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <Alert variant="destructive" className="mt-3">
      <AlertDescription className="col-start-1 col-end-3 text-destructive">{text}</AlertDescription>
    </Alert>
  );
}

function ReviewBody(props: BodyProps) {
  const { state, dispatch, selected, size, onClose } = props;
  switch (state.phase) {
    case "checking":
      return <ReviewCheckingList {...props} />;
    case "reviewing":
      return <ReviewPlanList {...props} />;
    case "confirmRecycle": {
      const risk = riskLevelLabels[highestRisk(selected)];
      return (
        <>
          <Body>
            <section aria-labelledby="confirm-recycle-title" className="flex flex-col gap-2">
              <h3 id="confirm-recycle-title" className="text-body-lg font-semibold">
                Confirm Recycle Bin deletion
              </h3>
              <p className="text-body">{`${formatItemCount(selected.length)}, ${formatBytes(size)}, highest risk ${risk}`}</p>
              <p className="text-caption text-muted-foreground">
                Windows will move these items to the Recycle Bin when the storage source supports it.
              </p>
              <ErrorAlert text={state.executionError} />
            </section>
          </Body>
          <Footer>
            <Button variant="ghost" onClick={() => dispatch({ type: "back" })}>
              Back
            </Button>
            <Button disabled={selected.length === 0} onClick={props.onExecuteRecycle}>
              Confirm Recycle Bin deletion
            </Button>
          </Footer>
        </>
      );
    }
    case "confirmPermanent":
      return (
        <>
          <Body>
            <section aria-labelledby="confirm-permanent-title" className="flex flex-col gap-2">
              <h3 id="confirm-permanent-title" className="text-body-lg font-semibold">
                Confirm Permanent Deletion
              </h3>
              <p className="text-body">{`${formatItemCount(selected.length)}, ${formatBytes(size)}. This cannot be undone.`}</p>
              <ul aria-label="Items to delete permanently" className="well max-h-48 overflow-y-auto rounded-control p-2 text-caption">
                {selected.map((item) => (
                  <li key={item.item.path} className="break-all">
                    {item.item.path}
                  </li>
                ))}
              </ul>
              <label className="flex items-center gap-2 text-body">
                <input
                  type="checkbox"
                  checked={state.acknowledged}
                  onChange={(event) => dispatch({ type: "acknowledge", value: event.target.checked })}
                />
                I understand this cannot be undone
              </label>
              <ErrorAlert text={state.executionError} />
            </section>
          </Body>
          <Footer>
            <Button variant="ghost" onClick={() => dispatch({ type: "back" })}>
              Back
            </Button>
            <Button
              variant="destructive"
              disabled={!state.acknowledged || selected.length === 0}
              onClick={() => dispatch({ type: "startCountdown" })}
            >
              Start permanent deletion
            </Button>
          </Footer>
        </>
      );
    case "countdown":
      return (
        <>
          <Body>
            <div className="flex flex-col items-center gap-3 py-4">
              <p role="alert" aria-live="assertive" className="text-title font-semibold tabular-nums">
                {`Deleting in ${state.seconds} seconds`}
              </p>
              <div
                key={state.countdownRun}
                className="ledger-drain h-1.5 w-56 rounded-full bg-destructive"
                style={{ animationDuration: "5s" }}
              />
            </div>
          </Body>
          <Footer>
            <Button variant="outline" onClick={() => dispatch({ type: "cancelCountdown" })}>
              Cancel countdown
            </Button>
          </Footer>
        </>
      );
    case "executing":
      return <ExecutingView {...props} />;
    case "report":
      return <DeletionReportView report={state.report!} mode={state.mode} onClose={onClose} />;
  }
}

function ReviewCheckingList({ state, items, progress, settled, onClose }: BodyProps) {
  if (state.openError !== null) {
    return (
      <>
        <Body>
          <ErrorAlert text={state.openError} />
        </Body>
        <Footer>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </Footer>
      </>
    );
  }
  const done = state.plan !== null && settled;
  const rows =
    items !== undefined && items.length > 0
      ? items.map((item) => ({ path: item.path, bytes: item.sizeOnDiskBytes as number | null }))
      : [...progress.values()].map((event) => ({ path: event.path, bytes: null }));
  return (
    <>
      <Body>
        <ul aria-label="Items being re-read" className="flex flex-col">
          {rows.map((row) => {
            const rowState = done ? "checked" : checkingRowState(progress.get(normalizeBasketKey(row.path)));
            const label = rowState === "checked" ? "Re-read" : rowState === "active" ? "Re-measuring" : "Waiting";
            return (
              <LedgerRow
                key={normalizeBasketKey(row.path)}
                path={row.path}
                state={rowState}
                label={label}
                dimmed={rowState === "waiting"}
                amount={row.bytes === null ? undefined : <LedgerAmount bytes={row.bytes} tone={rowState === "checked" ? "default" : "muted"} />}
              />
            );
          })}
        </ul>
      </Body>
      <Footer>
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      </Footer>
    </>
  );
}

function ReviewPlanRow({ item, approved, dispatch }: { item: CleanupPlanItem; approved: readonly string[]; dispatch(action: ReviewAction): void }) {
  const rowState = reviewRowState(item, approved);
  const dimmed = rowState !== "checked";
  const label = rowState === "checked" ? "Ready" : rowState === "attention" ? "Changed" : "Excluded";
  const detail = reviewRowDetail(item);
  const changed = item.reviewState === "changed";
  return (
    <LedgerRow
      path={item.item.path}
      state={rowState}
      label={label}
      dimmed={dimmed}
      leading={
        changed ? (
          <input
            type="checkbox"
            aria-label={`Include changed item ${item.item.path}`}
            checked={approved.includes(item.item.path)}
            disabled={item.reviewFingerprint === null}
            onChange={() => dispatch({ type: "toggleChanged", path: item.item.path })}
          />
        ) : undefined
      }
      detail={
        <>
          {detail !== null && (
            <span className={joinClasses("text-caption", changed ? "text-status-stale" : "text-muted-foreground")}>{detail}</span>
          )}
          {item.deletionWillFail && (
            <span className="text-caption text-destructive">{item.failureReason ?? "Windows is expected to reject this deletion."}</span>
          )}
        </>
      }
      amount={<LedgerAmount bytes={item.currentSizeOnDiskBytes} tone={dimmed ? "muted" : "default"} />}
    />
  );
}

function ReviewPlanList({ state, dispatch, selected, size, onClose }: BodyProps) {
  const plan = state.plan!;
  const warnings = planWarnings(plan.items);
  return (
    <>
      <Body>
        <div className="flex flex-col gap-3">
          {riskOrder.map((risk) => {
            const group = plan.items.filter((item) => item.item.risk === risk);
            if (group.length === 0) return null;
            return (
              <section key={risk} aria-labelledby={`deletion-risk-${risk}`}>
                <h3 id={`deletion-risk-${risk}`} className="text-caption font-semibold text-muted-foreground">
                  {riskLevelLabels[risk]} <span className="tabular-nums">{formatItemCount(group.length)}</span>
                </h3>
                <ul className="flex flex-col">
                  {group.map((item) => (
                    <ReviewPlanRow key={item.item.path} item={item} approved={state.approvedChanged} dispatch={dispatch} />
                  ))}
                </ul>
              </section>
            );
          })}
          {warnings.length > 0 && (
            <ul className="flex flex-col gap-1.5 rounded-control bg-muted/50 p-3 text-caption text-muted-foreground">
              {warnings.map((warning) => (
                <li key={warning} className="flex gap-2">
                  <Info aria-hidden="true" className="mt-0.5 size-3.5 shrink-0" />
                  {warning}
                </li>
              ))}
            </ul>
          )}
        </div>
      </Body>
      <Footer className="items-center">
        <div className="mr-auto flex flex-col">
          <span className="text-body-lg font-semibold tabular-nums">{formatBytes(size)}</span>
          <span className="text-caption text-muted-foreground">{`${formatItemCount(selected.length)} selected`}</span>
        </div>
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
        <Button variant="outline" disabled={selected.length === 0} onClick={() => dispatch({ type: "confirmPermanent" })}>
          Permanent deletion
        </Button>
        <Button disabled={selected.length === 0} onClick={() => dispatch({ type: "confirmRecycle" })}>
          Move to Recycle Bin
        </Button>
      </Footer>
    </>
  );
}

function ExecutingView({ state, progress, selected, size }: BodyProps) {
  const keys = new Set(selected.map((item) => normalizeBasketKey(item.item.path)));
  const recovered = recoveredSoFar(progress, keys);
  return (
    <Body>
      <h3 className="sr-only">Recovered Space so far</h3>
      <p className="text-body">
        <span key={recovered} className="ledger-tick inline-block text-title font-semibold tabular-nums">
          {formatBytes(recovered)}
        </span>
        {` of ${formatBytes(size)}`}
      </p>
      <ul aria-label="Items being deleted" className="mt-2 flex flex-col">
        {selected.map((item) => {
          const key = normalizeBasketKey(item.item.path);
          const event = progress.get(key);
          const rowState = deletionRowState(event, undefined);
          if (event?.kind === "deleted") {
            return (
              <LedgerRow
                key={key}
                path={item.item.path}
                state={rowState}
                label={rowState === "done" ? dispositionLabel(event.disposition, state.mode) : "Windows could not delete this item"}
                amount={<LedgerAmount bytes={event.recoveredSizeOnDiskBytes} />}
              />
            );
          }
          const label = event?.kind === "deleting" ? "Deleting" : event?.kind === "checking" ? "Re-checking" : "Waiting for Windows";
          return (
            <LedgerRow
              key={key}
              path={item.item.path}
              state={rowState}
              label={label}
              dimmed={rowState === "waiting"}
              amount={<LedgerAmount bytes={item.currentSizeOnDiskBytes} tone="muted" />}
            />
          );
        })}
      </ul>
    </Body>
  );
}

export function DeletionReportView({ report, mode, onClose }: { report: DeletionReport; mode: DeletionMode; onClose(): void }) {
  return (
    <>
      <Body>
        <h3 className="sr-only">Deletion report</h3>
        <p className="flex items-baseline gap-2">
          <span className="ledger-settle text-title font-semibold tabular-nums">{formatBytes(report.recoveredSizeOnDiskBytes)}</span>
          <span className="text-body text-muted-foreground">Recovered Space</span>
        </p>
        {report.operationsAborted && <ErrorAlert text="Windows stopped before every item was processed." />}
        <ErrorAlert text={report.followUpWarning} />
        <ul aria-label="Deletion results" className="mt-2 flex flex-col">
          {report.outcomes.map((outcome, index) => {
            const key = `${index}:${normalizeBasketKey(outcome.path)}`;
            const failed = outcome.status === "failed";
            return (
              <LedgerRow
                key={key}
                path={outcome.path}
                state={failed ? "failed" : "done"}
                label={failed ? "Not deleted" : dispositionLabel(outcome.disposition, mode)}
                detail={
                  failed ? (
                    <span className="text-caption text-destructive">{outcome.failureReason ?? "Windows could not delete this item."}</span>
                  ) : mode === "recycle" && outcome.disposition !== "recycled" ? (
                    <span className="text-caption text-muted-foreground">Permanently deleted instead of moved to the Recycle Bin</span>
                  ) : undefined
                }
                amount={!failed && outcome.recoveredSizeOnDiskBytes > 0 ? <LedgerAmount bytes={outcome.recoveredSizeOnDiskBytes} /> : undefined}
              />
            );
          })}
        </ul>
      </Body>
      <Footer>
        <Button onClick={onClose}>Done</Button>
      </Footer>
    </>
  );
}
