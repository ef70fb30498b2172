// The basket items while the back end re-reads each of them from the disk.
import { Button } from "../../../../components/ui/button";
import { LedgerAmount, LedgerRow } from "../ledger-view";
import { checkingRowState, normalizeBasketKey } from "../review-model";
import { Body, type BodyProps, ErrorAlert, Footer } from "./parts";

export function ReviewCheckingList({ state, items, progress, settled, onClose }: BodyProps) {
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
