import { onlineManager, QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FolderChildrenPage, FolderChildrenRequest, HierarchyNode, ScanResult, StorageItem } from "../bindings";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { api, CommandFailure } from "./api";
import { installInputQuietTracker } from "./quiet-input";
import {
  createQueryClient,
  discardScanTree,
  dropScan,
  isResultsNotReady,
  notReadyRetries,
  previousOfScan,
  preferNewerRevision,
  queryKeys,
  resolveNodeForPath,
  scanResultQuery,
  useTreeEpochStore,
} from "./query";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  vi.useRealTimers();
});

describe("CommandFailure", () => {
  it.each([
    ["a CommandError", { message: "That Scan does not exist" }, "That Scan does not exist"],
    ["a plain text", "command not allowed", ""],
  ])("from %s", async (_, rejection, message) => {
    bridge = installFakeBridge({
      list_drives: () => {
        throw rejection;
      },
    });
    const failure = await api.drives.list().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect(failure).toMatchObject({ name: "CommandFailure", message, detail: rejection });
  });

  it("lets a script error of the page through unchanged", async () => {
    const fault = new TypeError("broken");
    bridge = installFakeBridge({
      list_drives: () => {
        throw fault;
      },
    });
    await expect(api.drives.list()).rejects.toBe(fault);
  });
});

describe("isResultsNotReady", () => {
  it.each([
    [new CommandFailure({ message: "Scan results are not ready: Busy" }), true],
    [new CommandFailure({ message: "Scan results are not ready: NotReady" }), true],
    [new CommandFailure({ message: "Scan results are not ready: UnknownNode" }), false],
    [new CommandFailure({ message: "That Scan does not exist" }), false],
    ["Scan results are not ready: Busy", false],
  ])("%s gives %s", (error, expected) => {
    expect(isResultsNotReady(error)).toBe(expected);
  });
});

describe("preferNewerRevision", () => {
  const answer = (revision: number | null | undefined) => ({ revision });
  it.each([
    ["a higher old revision keeps the old", answer(5), answer(4), "old"],
    ["equal revisions take the new", answer(5), answer(5), "new"],
    ["a newer revision wins", answer(4), answer(5), "new"],
    ["no revision never replaces revision 0", answer(0), answer(null), "old"],
    ["a missing revision never replaces revision 0", answer(0), answer(undefined), "old"],
    ["no old answer takes the new", undefined, answer(null), "new"],
  ])("%s", (_, old, next, kept) => {
    expect(preferNewerRevision(old, next)).toBe(kept === "old" ? old : next);
  });
});

function item(id: number, parentId: number | null, path: string, itemType: StorageItem["itemType"] = "folder"): StorageItem {
  return {
    id,
    parentId,
    name: path.split("\\").pop() ?? path,
    path,
    itemType,
    logicalBytes: 0,
    sizeOnDiskBytes: 0,
    risk: "safe",
    childCount: 1,
    modifiedAtEpochSeconds: 0,
    cloudOnly: false,
    compressed: false,
    sparse: false,
    hardLinked: false,
    stale: false,
    restricted: false,
    protected: false,
    contains: { cloudOnly: false, stale: false, restricted: false, managed: false, protected: false },
    knownLocation: null,
  };
}

function result(nodes: HierarchyNode[]): ScanResult {
  return {
    revision: 1,
    status: "completed",
    scanId: "7",
    rootId: 0,
    nodes,
    wholeScanStale: false,
    elevationAvailable: false,
    elevatedRescanOffer: null,
    includesAdministratorMeasurements: false,
  };
}

