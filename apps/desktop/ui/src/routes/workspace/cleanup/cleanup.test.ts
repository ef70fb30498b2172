import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CleanupBasketItem, CleanupPlan, CleanupPlanItem, CleanupProgress, DeletionReport } from "../../../bindings";
import { decideDrop, dropTargetState, type BasketDragPayload } from "./basket-drag";
import { basketSummary } from "./basket-panel";
import { applyProgress, ledgerBatch, useDeletionLedger } from "./ledger";
import {
  initialReviewState,
  ledgerView,
  normalizeBasketKey,
  planWarnings,
  reviewDescription,
  reviewReducer,
  reviewRowState,
  reviewStateNote,
  selectedItems,
  selectedSize,
  highestRisk,
  type ReviewAction,
  type ReviewState,
} from "./review-model";

const fingerprint = { volumeSerial: 1, fileId: "1", logicalBytes: 1, sizeOnDiskBytes: 1, modifiedAtEpochSeconds: 1, risk: "safe" as const, hardLinked: false };

function basketItem(path: string, overrides: Partial<CleanupBasketItem> = {}): CleanupBasketItem {
  return {
    nodeId: 1,
    parentId: 0,
    path,
    logicalBytes: 100,
    sizeOnDiskBytes: 100,
    risk: "safe",
    existence: "exists",
    protected: false,
    cloudOnly: false,
    hardLinked: false,
    overlapState: "noOverlap",
    modifiedAtEpochSeconds: 1,
    volumeSerial: 1,
    fileId: "1",
    ...overrides,
  };
}

function planItem(path: string, overrides: Partial<CleanupPlanItem> = {}, item: Partial<CleanupBasketItem> = {}): CleanupPlanItem {
  return {
    item: basketItem(path, item),
    reviewState: "ready",
    changeReasons: [],
    currentLogicalBytes: 100,
    currentSizeOnDiskBytes: 100,
    recycleBestEffort: false,
    deletionWillFail: false,
    failureReason: null,
    reviewFingerprint: fingerprint,
    knownLocation: null,
    ...overrides,
  };
}

const plan = (items: CleanupPlanItem[]): CleanupPlan => ({ scanId: "1", items, expectedRecoveryLogicalBytes: 0, expectedRecoverySizeOnDiskBytes: 0 });
const report: DeletionReport = { scanId: "1", outcomes: [], recoveredLogicalBytes: 0, recoveredSizeOnDiskBytes: 0, operationsAborted: false, followUpWarning: null };

const loaded: ReviewState = { ...initialReviewState, plan: plan([planItem("C:\\a")]) };
const at = (phase: ReviewState["phase"], extra: Partial<ReviewState> = {}): ReviewState => ({ ...loaded, phase, ...extra });

