import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ElevatedRescanResult, ScanResult } from "../../bindings";
import { createQueryClient, queryKeys, useTreeEpochStore } from "../../lib/query";
import { channelId, installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { ElevatedRescanSection, useElevatedRescan } from "./elevated-rescan";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

// The new scan a full-root Measure made.
const fullRootScan: ScanResult = {
  revision: 1,
  status: "completed",
  scanId: "scan-9",
  rootId: 0,
  nodes: [],
  wholeScanStale: false,
  elevationAvailable: true,
  elevatedRescanOffer: null,
  includesAdministratorMeasurements: true,
};
const fullRootMerged: ElevatedRescanResult = {
  scanId: "scan-9",
  status: "merged",
  measuredPathCount: 1,
  remainingRestrictedCount: 0,
  includesAdministratorMeasurements: true,
};

describe("useElevatedRescan", () => {
  // The workspace moved on to the rescan that let scan-1 go while the prompt waited: the
  // results went into scan-2, whose tree the top-up renumbered.
  it("drops the node answers of the newer scan a Measure of a let-go scan went into", async () => {
    let answer: (result: ElevatedRescanResult) => void = () => {};
    bridge = installFakeBridge({
      elevated_rescan: () => new Promise<ElevatedRescanResult>((resolve) => (answer = resolve)),
    });
    const client = createQueryClient();
    const inspection = queryKeys.scan.inspection("scan-2", 7);
    client.setQueryData(inspection, { nodeId: 7 });
    const epoch = useTreeEpochStore.getState().epochs.get("scan-2") ?? 0;
    const options = { focusedPath: () => undefined, openScan: () => {}, onOpenFailed: () => {} };
    const { result, rerender } = renderHook(({ scanId }) => useElevatedRescan(scanId, options), {
      initialProps: { scanId: "scan-1" },
      wrapper: ({ children: inner }) => <QueryClientProvider client={client}>{inner}</QueryClientProvider>,
    });
    act(() => result.current.measureRestricted());
    await waitFor(() => expect(bridge!.calls.some((call) => call.command === "elevated_rescan")).toBe(true));
    rerender({ scanId: "scan-2" });
    await act(async () => {
      answer({ scanId: "scan-2", status: "merged", measuredPathCount: 1, remainingRestrictedCount: 0, includesAdministratorMeasurements: true });
    });
    await waitFor(() => expect(client.getQueryData(inspection)).toBeUndefined());
    expect(useTreeEpochStore.getState().epochs.get("scan-2")).toBe(epoch + 1);
  });

  // A full-root Measure makes a new scan; moving there would close an open Deletion Review.
  it("opens the new scan of a full-root Measure once the review is closed", async () => {
    bridge = installFakeBridge({
      elevated_rescan: () => fullRootMerged,
      get_scan_result: () => fullRootScan,
    });
    const client = createQueryClient();
    let closeReview: () => void = () => {};
    const closed = new Promise<void>((resolve) => (closeReview = resolve));
    const opened: string[] = [];
    const options = {
      focusedPath: () => undefined,
      openScan: (scanId: string) => void opened.push(scanId),
      onOpenFailed: () => {},
      untilReviewClosed: () => closed,
    };
    const { result } = renderHook(() => useElevatedRescan("scan-1", options), {
      wrapper: ({ children: inner }) => <QueryClientProvider client={client}>{inner}</QueryClientProvider>,
    });
    act(() => result.current.fullRoot());
    // The new scan's answer is what the move waits for last.
    await waitFor(() => expect(bridge!.calls.some((call) => call.command === "elevated_rescan")).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(opened).toEqual([]);
    closeReview();
    await waitFor(() => expect(opened).toEqual(["scan-9"]));
  });

  // The helper may measure for minutes; a user who left the scan meanwhile stays where they went.
  it.each([
    ["its workspace closed", (view: { unmount(): void }) => view.unmount()],
    ["its workspace showed another scan", (view: { rerender(props: { scanId: string }): void }) => view.rerender({ scanId: "scan-5" })],
  ])("does not move to a full-root Measure's scan when, before it ended, %s", async (_, leave) => {
    let answer: (result: ElevatedRescanResult) => void = () => {};
    bridge = installFakeBridge({
      elevated_rescan: () => new Promise<ElevatedRescanResult>((resolve) => (answer = resolve)),
      get_scan_result: () => fullRootScan,
    });
    const client = createQueryClient();
    const opened: string[] = [];
    const options = { focusedPath: () => undefined, openScan: (scanId: string) => void opened.push(scanId), onOpenFailed: () => {} };
    const view = renderHook(({ scanId }) => useElevatedRescan(scanId, options), {
      initialProps: { scanId: "scan-1" },
      wrapper: ({ children: inner }) => <QueryClientProvider client={client}>{inner}</QueryClientProvider>,
    });
    act(() => view.result.current.fullRoot());
    await waitFor(() => expect(bridge!.calls.some((call) => call.command === "elevated_rescan")).toBe(true));
    leave(view as never);
    await act(async () => {
      answer(fullRootMerged);
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(opened).toEqual([]);
  });
});

describe("the elevated section", () => {
  afterEach(cleanup);

  const scanResult = (overrides: Partial<ScanResult> = {}): ScanResult => ({
    revision: 1,
    status: "completed",
    scanId: "scan-1",
    rootId: 0,
    nodes: [],
    wholeScanStale: false,
    elevationAvailable: true,
    elevatedRescanOffer: { restrictedCount: 2, unknownBytes: 1024 ** 3 * 3 },
    includesAdministratorMeasurements: false,
    ...overrides,
  });

  // By default the Measure never answers, so the section stays at its requesting state.
  function renderSection(result: ScanResult, elevated: () => unknown = () => new Promise<never>(() => {})) {
    bridge = installFakeBridge({ elevated_rescan: elevated });
    const client = createQueryClient();
    const options = { focusedPath: () => undefined, openScan: () => {}, onOpenFailed: () => {} };
    function Section() {
      const controller = useElevatedRescan("scan-1", options);
      return <ElevatedRescanSection controller={controller} result={result} />;
    }
    render(
      <QueryClientProvider client={client}>
        <Section />
      </QueryClientProvider>,
    );
    return () => bridge!.calls.filter((call) => call.command === "elevated_rescan");
  }

  it("asks once when the full-root box was open as Measure started", async () => {
    const requests = renderSection(scanResult());
    fireEvent.click(screen.getByRole("button", { name: "Scan as administrator" }));
    fireEvent.click(screen.getByRole("button", { name: "Measure" }));
    await waitFor(() => expect(requests()).toHaveLength(1));
    const continueButton = screen.queryByRole("button", { name: "Continue" });
    if (continueButton !== null) fireEvent.click(continueButton);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(requests()).toHaveLength(1);
    expect((screen.getByRole("button", { name: "Measuring as administrator" }) as HTMLButtonElement).disabled).toBe(true);
  });

  // Restricted folders the first Measure could not reach are offered again in the list.
  it("shows a running Measure of a Scan that already holds administrator measurements", async () => {
    const requests = renderSection(scanResult({ includesAdministratorMeasurements: true }));
    fireEvent.click(screen.getByRole("button", { name: "Scan as administrator" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(requests()).toHaveLength(1));
    bridge!.send(channelId(requests()[0]!.args.onProgress), 0, {
      targetIndex: 0,
      currentPath: "C:\\Windows\\CSC",
      filesDiscovered: 3,
      foldersDiscovered: 1,
      bytesMeasured: 10,
      inaccessibleItemCount: 0,
      elapsedMillis: 5,
      status: "running",
    });
    const banner = await screen.findByText("Measuring with administrator access");
    expect(banner.closest('[role="status"]')?.textContent).toContain("C:\\Windows\\CSC");
    expect(screen.queryByText("Includes administrator measurements")).toBeNull();
  });

  it("says a refused prompt changed nothing, and offers the Measure no more", async () => {
    renderSection(scanResult(), () => ({ scanId: "scan-1", status: "declined", measuredPathCount: 0, remainingRestrictedCount: 2, includesAdministratorMeasurements: false }));
    fireEvent.click(screen.getByRole("button", { name: "Measure" }));
    await screen.findByText("Administrator access wasn’t granted. Nothing changed.");
    expect(screen.queryByText("Restricted space is significant")).toBeNull();
    expect((screen.getByRole("button", { name: "Scan as administrator" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
