// What every view of the Deletion Review shares: the props of a phase's body, its scrolling
// body, the footer and the failure line.
import type { ReactNode } from "react";
import type { CleanupBasketItem, CleanupPlanItem } from "../../../../bindings";
import { Alert, AlertDescription } from "../../../../components/ui/alert";
import { AlertDialogFooter } from "../../../../components/ui/alert-dialog";
import type { LedgerProgress, ReviewAction, ReviewState } from "../review-model";

export interface BodyProps {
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

export function Footer({ children, className }: { children: ReactNode; className?: string }) {
  return <AlertDialogFooter className={className}>{children}</AlertDialogFooter>;
}

export function Body({ children }: { children: ReactNode }) {
  return <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-4">{children}</div>;
}

export function ErrorAlert({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <Alert variant="destructive" className="mt-3">
      <AlertDescription className="col-start-1 col-end-3 text-destructive">{text}</AlertDescription>
    </Alert>
  );
}