describe("resolveNodeForPath", () => {
  // C:\Work (0) holds Projects (1) in the hierarchy; Projects holds Alpha (2) only in pages.
  const scan = result([
    { item: item(0, null, "C:\\Work"), children: [{ kind: "item", nodeId: 1 }] },
    { item: item(1, 0, "C:\\Work\\Projects"), children: [] },
  ]);
  const pages: Record<number, StorageItem[]> = { 1: [item(2, 1, "C:\\Work\\Projects\\Alpha")], 2: [] };

  const answerChildrenOf =
    (listed: Record<number, StorageItem[]>) =>
    (args: Record<string, unknown>): FolderChildrenPage => {
      const request = args.request as FolderChildrenRequest;
      const items = (listed[request.nodeId] ?? []).filter((child) =>
        child.name.toLowerCase().includes(request.search ?? ""),
      );
      return {
        scanId: request.scanId,
        parentId: request.nodeId,
        page: request.page,
        pageSize: request.pageSize,
        totalItems: items.length,
        items: items.map((child) => ({ kind: "item", item: child })),
      };
    };
  const answerChildren = answerChildrenOf(pages);

  it.each([
    ["a node of the hierarchy", "C:\\Work\\Projects", 1],
    ["another letter case and a trailing backslash", "c:/work/PROJECTS\\", 1],
    ["a folder found through its parent's pages", "C:\\Work\\Projects\\alpha", 2],
    ["a folder that no longer exists answers its nearest ancestor", "C:\\Work\\Projects\\Alpha\\Gone", 2],
    ["a path outside the root answers the root", "D:\\Elsewhere", 0],
    ["a sibling whose name extends the root's answers the root", "C:\\Workshop", 0],
  ])("%s", async (_, path, expected) => {
    bridge = installFakeBridge({ get_folder_children: answerChildren });
    expect(await resolveNodeForPath(createQueryClient(), scan, path)).toBe(expected);
  });

  // The focus is a folder: a path that names something else now (a Measure left the folder
  // Restricted, a rescan found a file there) is a folder that is gone.
  const changed = result([
    { item: item(0, null, "C:\\Work"), children: [{ kind: "item", nodeId: 1 }] },
    { item: item(1, 0, "C:\\Work\\Projects"), children: [{ kind: "item", nodeId: 6 }, { kind: "item", nodeId: 7 }] },
    { item: item(6, 1, "C:\\Work\\Projects\\Locked", "restricted"), children: [] },
    { item: item(7, 1, "C:\\Work\\Projects\\Notes", "file"), children: [] },
  ]);
  it.each([
    ["C:\\Work\\Projects\\Locked", "ancestor", 1],
    ["C:\\Work\\Projects\\Locked", "root", 0],
    ["C:\\Work\\Projects\\Notes", "ancestor", 1],
    ["C:\\Work\\Projects\\Notes", "root", 0],
  ] as const)("a path that names no folder any more: %s, missing gives the %s", async (path, missing, expected) => {
    bridge = installFakeBridge({ get_folder_children: answerChildren });
    expect(await resolveNodeForPath(createQueryClient(), changed, path, missing)).toBe(expected);
  });

  // Beside Projects (1) lies projects (3), which holds Alpha (4) and alpha (5) in its pages.
  const siblings = result([
    { item: item(0, null, "C:\\Work"), children: [{ kind: "item", nodeId: 1 }, { kind: "item", nodeId: 3 }] },
    { item: item(1, 0, "C:\\Work\\Projects"), children: [] },
    { item: item(3, 0, "C:\\Work\\projects"), children: [] },
  ]);
  const siblingPages = { 3: [item(4, 3, "C:\\Work\\projects\\Alpha"), item(5, 3, "C:\\Work\\projects\\alpha")] };
  it.each([
    ["C:\\Work\\Projects", 1],
    ["C:\\Work\\projects\\", 3],
    ["C:\\Work\\projects\\alpha", 5],
    ["C:\\Work\\projects\\ALPHA", 4],
  ])("a name that differs only in letter case from a sibling's: %s", async (path, expected) => {
    bridge = installFakeBridge({ get_folder_children: answerChildrenOf(siblingPages) });
    expect(await resolveNodeForPath(createQueryClient(), siblings, path)).toBe(expected);
  });
});

