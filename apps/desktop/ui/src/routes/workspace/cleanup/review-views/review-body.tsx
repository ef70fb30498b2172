// The body of the Deletion Review for its phase: checking, reviewing, the two confirmations, the
// deletion running and its report.
import type { ReactNode } from "react";
import { Button } from "../../../../components/ui/button";
import { formatBytes, formatItemCount } from "../../../../lib/format";
import { riskLevelLabels } from "../../../../lib/risk";
import { highestRisk } from "../review-model";
import { ReviewCheckingList } from "./checking-list";
import { ExecutingView } from "./executing-view";
import { Body, type BodyProps, ErrorAlert, Footer } from "./parts";
import { ReviewPlanList } from "./plan-list";
import { DeletionReportView } from "./report-view";

export function ReviewBody(props: BodyProps) {
  const { state, dispatch, selected, size, onClose } = props;
  switch (state.phase) {
    case "checking":
      return <ReviewCheckingList {...props} />;
    case "reviewing":
      return <ReviewPlanList {...props} />;
    case "confirmRecycle":
      return (
        <Confirmation
          id="confirm-recycle-title"
          title="Confirm Recycle Bin deletion"
          error={state.executionError}
          onBack={() => dispatch({ type: "back" })}
          action={
            // This button takes the place of "Move to Recycle Bin": the second click of a double
            // click there would otherwise confirm a deletion the user has not seen.
            <Button disabled={selected.length === 0} onClick={(event) => event.detail <= 1 && props.onExecuteRecycle()}>
              Confirm Recycle Bin deletion
            </Button>
          }
        >
          <p className="text-body">{`${formatItemCount(selected.length)}, ${formatBytes(size)}, highest risk ${riskLevelLabels[highestRisk(selected)]}`}</p>
          <p className="text-caption text-muted-foreground">
            Windows will move these items to the Recycle Bin when the storage source supports it.
          </p>
        </Confirmation>
      );
    case "confirmPermanent":
      return (
        <Confirmation
          id="confirm-permanent-title"
          title="Confirm Permanent Deletion"
          error={state.executionError}
          onBack={() => dispatch({ type: "back" })}
          action={
            // Cancel countdown gives way to this button: the second click of a double click
            // there would otherwise start the countdown again.
            <Button
              variant="destructive"
              disabled={!state.acknowledged || selected.length === 0}
              onClick={(event) => event.detail <= 1 && dispatch({ type: "startCountdown" })}
            >
              Start permanent deletion
            </Button>
          }
        >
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
        </Confirmation>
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

/** One of the two confirmations: what will happen, a failure of the last attempt, Back and the step. */
function Confirmation({
  id,
  title,
  error,
  onBack,
  action,
  children,
}: {
  id: string;
  title: string;
  error: string | null;
  onBack(): void;
  action: ReactNode;
  children: ReactNode;
}) {
  return (
    <>
      <Body>
        <section aria-labelledby={id} className="flex flex-col gap-2">
          <h3 id={id} className="text-body-lg font-semibold">
            {title}
          </h3>
          {children}
          <ErrorAlert text={error} />
        </section>
      </Body>
      <Footer>
        <Button variant="ghost" onClick={onBack}>
          Back
        </Button>
        {action}
      </Footer>
    </>
  );
}