describe("the review's phases", () => {
  const cases: Array<[string, ReviewState, ReviewAction, Partial<ReviewState>]> = [
    ["checking waits for a plan", initialReviewState, { type: "settle" }, { phase: "checking" }],
    ["checking settles into reviewing", loaded, { type: "settle" }, { phase: "reviewing" }],
    ["a failed opening keeps its message", initialReviewState, { type: "openFailed", message: "x" }, { phase: "checking", openError: "x" }],
    ["reviewing to the Recycle Bin confirmation", at("reviewing"), { type: "confirmRecycle" }, { phase: "confirmRecycle" }],
    ["reviewing to the permanent confirmation clears the tick", at("reviewing", { acknowledged: true }), { type: "confirmPermanent" }, { phase: "confirmPermanent", acknowledged: false }],
    ["back from a confirmation", at("confirmRecycle"), { type: "back" }, { phase: "reviewing" }],
    ["no countdown without the tick", at("confirmPermanent"), { type: "startCountdown" }, { phase: "confirmPermanent" }],
    ["the countdown starts at 5 with a new run", at("confirmPermanent", { acknowledged: true, seconds: 2 }), { type: "startCountdown" }, { phase: "countdown", seconds: 5, countdownRun: 1 }],
    ["a tick takes a second", at("countdown", { seconds: 5 }), { type: "tick" }, { seconds: 4 }],
    ["cancelling restores 5 seconds", at("countdown", { seconds: 2 }), { type: "cancelCountdown" }, { phase: "confirmPermanent", seconds: 5 }],
    ["a permanent deletion waits for 0", at("countdown", { seconds: 1 }), { type: "execute", mode: "permanent" }, { phase: "countdown" }],
    ["at 0 the permanent deletion runs", at("countdown", { seconds: 0 }), { type: "execute", mode: "permanent" }, { phase: "executing", mode: "permanent", executionRun: 1 }],
    ["a cancelled countdown's 0 runs nothing", at("confirmPermanent", { seconds: 5 }), { type: "execute", mode: "permanent" }, { phase: "confirmPermanent", executionRun: 0 }],
    ["confirming the Recycle Bin runs it", at("confirmRecycle", { executionError: "old" }), { type: "execute", mode: "recycle" }, { phase: "executing", mode: "recycle", executionError: null, executionRun: 1 }],
    ["a second confirmation sends no second deletion", at("executing", { executionRun: 1 }), { type: "execute", mode: "recycle" }, { executionRun: 1 }],
    ["executing waits for the report", at("executing"), { type: "settle" }, { phase: "executing" }],
    ["the report ends it", at("executing", { report }), { type: "settle" }, { phase: "report" }],
    ["a rejected Recycle Bin run goes back", at("executing", { mode: "recycle" }), { type: "executeFailed", message: "no" }, { phase: "confirmRecycle", executionError: "no" }],
    ["a rejected permanent run keeps the tick", at("executing", { mode: "permanent", acknowledged: true }), { type: "executeFailed", message: "no" }, { phase: "confirmPermanent", executionError: "no", acknowledged: true }],
    ["ticks belong to the reviewing phase", at("confirmRecycle"), { type: "toggleChanged", path: "C:\\a" }, { approvedChanged: [] }],
  ];
  it.each(cases)("%s", (_, state, action, expected) => {
    expect(reviewReducer(state, action)).toMatchObject(expected);
  });

  it("ticks and unticks the exact path", () => {
    const once = reviewReducer(at("reviewing"), { type: "toggleChanged", path: "C:\\A" });
    expect(once.approvedChanged).toEqual(["C:\\A"]);
    expect(reviewReducer(once, { type: "toggleChanged", path: "C:\\A" }).approvedChanged).toEqual([]);
  });

  it.each([
    ["checking", "recycle", [], "Re-checking each item on disk."],
    ["countdown", "permanent", [], "Permanent deletion cannot be undone."],
    ["executing", "permanent", [], "Deleting items permanently."],
    ["report", "recycle", ["recycled", "destroyed"], "Moved items can be restored from the Recycle Bin."],
    ["report", "recycle", ["destroyed"], "Deletion complete."],
  ] as const)("describes %s in mode %s", (phase, mode, dispositions, text) => {
    const outcomes = dispositions.map((disposition) => ({ nodeId: null, path: "C:\\a", status: "deleted" as const, disposition, recoveredLogicalBytes: 0, recoveredSizeOnDiskBytes: 0, hresult: null, failureReason: null }));
    expect(reviewDescription({ phase, mode, report: { ...report, outcomes } })).toBe(text);
  });
});

