// The per-item report after a deletion.
import type { DeletionReport } from "../../../../bindings";
import { Button } from "../../../../components/ui/button";
import { formatBytes } from "../../../../lib/format";
import { LedgerAmount, LedgerRow } from "../ledger-view";
import { dispositionLabel, normalizeBasketKey, type DeletionMode } from "../review-model";
import { Body, ErrorAlert, Footer } from "./parts";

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
