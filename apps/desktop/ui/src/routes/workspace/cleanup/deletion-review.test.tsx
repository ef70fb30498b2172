import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CleanupPlan, CleanupReviewChange, DeletionReport } from "../../../bindings";
import { Channel } from "../../../ipc";
import { createQueryClient, queryKeys } from "../../../lib/query";
import { channelId, installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { DeletionReviewDialog, runDeletion } from "./deletion-review";
import { ReviewPlanRow } from "./review-views/plan-list";

const opened = vi.fn(async () => true);
vi.mock("../../../telemetry/instance", () => ({ telemetryFacade: { trackDeletionReviewOpened: () => opened() } }));

const fingerprint = { volumeSerial: 1, fileId: "1", logicalBytes: 5, sizeOnDiskBytes: 5, modifiedAtEpochSeconds: 1, risk: "safe" as const, hardLinked: false };
const plan: CleanupPlan = {
  scanId: "1",
  items: [
    {
      item: {
        nodeId: 2,
        parentId: 1,
        path: "C:\\Work\\a.txt",
        logicalBytes: 5,
        sizeOnDiskBytes: 4096,
        risk: "caution",
        existence: "exists",
        protected: false,
        cloudOnly: false,
        hardLinked: false,
        overlapState: "noOverlap",
        modifiedAtEpochSeconds: 1,
        volumeSerial: 1,
        fileId: "1",
      },
      reviewState: "ready",
      changeReasons: [],
      currentLogicalBytes: 5,
      currentSizeOnDiskBytes: 4096,
      recycleBestEffort: false,
      deletionWillFail: false,
      failureReason: null,
      reviewFingerprint: fingerprint,
      knownLocation: null,
    },
  ],
  expectedRecoveryLogicalBytes: 5,
  expectedRecoverySizeOnDiskBytes: 4096,
};

const report: DeletionReport = {
  scanId: "1",
  outcomes: [
    { nodeId: 2, path: "C:\\Work\\a.txt", status: "deleted", disposition: "destroyed", recoveredLogicalBytes: 5, recoveredSizeOnDiskBytes: 4096, hresult: null, failureReason: null },
  ],
  recoveredLogicalBytes: 5,
  recoveredSizeOnDiskBytes: 4096,
  operationsAborted: true,
  followUpWarning: "Empty the Recycle Bin later.",
};

let bridge: FakeBridge;
let deletion: () => Promise<DeletionReport>;

function renderDialog(onClose = vi.fn()) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <DeletionReviewDialog scanId="1" items={plan.items.map((item) => item.item)} onClose={onClose} />
    </QueryClientProvider>,
  );
  return onClose;
}

const button = (name: string) => screen.getByRole("button", { name });
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
/** Lets the ledger and the phase settle: React applies each step's updates between the steps. */
async function settle() {
  for (let i = 0; i < 4; i += 1) await advance(250);
}