describe("scanResultQuery", () => {
  it.each([
    [null, ["scan", "7", "result"]],
    [4, ["scan", "7", "result", 4]],
  ])("focus %s uses its own key and sends the focus", async (focusId, key) => {
    bridge = installFakeBridge({ get_scan_result: () => result([]) });
    const client = createQueryClient();
    await client.fetchQuery(scanResultQuery("7", focusId));
    expect(queryKeys.scan.result("7", focusId)).toEqual(key);
    expect(client.getQueryData(key)).toBeDefined();
    expect(bridge.calls[0]?.args).toEqual({ scanId: "7", focusId });
  });

  // A large tree can keep its scan busy for seconds (a rescanned folder grafted in, a change
  // waiting behind a long read): asked again quietly, with longer and longer pauses.
  it.each([
    ["busy for about three seconds answers", 6, "answer"],
    ["always busy keeps the failure after about seven seconds", Number.POSITIVE_INFINITY, "failure"],
  ])("%s", async (_, busyAnswers, outcome) => {
    vi.useFakeTimers();
    const askedAt: number[] = [];
    bridge = installFakeBridge({
      get_scan_result: () => {
        askedAt.push(Date.now());
        if (askedAt.length <= busyAnswers) throw { message: "Scan results are not ready: Busy" };
        return result([]);
      },
    });
    const answer = createQueryClient()
      .fetchQuery(scanResultQuery("7", null))
      .then(() => "answer", (error: unknown) => (isResultsNotReady(error) ? "failure" : error));
    await vi.runAllTimersAsync();
    expect(await answer).toBe(outcome);
    const span = (askedAt.at(-1) ?? 0) - (askedAt[0] ?? 0);
    if (outcome === "failure") {
      expect(askedAt).toHaveLength(notReadyRetries + 1);
      expect(span).toBeGreaterThan(6_000);
      expect(span).toBeLessThan(8_000);
    } else {
      expect(askedAt).toHaveLength(busyAnswers + 1);
      expect(span).toBeGreaterThan(3_000);
    }
  });

  it("does not retry another failure", async () => {
    bridge = installFakeBridge({
      get_scan_result: () => {
        throw { message: "That Scan does not exist" };
      },
    });
    await createQueryClient().fetchQuery(scanResultQuery("7", null)).catch(() => undefined);
    expect(bridge.calls).toHaveLength(1);
  });

  it("keeps an answer of a higher revision over a late older one", async () => {
    const revisions = [3, 2];
    bridge = installFakeBridge({ get_scan_result: () => ({ ...result([]), revision: revisions.shift() }) });
    const client = createQueryClient();
    const query = scanResultQuery("7", null);
    await client.fetchQuery(query);
    await client.fetchQuery({ ...query, staleTime: 0 });
    expect(client.getQueryData(query.queryKey)?.revision).toBe(3);
  });
});

describe("createQueryClient", () => {
  afterEach(() => onlineManager.setOnline(true));

  // The program answers on the machine itself: a lost network must not hold its commands back.
  it("runs queries and mutations while the machine is offline", async () => {
    bridge = installFakeBridge({ get_scan_result: () => result([]) });
    onlineManager.setOnline(false);
    const client = createQueryClient();
    await expect(client.fetchQuery(scanResultQuery("7", null))).resolves.toBeDefined();
    const mutation = client.getMutationCache().build(client, { mutationFn: async () => "done" });
    await expect(mutation.execute(undefined)).resolves.toBe("done");
  });
});

