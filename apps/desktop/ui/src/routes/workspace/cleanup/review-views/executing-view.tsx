// The deletion running: each approved item's progress and what has been recovered so far.
import { formatBytes } from "../../../../lib/format";
import { LedgerAmount, LedgerRow } from "../ledger-view";
import { deletionRowState, dispositionLabel, normalizeBasketKey, recoveredSoFar } from "../review-model";
import { Body, type BodyProps } from "./parts";

export function ExecutingView({ state, progress, selected, size }: BodyProps) {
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
