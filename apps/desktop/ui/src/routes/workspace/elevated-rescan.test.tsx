import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ElevatedRescanResult } from "../../bindings";
import { createQueryClient, queryKeys, useTreeEpochStore } from "../../lib/query";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { useElevatedRescan } from "./elevated-rescan";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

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
});