describe("selection", () => {
  const items = [
    planItem("C:\\ready", {}, { risk: "caution" }),
    planItem("C:\\Changed", { reviewState: "changed", changeReasons: ["size"] }, { risk: "managed" }),
    planItem("C:\\blind", { reviewState: "changed", changeReasons: ["size"], reviewFingerprint: null }),
    planItem("C:\\gone", { reviewState: "missing" }),
    planItem("C:\\linked", { currentSizeOnDiskBytes: 500 }, { hardLinked: true }),
    // Another file at the collected path: the back end refuses it whatever the tick.
    planItem("C:\\swapped", { reviewState: "changed", changeReasons: ["identity", "size"] }),
  ];

  it("takes ready items and ticked changed ones, hard links counting 0", () => {
    expect(selectedItems(plan(items), []).map((item) => item.item.path)).toEqual(["C:\\ready", "C:\\linked"]);
    const ticked = selectedItems(plan(items), ["C:\\Changed", "C:\\blind", "C:\\swapped"]);
    expect(ticked.map((item) => item.item.path)).toEqual(["C:\\ready", "C:\\Changed", "C:\\linked"]);
    expect(selectedSize(ticked)).toBe(200);
    expect(highestRisk(ticked)).toBe("managed");
    expect(highestRisk([])).toBe("safe");
    // Ticks match the exact text, not the key.
    expect(selectedItems(plan(items), ["c:\\changed"])).toHaveLength(2);
  });

  it("reads each row's state and note", () => {
    expect(items.map((item) => reviewRowState(item, []))).toEqual(["checked", "attention", "excluded", "excluded", "checked", "excluded"]);
    expect(reviewRowState(items[1], ["C:\\Changed"])).toBe("checked");
    expect(reviewRowState(items[5], ["C:\\swapped"])).toBe("excluded");
    expect(items.map(reviewStateNote)).toEqual([
      "",
      "Changed: size. Tick to include",
      "Changed: size. Excluded",
      "Missing, excluded",
      "",
      "Changed: identity, size. Another item is at this path now, excluded",
    ]);
    expect(reviewStateNote(planItem("p", { reviewState: "changed", changeReasons: ["modified", "hardLinks"] }))).toBe(
      "Changed: modified time, hard-link state. Tick to include",
    );
    expect(reviewStateNote(planItem("p", { reviewState: "changed", reviewFingerprint: null }))).toBe("Changed, excluded");
  });

  it("warns once per kind, in order", () => {
    const warned = planWarnings([
      planItem("a", { recycleBestEffort: true }, { hardLinked: true }),
      planItem("b", { knownLocation: "steamLibrary" }, { risk: "managed" }),
      planItem("c", { knownLocation: "oneDrive" }),
      planItem("d", { recycleBestEffort: true, reviewState: "missing" }),
    ]);
    expect(warned.map((text) => text.split(" ")[0])).toEqual(["Managed", "Cloud-synchronized", "Game-library", "Hard-linked", "A"]);
  });
});

describe("the ledger", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const checked = (i: number): CleanupProgress => ({ kind: "checked", path: `C:\\f${i}`, checked: i + 1, total: 120 });

  it.each([
    [1, 1],
    [12, 1],
    [13, 2],
    [120, 10],
  ])("a step over %i waiting events applies %i", (queued, applied) => expect(ledgerBatch(queued)).toBe(applied));

  it("keys paths and keeps a deleted event over a late deleting one", () => {
    expect(normalizeBasketKey("C:/Users/Me/")).toBe("c:\\users\\me");
    const map = new Map<string, CleanupProgress>();
    applyProgress(map, { kind: "deleted", path: "C:\\A", status: "deleted", disposition: "recycled", recoveredSizeOnDiskBytes: 1 });
    applyProgress(map, { kind: "deleting", path: "c:\\a\\" });
    expect(map.get("c:\\a")?.kind).toBe("deleted");
  });

  it("shows a burst of 12 over 12 steps of 70 ms, then settles", () => {
    const { result } = renderHook(() => useDeletionLedger());
    act(() => {
      for (let i = 0; i < 12; i += 1) result.current.push(checked(i));
    });
    expect(result.current.settled).toBe(false);
    expect(result.current.progress.size).toBe(0);
    act(() => vi.advanceTimersByTime(70));
    expect(result.current.progress.size).toBe(1);
    act(() => vi.advanceTimersByTime(70 * 10));
    expect(result.current.progress.size).toBe(11);
    expect(result.current.settled).toBe(false);
    act(() => vi.advanceTimersByTime(70));
    expect(result.current.progress.size).toBe(12);
    expect(result.current.settled).toBe(true);
  });

  it("shows a burst of 120 over 34 steps, and reset drops the rest", () => {
    const { result } = renderHook(() => useDeletionLedger());
    act(() => {
      for (let i = 0; i < 120; i += 1) result.current.push(checked(i));
    });
    act(() => vi.advanceTimersByTime(70 * 33));
    expect(result.current.settled).toBe(false);
    act(() => vi.advanceTimersByTime(70));
    expect(result.current.progress.size).toBe(120);
    expect(result.current.settled).toBe(true);

    act(() => {
      result.current.push(checked(200));
      result.current.reset();
    });
    act(() => vi.advanceTimersByTime(1_000));
    expect(result.current.progress.size).toBe(0);
    expect(result.current.settled).toBe(true);
  });

  it("applies at once under reduced motion", () => {
    const original = window.matchMedia;
    window.matchMedia = ((query: string) => ({ matches: query.includes("reduce"), media: query })) as typeof window.matchMedia;
    try {
      const { result } = renderHook(() => useDeletionLedger());
      act(() => result.current.push(checked(0)));
      expect(result.current.progress.size).toBe(1);
      expect(result.current.settled).toBe(true);
    } finally {
      window.matchMedia = original;
    }
  });
});

