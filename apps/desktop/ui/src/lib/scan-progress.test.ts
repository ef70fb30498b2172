import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScanListing, ScanProgress, ScanSource, ScanStatus } from "../bindings";
import { channelId, installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { createQueryClient } from "./query";
import { ensureProgressSubscription, handleScanProgress, resetScanProgressForTests } from "./scan-progress";
import { useScanProgressStore, waitForTerminalProgress } from "./scan-progress-store";

function progress(status: ScanStatus, elapsedMillis = 0, scanId = "1"): ScanProgress {
  return {
    scanId,
    currentPath: "C:\\Work",
    filesDiscovered: 0,
    foldersDiscovered: 0,
    bytesMeasured: 0,
    inaccessibleItemCount: 0,
    elapsedMillis,
    status,
  };
}

const store = () => useScanProgressStore.getState();
let bridge: FakeBridge | undefined;

beforeEach(resetScanProgressForTests);
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  vi.useRealTimers();
});

describe("seed", () => {
  it.each([
    ["an unknown scan is seeded", undefined, progress("scanning", 10), "scanning"],
    ["a newer snapshot replaces an older one", progress("scanning", 10), progress("scanning", 20), 20],
    ["an older snapshot does not", progress("scanning", 20), progress("scanning", 10), 20],
    ["an equal time does not", progress("queued", 10), progress("scanning", 10), "queued"],
    ["a terminal entry stays", progress("completed", 10), progress("scanning", 99), "completed"],
  ])("%s", (_, known, seeded, expected) => {
    if (known !== undefined) store().publish(known);
    store().seed(seeded);
    const entry = store().scans.get("1");
    expect(typeof expected === "number" ? entry?.elapsedMillis : entry?.status).toBe(expected);
  });

  it("ensureQueued puts a placeholder only for an unknown scan", () => {
    store().ensureQueued("1");
    expect(store().scans.get("1")).toMatchObject({ status: "queued", elapsedMillis: 0, currentPath: "" });
    store().publish(progress("scanning", 5));
    store().ensureQueued("1");
    expect(store().scans.get("1")?.status).toBe("scanning");
  });
});

describe("progress messages", () => {
  it("stale messages within 5 s give one refresh, 5 s after the first", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    handleScanProgress(client, progress("stale"));
    await vi.advanceTimersByTimeAsync(3_000);
    handleScanProgress(client, progress("stale"));
    expect(store().scans.get("1")?.status).toBe("stale");
    expect(invalidate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(invalidate.mock.calls.map(([filters]) => filters?.queryKey)).toEqual([["scan", "1"], ["overview"]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(invalidate).toHaveBeenCalledTimes(2);
  });

  it.each(["completed", "cancelled", "failed"] as const)("%s refreshes the scan and the overview at once", (status) => {
    const client = createQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    handleScanProgress(client, progress(status));
    expect(invalidate.mock.calls.map(([filters]) => filters?.queryKey)).toEqual([["scan", "1"], ["overview"]]);
  });

  it.each([
    ["an earlier finished scan of the same folder", { folderPath: "C:\\Work" }, "completed", 1, false],
    ["one whose path is written otherwise", { folderPath: "c:\\work\\" }, "stale", 1, false],
    ["an earlier cancelled scan, which the back end keeps", {}, "cancelled", 1, true],
    ["a later scan of the same folder", {}, "completed", 9, true],
    ["another folder of the drive", { folderPath: "C:\\Other" }, "completed", 1, true],
    ["the whole drive", { folderPath: null }, "completed", 1, true],
    ["a folder of another drive", { driveId: "d" }, "completed", 1, true],
  ] as const)("a completed rescan drops the cached answers of %s unless kept", async (_, source, status, sequence, kept) => {
    const listing = (scanId: string, at: number, ended: ScanStatus, of: Partial<ScanSource> = {}): ScanListing => ({
      scanId,
      source: { driveId: "c", folderPath: "C:\\Work", pinId: null, ...of },
      sequence: at,
      progress: progress(ended, 0, scanId),
    });
    bridge = installFakeBridge({ list_scans: () => [listing("old", sequence, status, source), listing("new", 5, "completed")] });
    const client = createQueryClient();
    client.setQueryData(["scan", "old", "result"], { scanId: "old" });
    client.setQueryData(["scan", "old", "children", 1, {}], { parentId: 1 });
    handleScanProgress(client, progress("completed", 0, "new"));
    await vi.waitFor(() => expect(bridge?.calls.map((call) => call.command)).toContain("list_scans"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const left = client.getQueryCache().findAll({ queryKey: ["scan", "old"] }).length;
    expect(left).toBe(kept ? 2 : 0);
  });

  it("waitForTerminalProgress resolves once the scan ends", async () => {
    store().publish(progress("scanning"));
    const ended = waitForTerminalProgress("1");
    store().publish(progress("cancelled"));
    await expect(ended).resolves.toMatchObject({ status: "cancelled" });
  });
});

describe("ensureProgressSubscription", () => {
  it("subscribes once per scan, seeds the answer and follows the channel in order", async () => {
    bridge = installFakeBridge({ subscribe_scan_progress: () => progress("scanning", 40) });
    const client = createQueryClient();
    await ensureProgressSubscription(client, "1");
    await ensureProgressSubscription(client, "1");
    expect(bridge.calls).toHaveLength(1);
    expect(store().scans.get("1")?.elapsedMillis).toBe(40);

    const channel = channelId(bridge.calls[0]?.args.onProgress);
    bridge.send(channel, 1, progress("scanning", 60));
    expect(store().scans.get("1")?.elapsedMillis).toBe(40);
    bridge.send(channel, 0, progress("scanning", 50));
    expect(store().scans.get("1")?.elapsedMillis).toBe(60);
  });

  it("forgets a failed subscription so that the next call tries again", async () => {
    let fail = true;
    bridge = installFakeBridge({
      subscribe_scan_progress: () => {
        if (fail) throw { message: "That Scan does not exist" };
        return progress("completed");
      },
    });
    const client = createQueryClient();
    await expect(ensureProgressSubscription(client, "1")).resolves.toBeUndefined();
    fail = false;
    await ensureProgressSubscription(client, "1");
    expect(bridge.calls).toHaveLength(2);
    expect(store().scans.get("1")?.status).toBe("completed");
  });
});
