// The deletion review's state machine and the plain rules it shows: what is selected, how each
// row and strip segment reads, and the texts of notes, labels and warnings.
import type {
  CleanupBasketItem,
  CleanupPlan,
  CleanupPlanItem,
  CleanupProgress,
  CleanupReviewChange,
  DeletionDisposition,
  DeletionOutcome,
  DeletionReport,
  RiskLevel,
} from "../../../bindings";
import { formatCount, splitPathName } from "../../../lib/format";
import { riskLevels } from "../../../lib/risk";

export type ReviewPhase =
  | "checking"
  | "reviewing"
  | "confirmRecycle"
  | "confirmPermanent"
  | "countdown"
  | "executing"
  | "report";

export type DeletionMode = "recycle" | "permanent";

export const countdownSeconds = 5;

export interface ReviewState {
  phase: ReviewPhase;
  plan: CleanupPlan | null;
  openError: string | null;
  /** Exact paths of the ticked changed items. */
  approvedChanged: readonly string[];
  acknowledged: boolean;
  seconds: number;
  countdownRun: number;
  /** Counts the deletions sent: the dialog sends one each time this grows. */
  executionRun: number;
  mode: DeletionMode;
  report: DeletionReport | null;
  executionError: string | null;
}

export type ReviewAction =
  | { type: "open" }
  | { type: "planLoaded"; plan: CleanupPlan }
  | { type: "openFailed"; message: string }
  | { type: "settle" }
  | { type: "confirmRecycle" }
  | { type: "confirmPermanent" }
  | { type: "back" }
  | { type: "toggleChanged"; path: string }
  | { type: "acknowledge"; value: boolean }
  | { type: "startCountdown" }
  | { type: "cancelCountdown" }
  | { type: "tick" }
  | { type: "execute"; mode: DeletionMode }
  | { type: "executed"; report: DeletionReport }
  | { type: "executeFailed"; message: string };

export const initialReviewState: ReviewState = {
  phase: "checking",
  plan: null,
  openError: null,
  approvedChanged: [],
  acknowledged: false,
  seconds: countdownSeconds,
  countdownRun: 0,
  executionRun: 0,
  mode: "recycle",
  report: null,
  executionError: null,
};

const confirmationOf = (mode: DeletionMode): ReviewPhase => (mode === "recycle" ? "confirmRecycle" : "confirmPermanent");

/** One step of the review; an action that does not fit the phase changes nothing. */
export function reviewReducer(state: ReviewState, action: ReviewAction): ReviewState {
  const { phase } = state;
  switch (action.type) {
    case "open":
      return { ...initialReviewState, countdownRun: state.countdownRun, executionRun: state.executionRun };
    case "planLoaded":
      return phase === "checking" ? { ...state, plan: action.plan, openError: null } : state;
    case "openFailed":
      return phase === "checking" ? { ...state, openError: action.message } : state;
    case "settle":
      if (phase === "checking" && state.plan !== null) return { ...state, phase: "reviewing" };
      if (phase === "executing" && state.report !== null) return { ...state, phase: "report" };
      return state;
    case "confirmRecycle":
      return phase === "reviewing" ? { ...state, phase: "confirmRecycle" } : state;
    case "confirmPermanent":
      return phase === "reviewing" ? { ...state, phase: "confirmPermanent", acknowledged: false } : state;
    case "back":
      return phase === "confirmRecycle" || phase === "confirmPermanent" ? { ...state, phase: "reviewing" } : state;
    case "toggleChanged": {
      if (phase !== "reviewing") return state;
      const ticked = state.approvedChanged.includes(action.path);
      return {
        ...state,
        approvedChanged: ticked ? state.approvedChanged.filter((path) => path !== action.path) : [...state.approvedChanged, action.path],
      };
    }
    case "acknowledge":
      return phase === "confirmPermanent" ? { ...state, acknowledged: action.value } : state;
    case "startCountdown":
      return phase === "confirmPermanent" && state.acknowledged
        ? { ...state, phase: "countdown", seconds: countdownSeconds, countdownRun: state.countdownRun + 1 }
        : state;
    case "cancelCountdown":
      return phase === "countdown" ? { ...state, phase: "confirmPermanent", seconds: countdownSeconds } : state;
    case "tick":
      return phase === "countdown" && state.seconds > 0 ? { ...state, seconds: state.seconds - 1 } : state;
    case "execute": {
      const allowed = action.mode === "recycle" ? phase === "confirmRecycle" : phase === "countdown" && state.seconds === 0;
      return allowed
        ? { ...state, mode: action.mode, report: null, phase: "executing", executionError: null, executionRun: state.executionRun + 1 }
        : state;
    }
    case "executed":
      return phase === "executing" ? { ...state, report: action.report } : state;
    case "executeFailed":
      return phase === "executing"
        ? { ...state, phase: confirmationOf(state.mode), executionError: action.message, seconds: countdownSeconds }
        : state;
  }
}