describe("the ledger view", () => {
  const items = [basketItem("C:\\a", { sizeOnDiskBytes: 10 }), basketItem("C:\\b", { sizeOnDiskBytes: 20 })];
  const progress = (events: CleanupProgress[]) => {
    const map = new Map<string, CleanupProgress>();
    for (const event of events) applyProgress(map, event);
    return map;
  };

  it("counts re-read items while checking and names the one being read", () => {
    const view = ledgerView({
      state: initialReviewState,
      basketItems: items,
      progress: progress([
        { kind: "checked", path: "C:\\a", checked: 1, total: 2 },
        { kind: "checking", path: "C:\\b", checked: 1, total: 2 },
      ]),
      settled: true,
    });
    expect(view).toMatchObject({ working: true, count: "1 of 2 checked", activity: "b" });
    expect(view.segments?.map((segment) => segment.state)).toEqual(["checked", "active"]);
  });

  it("has no strip after a failed opening", () => {
    const view = ledgerView({ state: { ...initialReviewState, openError: "x" }, basketItems: items, progress: new Map(), settled: true });
    expect(view.segments).toBeNull();
  });

  it("shows a changed item as attention until it is ticked", () => {
    const state = at("reviewing", { plan: plan([planItem("C:\\a", { reviewState: "changed" })]) });
    expect(ledgerView({ state, basketItems: items, progress: new Map(), settled: true }).segments?.[0].state).toBe("attention");
    const ticked = { ...state, approvedChanged: ["C:\\a"] };
    expect(ledgerView({ state: ticked, basketItems: items, progress: new Map(), settled: true }).segments?.[0].state).toBe("checked");
  });

  it("counts finished items while deleting and leaves unselected ones out", () => {
    const state = at("executing", { plan: plan([planItem("C:\\a"), planItem("C:\\b"), planItem("C:\\c", { reviewState: "missing" })]) });
    const view = ledgerView({
      state,
      basketItems: items,
      progress: progress([
        { kind: "deleted", path: "C:\\a", status: "failed", disposition: null, recoveredSizeOnDiskBytes: 0 },
        { kind: "deleting", path: "C:\\b" },
      ]),
      settled: true,
    });
    expect(view).toMatchObject({ working: true, count: "1 of 2 done", activity: "b" });
    expect(view.segments?.map((segment) => segment.state)).toEqual(["failed", "active", "excluded"]);
  });
});

describe("the basket's drag and header", () => {
  const payload = (isProtected: boolean): BasketDragPayload => ({
    candidate: { kind: "item", scanId: "1", nodeId: 3 },
    label: "Windows",
    bytes: 1,
    isProtected,
    kind: "folder",
    swatch: null,
  });

  it.each([
    [true, "cleanup-basket", payload(false), "ignore"],
    [false, "elsewhere", payload(false), "ignore"],
    [false, "cleanup-basket", null, "ignore"],
    [false, "cleanup-basket", payload(true), "refuse"],
    [false, "cleanup-basket", payload(false), "add"],
  ] as const)("a drop cancelled=%s on %s decides %#", (canceled, target, dragged, decision) => {
    expect(decideDrop(canceled, target, dragged)).toBe(decision);
  });

  it.each([
    [null, false, "idle"],
    [payload(true), true, "refused"],
    [payload(false), true, "accepting"],
    [payload(false), false, "armed"],
  ] as const)("the drop target shows %#", (dragged, over, state) => expect(dropTargetState(dragged, over)).toBe(state));

  it.each([
    [[], 0, false, null, "Drag items here to review and delete them together."],
    [[basketItem("C:\\a")], 100, false, "Windows", "Windows is Protected. Tallowbee will not collect it."],
    [[basketItem("C:\\a")], 100, true, null, "Loading"],
    [[basketItem("C:\\a", { pendingVerification: true }), basketItem("C:\\b")], 100, false, null, "2 items · 1 pending verification · 100 B verified"],
    [[basketItem("C:\\a")], 2048, false, null, "1 item · 2.0 KB will be deleted"],
  ] as const)("the header reads %#", (items, total, pending, refusedLabel, text) => {
    expect(basketSummary({ items, totalSizeOnDiskBytes: total, pending, refusedLabel })).toBe(text);
  });
});
