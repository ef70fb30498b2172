// The ledger's strip, its status line and its rows, shared by every phase of the review.
import { Check, Dot, LoaderCircle, Minus, TriangleAlert, X } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";
import { joinClasses } from "../../../lib/classes";
import { formatBytes } from "../../../lib/format";
import { PathLabel } from "./basket-panel";
import type { LedgerView, SegmentState } from "./review-model";

export function LedgerStrip({ view }: { view: LedgerView }) {
  const segments = view.segments ?? [];
  const total = segments.reduce((sum, segment) => sum + segment.bytes, 0);
  const smallest = Math.max(total * 0.006, 1);
  return (
    <div
      className="ledger-strip well flex h-2.5 w-full overflow-hidden rounded-full p-0.5"
      style={{ gap: segments.length > 40 ? 1 : 2 }}
      data-working={view.working ? "" : undefined}
      aria-hidden="true"
    >
      {segments.length === 0 ? (
        <span className="ledger-segment rounded-full" data-state="waiting" style={{ flex: "1 1 0" }} />
      ) : (
        segments.map((segment) => (
          <span
            key={segment.key}
            className="ledger-segment rounded-full"
            data-state={segment.state}
            style={{ flex: `${Math.max(segment.bytes, smallest)} 1 0` } as CSSProperties}
          />
        ))
      )}
    </div>
  );
}

export function LedgerStatusLine({ view }: { view: LedgerView }) {
  if (view.count === null) return null;
  return (
    <p role="status" className="flex min-w-0 gap-2 text-caption">
      <span className="shrink-0 font-medium tabular-nums">{view.count}</span>
      <span className="min-w-0 truncate text-muted-foreground">{view.activity}</span>
    </p>
  );
}

function StateGlyph({ state }: { state: SegmentState }) {
  switch (state) {
    case "waiting":
      return <Dot aria-hidden="true" className="size-4 text-muted-foreground" />;
    case "active":
      return <LoaderCircle aria-hidden="true" className="size-4 animate-spin motion-reduce:animate-none" />;
    case "checked":
      return <Check aria-hidden="true" className="size-4 text-foreground/70" />;
    case "attention":
      return <TriangleAlert aria-hidden="true" className="size-4 text-status-stale" />;
    case "excluded":
      return <Minus aria-hidden="true" className="size-4 text-muted-foreground" />;
    case "done":
      return <Check aria-hidden="true" strokeWidth={3} className="ledger-glyph-done size-4" />;
    case "failed":
      return <X aria-hidden="true" strokeWidth={3} className="size-4 text-destructive" />;
  }
}

export type AmountTone = "default" | "muted" | "destructive";

export function LedgerAmount({ bytes, tone = "default" }: { bytes: number; tone?: AmountTone }) {
  return (
    <span
      className={joinClasses(
        "shrink-0 text-right text-body tabular-nums",
        tone === "muted" && "text-muted-foreground",
        tone === "destructive" && "text-destructive",
      )}
    >
      {formatBytes(bytes)}
    </span>
  );
}

export interface LedgerRowProps {
  path: string;
  state: SegmentState;
  label: string;
  detail?: ReactNode;
  dimmed?: boolean;
  leading?: ReactNode;
  amount?: ReactNode;
}

export function LedgerRow({ path, state, label, detail, dimmed = false, leading, amount }: LedgerRowProps) {
  return (
    <li className="ledger-row relative flex items-center gap-2 rounded-control px-2 py-1.5" data-state={state}>
      <span className="flex size-4 shrink-0 items-center justify-center">{leading ?? <StateGlyph state={state} />}</span>
      <span className={joinClasses("flex min-w-0 flex-1 flex-col", dimmed && "opacity-60")}>
        <PathLabel path={path} />
        {detail}
        <span className="sr-only">{label}</span>
      </span>
      {amount}
    </li>
  );
}