/** Progress, plan items and outcomes meet under this key. */
export function normalizeBasketKey(path: string): string {
  return path.replaceAll("/", "\\").replace(/\\+$/, "").toLowerCase();
}

export const riskOrder = riskLevels;

/**
 * A changed identity means another item is at the collected path now: the back end never deletes
 * it on the strength of a review of the newcomer, so it is not offered for a tick.
 */
export function isAnotherItem(item: CleanupPlanItem): boolean {
  return item.reviewState === "changed" && item.changeReasons.includes("identity");
}

export function isExcludedFromDeletion(item: CleanupPlanItem): boolean {
  return item.reviewFingerprint === null || item.reviewState === "missing" || item.reviewState === "protected" || isAnotherItem(item);
}

export type ReviewRowState = "checked" | "attention" | "excluded";

export function reviewRowState(item: CleanupPlanItem, approved: readonly string[]): ReviewRowState {
  if (isExcludedFromDeletion(item)) return "excluded";
  if (item.reviewState === "changed" && !approved.includes(item.item.path)) return "attention";
  return "checked";
}

export function selectedItems(plan: CleanupPlan | null, approved: readonly string[]): CleanupPlanItem[] {
  if (plan === null) return [];
  return plan.items.filter(
    (item) =>
      !isExcludedFromDeletion(item) &&
      (item.reviewState === "ready" || (item.reviewState === "changed" && approved.includes(item.item.path))),
  );
}

/** A hard-linked item frees nothing while another link remains, so it counts 0. */
export function selectedSize(items: readonly CleanupPlanItem[]): number {
  return items.reduce((sum, item) => sum + (item.item.hardLinked ? 0 : item.currentSizeOnDiskBytes), 0);
}

export function highestRisk(items: readonly CleanupPlanItem[]): RiskLevel {
  let best = 0;
  for (const item of items) best = Math.max(best, riskOrder.indexOf(item.item.risk));
  return riskOrder[best];
}

const changeWords: Readonly<Record<CleanupReviewChange, string>> = {
  identity: "identity",
  size: "size",
  modified: "modified time",
  access: "access",
  risk: "risk level",
  hardLinks: "hard-link state",
};

export const changeReasonLabel = (reason: CleanupReviewChange) => changeWords[reason];

export function reviewStateNote(item: CleanupPlanItem): string {
  const fingerprint = item.reviewFingerprint !== null;
  switch (item.reviewState) {
    case "missing":
      return "Missing, excluded";
    case "protected":
      return "Protected, excluded";
    case "changed": {
      if (item.changeReasons.length === 0) return fingerprint ? "Changed. Tick to include" : "Changed, excluded";
      const reasons = item.changeReasons.map(changeReasonLabel).join(", ");
      if (isAnotherItem(item)) return `Changed: ${reasons}. Another item is at this path now, excluded`;
      return `Changed: ${reasons}. ${fingerprint ? "Tick to include" : "Excluded"}`;
    }
    default:
      return "";
  }
}

