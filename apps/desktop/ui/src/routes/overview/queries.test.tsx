import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { DriveSummary } from "../../bindings";
import { createQueryClient } from "../../lib/query";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { useDrives, useStartScan } from "./queries";

const usb: DriveSummary = {
  id: "usb",
  name: "Stick",
  mountPath: "C:\\media\\stick\\",
  fileSystem: "exFat",
  driveType: "removable",
  totalBytes: 100,
  usedBytes: 10,
  availableBytes: 90,
  online: true,
  lastScan: null,
};

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

describe("useStartScan", () => {
  it("refreshes the drives when a start is refused", async () => {
    // The stick was pulled out after the overview listed it.
    let plugged = true;
    bridge = installFakeBridge({
      list_drives: () => (plugged ? [usb] : []),
      start_scan: () => {
        throw { message: "That drive is not connected right now" };
      },
    });
    const client = createQueryClient();
    const { result } = renderHook(() => ({ drives: useDrives(), start: useStartScan() }), {
      wrapper: ({ children }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>,
    });
    await waitFor(() => expect(result.current.drives.data).toEqual([usb]));
    plugged = false;
    await act(async () => {
      await result.current.start.mutateAsync({ kind: "drive", driveId: "usb" }).catch(() => undefined);
    });
    await waitFor(() => expect(result.current.drives.data).toEqual([]));
  });
});