describe("refresh behind quiet input", () => {
  async function refreshWhile(input: (target: Window) => void): Promise<{ deliveredAfterMs: number }> {
    vi.useFakeTimers();
    const uninstall = installInputQuietTracker(window);
    let revision = 0;
    bridge = installFakeBridge({ get_scan_result: () => ({ ...result([]), revision: ++revision }) });
    const client = createQueryClient();
    const observer = new QueryObserver(client, scanResultQuery("7", null));
    const stop = observer.subscribe(() => undefined);
    await vi.waitFor(() => expect(observer.getCurrentResult().data?.revision).toBe(1));

    input(window);
    const started = performance.now();
    const refreshed = observer.refetch();
    let deliveredAt: number | undefined;
    void refreshed.then(() => (deliveredAt = performance.now()));
    await vi.advanceTimersByTimeAsync(400);
    if (deliveredAt === undefined) window.dispatchEvent(new Event("pointerup"));
    await vi.advanceTimersByTimeAsync(1000);
    stop();
    uninstall();
    expect(observer.getCurrentResult().data?.revision).toBe(2);
    return { deliveredAfterMs: (deliveredAt ?? Number.NaN) - started };
  }

  it("holds a refresh while a pointer is pressed, until 250 ms after its release", async () => {
    const { deliveredAfterMs } = await refreshWhile((target) => target.dispatchEvent(new Event("pointerdown")));
    expect(deliveredAfterMs).toBeGreaterThanOrEqual(650);
  });

  it.each(["keydown", "scroll"])("a %s delays a refresh by 250 ms", async (kind) => {
    const { deliveredAfterMs } = await refreshWhile((target) => target.dispatchEvent(new Event(kind)));
    expect(deliveredAfterMs).toBeGreaterThanOrEqual(250);
    expect(deliveredAfterMs).toBeLessThan(400);
  });
});

describe("discardScanTree", () => {
  // Scan 7's tree was renumbered: every answer naming its node ids must go; scan 8 is untouched.
  const query = { sort: "size", direction: "descending", filter: "all", minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null, page: 0, pageSize: 1000, expandSmallerItems: false } as const;
  it.each([
    ["the root result", queryKeys.scan.result("7"), false],
    ["a focused result", queryKeys.scan.result("7", 4), false],
    ["a children page", queryKeys.scan.children("7", 4, query), false],
    ["an item's details", queryKeys.scan.inspection("7", 4), false],
    ["the basket, refetched in place", queryKeys.scan.basket("7"), true],
    ["another scan's children page", queryKeys.scan.children("8", 4, query), true],
    ["another scan's result", queryKeys.scan.result("8"), true],
  ])("%s kept: %s", async (_, key, kept) => {
    bridge = installFakeBridge({ get_cleanup_basket: () => ({ scanId: "7", items: [] }) });
    const client = createQueryClient();
    client.setQueryData(key, { revision: 1 });
    await discardScanTree(client, "7");
    expect(client.getQueryData(key) !== undefined).toBe(kept);
  });

  it("moves only that scan's tree epoch", async () => {
    const before = useTreeEpochStore.getState().epochs;
    await discardScanTree(createQueryClient(), "7");
    const after = useTreeEpochStore.getState().epochs;
    expect(after.get("7")).toBe((before.get("7") ?? 0) + 1);
    expect(after.get("8")).toBe(before.get("8"));
  });

  it("keeps a discarded answer from standing in while the next focus loads", async () => {
    const client = createQueryClient();
    const old = result([]);
    client.setQueryData(queryKeys.scan.result("7", 4), old);
    const focused = client.getQueryCache().find({ queryKey: queryKeys.scan.result("7", 4), exact: true })!;
    expect(previousOfScan("7", old, focused)).toBe(old);
    await discardScanTree(client, "7");
    expect(previousOfScan("7", old, focused)).toBeUndefined();
  });
});

describe("dropScan", () => {
  // The workspace still shows the let-go scan until it has opened the new one.
  it("drops an answer on screen only once its screen has let it go", async () => {
    const client = createQueryClient();
    client.setQueryData(queryKeys.scan.result("7"), { revision: 1 });
    client.setQueryData(queryKeys.scan.result("7", 4), { revision: 1 });
    const onScreen = new QueryObserver(client, { queryKey: queryKeys.scan.result("7"), queryFn: () => ({ revision: 2 }), staleTime: Infinity });
    const unsubscribe = onScreen.subscribe(() => {});
    dropScan(client, "7");
    expect(client.getQueryData(queryKeys.scan.result("7", 4))).toBeUndefined();
    expect(client.getQueryData(queryKeys.scan.result("7"))).toEqual({ revision: 1 });
    unsubscribe();
    await Promise.resolve();
    expect(client.getQueryData(queryKeys.scan.result("7"))).toBeUndefined();
  });
});