beforeEach(() => {
  vi.useFakeTimers();
  deletion = async () => report;
  bridge = installFakeBridge({
    validate_cleanup_plan: async (args) => {
      bridge.send(channelId(args.onProgress), 0, { kind: "checked", path: "C:\\Work\\a.txt", checked: 1, total: 1 });
      return plan;
    },
    permanently_delete: () => deletion(),
    move_to_recycle_bin: () => deletion(),
  });
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

describe("DeletionReviewDialog", () => {
  it("counts down from 5 before a permanent deletion and reports it", async () => {
    renderDialog();
    await settle();
    expect(screen.getByText("Nothing is deleted until you confirm.")).toBeTruthy();
    expect(opened).toHaveBeenCalled();
    fireEvent.click(button("Permanent deletion"));
    expect(button("Start permanent deletion").hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByLabelText("I understand this cannot be undone"));
    fireEvent.click(button("Start permanent deletion"));

    const seen: string[] = [];
    for (let i = 0; i < 5; i += 1) {
      seen.push(screen.getByRole("alert").textContent ?? "");
      await advance(1_000);
    }
    expect(seen).toEqual([5, 4, 3, 2, 1].map((s) => `Deleting in ${s} seconds`));
    await settle();
    expect(bridge.calls.map((call) => call.command)).toEqual(["validate_cleanup_plan", "permanently_delete"]);
    expect(bridge.calls[1].args.request).toEqual({ scanId: "1", approvals: [{ path: "C:\\Work\\a.txt", fingerprint }] });
    expect(screen.getByText("Deletion complete.")).toBeTruthy();
    expect(screen.getByText("Windows stopped before every item was processed.")).toBeTruthy();
    expect(screen.getByText("Empty the Recycle Bin later.")).toBeTruthy();
  });

  it("cancelling the countdown restores 5 seconds and deletes nothing", async () => {
    renderDialog();
    await settle();
    fireEvent.click(button("Permanent deletion"));
    fireEvent.click(screen.getByLabelText("I understand this cannot be undone"));
    fireEvent.click(button("Start permanent deletion"));
    await advance(2_000);
    fireEvent.click(button("Cancel countdown"));
    await advance(10_000);
    expect(screen.getByText("Confirm Permanent Deletion")).toBeTruthy();
    fireEvent.click(button("Start permanent deletion"));
    expect(screen.getByText("Deleting in 5 seconds")).toBeTruthy();
    expect(bridge.calls.some((call) => call.command === "permanently_delete")).toBe(false);
  });

  it("returns to the confirmation with the back end's message when the deletion is refused", async () => {
    deletion = async () => {
      throw { message: "The Cleanup Basket changed during review" };
    };
    renderDialog();
    await settle();
    fireEvent.click(button("Move to Recycle Bin"));
    fireEvent.click(button("Confirm Recycle Bin deletion"));
    await advance(10);
    expect(screen.getByRole("heading", { name: "Confirm Recycle Bin deletion" })).toBeTruthy();
    expect(screen.getByText("The Cleanup Basket changed during review")).toBeTruthy();
    expect(screen.getByText("1 item, 4.0 KB, highest risk Caution")).toBeTruthy();
  });

  it("moves on without the settle wait under reduced motion", async () => {
    const original = window.matchMedia;
    window.matchMedia = ((query: string) => ({ matches: query.includes("reduce"), media: query })) as typeof window.matchMedia;
    try {
      renderDialog();
      await advance(0);
      await advance(0);
      expect(screen.getByText("Nothing is deleted until you confirm.")).toBeTruthy();
    } finally {
      window.matchMedia = original;
    }
  });

  it("keeps only Close after a failed opening", async () => {
    bridge.uninstall();
    bridge = installFakeBridge({
      validate_cleanup_plan: () => {
        throw { message: "Cleanup is pending verification. Complete a new Scan before reviewing these items." };
      },
    });
    const onClose = renderDialog();
    await advance(10);
    expect(screen.getByText("Cleanup is pending verification. Complete a new Scan before reviewing these items.")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Close"]);
    fireEvent.click(button("Close"));
    expect(onClose).toHaveBeenCalled();
  });
});

describe("ReviewPlanRow", () => {
  // The back end never deletes another item found at the collected path, whatever the tick.
  it.each<[string, CleanupReviewChange[], boolean]>([
    ["a changed size", ["size"], false],
    ["another item at the path", ["identity", "size"], true],
  ])("offers the tick of %s unless it cannot be deleted", (_, changeReasons, disabled) => {
    const dispatch = vi.fn();
    render(<ReviewPlanRow item={{ ...plan.items[0], reviewState: "changed", changeReasons }} approved={[]} dispatch={dispatch} />);
    const tick = screen.getByRole("checkbox", { name: "Include changed item C:\\Work\\a.txt" });
    expect(tick.hasAttribute("disabled")).toBe(disabled);
    fireEvent.click(tick);
    expect(dispatch).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });
});

describe("runDeletion", () => {
  // The back end renumbers the tree after a deletion, so no answer naming a node id may survive.
  it.each(["recycle", "permanent"] as const)("a %s deletion drops the scan's answers keyed by node ids", async (mode) => {
    const client = createQueryClient();
    client.setQueryData(queryKeys.scan.result("1", 1), { revision: 1 });
    client.setQueryData(queryKeys.scan.inspection("1", 2), { revision: 1 });
    await runDeletion(client, { scanId: "1", approvals: [] }, mode, new Channel(() => {}));
    expect(client.getQueryData(queryKeys.scan.result("1", 1))).toBeUndefined();
    expect(client.getQueryData(queryKeys.scan.inspection("1", 2))).toBeUndefined();
  });

  // The basket is one list in the back end: another scan's copy still names the deleted items.
  it("marks another scan's basket stale", async () => {
    const client = createQueryClient();
    client.setQueryData(queryKeys.scan.basket("2"), { scanId: "2", items: [] });
    await runDeletion(client, { scanId: "1", approvals: [] }, "recycle", new Channel(() => {}));
    expect(client.getQueryState(queryKeys.scan.basket("2"))?.isInvalidated).toBe(true);
  });
});
