import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import type { ElevatedRescanResult } from "../../bindings";
import { createQueryClient } from "../../lib/query";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { useElevatedRescan } from "./elevated-rescan";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

// The helper may measure for minutes; a user who left the scan meanwhile stays where they went.
it.each([
  ["its workspace closed", (view: { unmount(): void }) => view.unmount()],
  ["its workspace showed another scan", (view: { rerender(props: { scanId: string }): void }) => view.rerender({ scanId: "scan-5" })],
])("does not move to a full-root Measure's scan when, before it ended, %s", async (_, leave) => {
  let answer: (result: ElevatedRescanResult) => void = () => {};
  bridge = installFakeBridge({
    elevated_rescan: () => new Promise<ElevatedRescanResult>((resolve) => (answer = resolve)),
    get_scan_result: () => ({
      revision: 1,
      status: "completed",
      scanId: "scan-9",
      rootId: 0,
      nodes: [],
      wholeScanStale: false,
      elevationAvailable: true,
      elevatedRescanOffer: null,
      includesAdministratorMeasurements: true,
    }),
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
    answer({ scanId: "scan-9", status: "merged", measuredPathCount: 1, remainingRestrictedCount: 0, includesAdministratorMeasurements: true });
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  expect(opened).toEqual([]);
});
