import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BasketUpdate } from "../../bindings";
import { toast } from "../../components/ui/toast";
import { createQueryClient } from "../../lib/query";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { useCleanupBasket } from "./use-cleanup-basket";

const added: BasketUpdate = {
  status: "added",
  candidatePath: "C:\\Data\\a.txt",
  absorbedPaths: [],
  ancestorPath: null,
  basket: { scanId: "scan-1", items: [], totalLogicalBytes: 0, totalSizeOnDiskBytes: 0 },
};

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  vi.restoreAllMocks();
});

describe("useCleanupBasket", () => {
  // An addition that found the scan busy changed nothing, so it is sent again; any other
  // refusal is the user's answer at once.
  it.each([
    ["a Busy answer is sent again and then adds", "Scan results are not ready: Busy", 2, undefined],
    ["a refusal is told at once", "Protected items cannot be added", 1, "Protected items cannot be added"],
  ])("%s", async (_, firstFailure, calls, toldError) => {
    let answers = 0;
    bridge = installFakeBridge({
      add_to_cleanup_basket: () => {
        answers += 1;
        if (answers === 1) throw { message: firstFailure };
        return added;
      },
      get_cleanup_basket: () => added.basket,
    });
    const error = vi.spyOn(toast, "error");
    const client = createQueryClient();
    const { result } = renderHook(() => useCleanupBasket("scan-1"), {
      wrapper: ({ children }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>,
    });
    let update: BasketUpdate | undefined;
    await act(async () => {
      update = await result.current.add({ kind: "item", scanId: "scan-1", nodeId: 4 });
    });
    expect(bridge.calls.filter((call) => call.command === "add_to_cleanup_basket")).toHaveLength(calls);
    if (toldError === undefined) {
      expect(update?.status).toBe("added");
      expect(error).not.toHaveBeenCalled();
    } else {
      expect(update).toBeUndefined();
      expect(error).toHaveBeenCalledWith("Could not add the item", { description: toldError });
    }
  });
});