/** The detail line of a review row, or null when it has none. */
export function reviewRowDetail(item: CleanupPlanItem): string | null {
  const parts: string[] = [];
  if (item.reviewState !== "ready") parts.push(reviewStateNote(item));
  if (item.item.cloudOnly) parts.push("Cloud-synchronized");
  return parts.length === 0 ? null : parts.join(" · ");
}

/** The warnings under the plan, in their fixed order, each when any item calls for it. */
export function planWarnings(items: readonly CleanupPlanItem[]): string[] {
  const warnings: string[] = [];
  const any = (test: (item: CleanupPlanItem) => boolean) => items.some(test);
  if (any((item) => item.item.risk === "managed")) {
    warnings.push("Managed content may be safer to clean through its owning application. Deleting it may break that application.");
  }
  if (any((item) => item.item.cloudOnly || item.knownLocation === "oneDrive" || item.knownLocation === "cloudSyncFolder")) {
    warnings.push("Cloud-synchronized items may also be removed from other devices.");
  }
  if (any((item) => item.knownLocation === "steamLibrary" || item.knownLocation === "epicGamesLibrary" || item.knownLocation === "xboxGames")) {
    warnings.push("Game-library items are best managed in their launcher. Deleting them may require repair or reinstallation.");
  }
  if (any((item) => item.item.hardLinked)) {
    warnings.push("Hard-linked items count as 0 B expected recovery because another path may still reference the same data.");
  }
  if (any((item) => item.recycleBestEffort && item.reviewState !== "missing")) {
    warnings.push("A network or removable drive may not have a Recycle Bin. Windows may permanently delete those items.");
  }
  return warnings;
}

export function dispositionLabel(disposition: DeletionDisposition | null, mode: DeletionMode): string {
  if (disposition === "recycled") return "Moved to the Recycle Bin";
  return mode === "recycle" ? "Permanently deleted instead of moved to the Recycle Bin" : "Permanently deleted";
}

export function reviewDescription(state: Pick<ReviewState, "phase" | "mode" | "report">): string {
  switch (state.phase) {
    case "checking":
      return "Re-checking each item on disk.";
    case "reviewing":
    case "confirmRecycle":
      return "Nothing is deleted until you confirm.";
    case "confirmPermanent":
    case "countdown":
      return "Permanent deletion cannot be undone.";
    case "executing":
      return state.mode === "recycle" ? "Moving items to the Recycle Bin." : "Deleting items permanently.";
    case "report":
      return state.report?.outcomes.some((outcome) => outcome.disposition === "recycled")
        ? "Moved items can be restored from the Recycle Bin."
        : "Deletion complete.";
  }
}

// The ledger strip and its status line.

export type SegmentState = "waiting" | "active" | "checked" | "attention" | "excluded" | "done" | "failed";

export interface LedgerSegment {
  key: string;
  bytes: number;
  state: SegmentState;
}

export interface LedgerView {
  /** Null after a failed opening: no strip at all. */
  segments: LedgerSegment[] | null;
  working: boolean;
  count: string | null;
  activity: string;
}

export type LedgerProgress = ReadonlyMap<string, CleanupProgress>;

export function lastProgressTotal(progress: LedgerProgress): number {
  let total = 0;
  for (const event of progress.values()) {
    if (event.kind === "checking" || event.kind === "checked") total = event.total;
  }
  return total;
}

function countOf(progress: LedgerProgress, kind: CleanupProgress["kind"]): number {
  let n = 0;
  for (const event of progress.values()) if (event.kind === kind) n += 1;
  return n;
}

function firstPathWith(progress: LedgerProgress, kind: CleanupProgress["kind"], keys?: ReadonlySet<string>): string {
  for (const [key, event] of progress) {
    if (event.kind === kind && (keys === undefined || keys.has(key))) return splitPathName(event.path).name;
  }
  return "";
}

export function checkingRowState(event: CleanupProgress | undefined): SegmentState {
  if (event?.kind === "checked") return "checked";
  if (event?.kind === "checking") return "active";
  return "waiting";
}

