// The checked plan: one row per item with its state, risk and approval tick.
import { Info } from "lucide-react";
import type { CleanupPlanItem } from "../../../../bindings";
import { Button } from "../../../../components/ui/button";
import { joinClasses } from "../../../../lib/classes";
import { formatBytes, formatItemCount } from "../../../../lib/format";
import { riskLevelLabels } from "../../../../lib/risk";
import { LedgerAmount, LedgerRow } from "../ledger-view";
import { isExcludedFromDeletion, planWarnings, reviewRowDetail, reviewRowState, riskOrder, type ReviewAction } from "../review-model";
import { Body, type BodyProps, Footer } from "./parts";

export function ReviewPlanRow({ item, approved, dispatch }: { item: CleanupPlanItem; approved: readonly string[]; dispatch(action: ReviewAction): void }) {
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
            disabled={isExcludedFromDeletion(item)}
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

export function ReviewPlanList({ state, dispatch, selected, size, onClose }: BodyProps) {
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