export function deletionRowState(event: CleanupProgress | undefined, outcome: DeletionOutcome | undefined): SegmentState {
  if (outcome !== undefined) return outcome.status === "deleted" ? "done" : "failed";
  if (event?.kind === "deleted") return event.status === "deleted" ? "done" : "failed";
  if (event?.kind === "deleting" || event?.kind === "checking") return "active";
  return "waiting";
}

export function outcomesByKey(report: DeletionReport | null): Map<string, DeletionOutcome> {
  return new Map((report?.outcomes ?? []).map((outcome) => [normalizeBasketKey(outcome.path), outcome]));
}

export interface LedgerViewInput {
  state: ReviewState;
  basketItems: readonly CleanupBasketItem[] | undefined;
  progress: LedgerProgress;
  settled: boolean;
}

export function ledgerView({ state, basketItems, progress, settled }: LedgerViewInput): LedgerView {
  const { phase, plan } = state;
  if (phase === "checking") {
    if (state.openError !== null) return { segments: null, working: false, count: null, activity: "" };
    const done = plan !== null && settled;
    const sources =
      basketItems !== undefined && basketItems.length > 0
        ? basketItems.map((item) => ({ key: normalizeBasketKey(item.path), bytes: item.sizeOnDiskBytes }))
        : [...progress.keys()].map((key) => ({ key, bytes: 1 }));
    const segments = sources.map(({ key, bytes }) => ({
      key,
      bytes,
      state: done ? ("checked" as const) : checkingRowState(progress.get(key)),
    }));
    const total = segments.length > 0 ? segments.length : lastProgressTotal(progress);
    const count =
      total === 0 ? null : `${formatCount(Math.min(countOf(progress, "checked"), total))} of ${formatCount(total)} checked`;
    return { segments, working: !done, count, activity: firstPathWith(progress, "checking") };
  }
  if (plan === null) return { segments: [], working: false, count: null, activity: "" };
  const weight = (item: CleanupPlanItem) => (item.currentSizeOnDiskBytes > 0 ? item.currentSizeOnDiskBytes : item.item.sizeOnDiskBytes);
  if (phase !== "executing" && phase !== "report") {
    return {
      segments: plan.items.map((item) => ({
        key: normalizeBasketKey(item.item.path),
        bytes: weight(item),
        state: reviewRowState(item, state.approvedChanged),
      })),
      working: false,
      count: null,
      activity: "",
    };
  }
  const selected = new Set(selectedItems(plan, state.approvedChanged).map((item) => normalizeBasketKey(item.item.path)));
  const outcomes = phase === "report" ? outcomesByKey(state.report) : new Map<string, DeletionOutcome>();
  const segments = plan.items.map((item) => {
    const key = normalizeBasketKey(item.item.path);
    return {
      key,
      bytes: weight(item),
      state: selected.has(key) ? deletionRowState(progress.get(key), outcomes.get(key)) : ("excluded" as const),
    };
  });
  if (phase === "report") return { segments, working: false, count: null, activity: "" };
  const deleting = [...progress.values()].some((event) => event.kind === "deleting" || event.kind === "deleted");
  if (!deleting) {
    const total = lastProgressTotal(progress);
    return {
      segments,
      working: true,
      count: total === 0 ? null : `${formatCount(countOf(progress, "checked"))} of ${formatCount(total)} checked`,
      activity: firstPathWith(progress, "checking"),
    };
  }
  const finished = segments.filter((segment) => segment.state === "done" || segment.state === "failed").length;
  return {
    segments,
    working: true,
    count: `${formatCount(finished)} of ${formatCount(selected.size)} done`,
    activity: firstPathWith(progress, "deleting", selected),
  };
}

/** The sum of recovered sizes over the "deleted" events of the given keys. */
export function recoveredSoFar(progress: LedgerProgress, keys: ReadonlySet<string>): number {
  let sum = 0;
  for (const [key, event] of progress) {
    if (event.kind === "deleted" && keys.has(key)) sum += event.recoveredSizeOnDiskBytes;
  }
  return sum;
}
