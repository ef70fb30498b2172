// The page's one server-state cache: its defaults, the key factory, the shared scan queries
// with their refresh behind quiet input, and the invalidation helpers.
import { QueryClient, queryOptions, useQuery, type Query, type QueryClient as Client } from "@tanstack/react-query";
import { create } from "zustand";
import type {
  CleanupBasket,
  FolderChildrenPage,
  FolderChildrenRequest,
  ScanResult,
} from "../bindings";
import { api } from "./api";
import { isInputActive, waitForQuietInput } from "./quiet-input";
import { isRunningStatus, useScanProgress, useScanProgressStore } from "./scan-progress-store";
import { isContainer } from "./ui-tree";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      // Every command is answered by the program on this machine, so the network's state
      // has no say: "online" would hold every query and mutation while the machine is offline.
      queries: { retry: false, refetchOnWindowFocus: false, staleTime: 300_000, networkMode: "always" },
      mutations: { networkMode: "always" },
    },
  });
}

/** The page's cache, created before the first render and shared by every screen. */
export const queryClient = createQueryClient();

/** A children page's query: the request without the scan and the node it names. */
export type ChildrenQueryKeyPart = Omit<FolderChildrenRequest, "scanId" | "nodeId">;

export const queryKeys = {
  app: {
    all: ["app"] as const,
    info: ["app", "info"] as const,
  },
  update: {
    all: ["update"] as const,
    state: ["update", "state"] as const,
    installBlocker: ["update", "installBlocker"] as const,
  },
  overview: {
    all: ["overview"] as const,
    drives: ["overview", "drives"] as const,
    pinnedFolders: ["overview", "pinnedFolders"] as const,
    scans: ["overview", "scans"] as const,
  },
  scan: {
    all: (scanId: string) => ["scan", scanId] as const,
    result: (scanId: string, focusId: number | null = null) =>
      focusId === null ? (["scan", scanId, "result"] as const) : (["scan", scanId, "result", focusId] as const),
    basket: (scanId: string) => ["scan", scanId, "basket"] as const,
    inspection: (scanId: string, nodeId: number) => ["scan", scanId, "inspection", nodeId] as const,
    children: (scanId: string, nodeId: number, query: ChildrenQueryKeyPart) =>
      ["scan", scanId, "children", nodeId, query] as const,
  },
};

/** Marks everything cached for a scan stale; resolves when active entries have refetched. */
export function invalidateScan(client: Client, scanId: string): Promise<void> {
  return client.invalidateQueries({ queryKey: queryKeys.scan.all(scanId) });
}

interface TreeEpochState {
  epochs: ReadonlyMap<string, number>;
  bump(scanId: string): void;
}

/** How often each scan's tree was renumbered while the page ran. */
export const useTreeEpochStore = create<TreeEpochState>((set) => ({
  epochs: new Map(),
  bump: (scanId) =>
    set((state) => {
      const epochs = new Map(state.epochs);
      epochs.set(scanId, (epochs.get(scanId) ?? 0) + 1);
      return { epochs };
    }),
}));

export function useTreeEpoch(scanId: string): number {
  return useTreeEpochStore((state) => state.epochs.get(scanId) ?? 0);
}

// Removed queries stay referenced by their observers, which would offer them as placeholders.
const discarded = new WeakSet<Query>();

/**
 * Drops every answer keyed by the scan's node ids, after the back end renumbered its tree: a
 * kept id would name a node that is gone or another one. The basket refetches in place.
 */
export function discardScanTree(client: Client, scanId: string): Promise<void> {
  const byNode = (query: Query) =>
    query.queryKey[0] === "scan" && query.queryKey[1] === scanId && query.queryKey[2] !== "basket";
  for (const query of client.getQueryCache().findAll({ predicate: byNode })) discarded.add(query);
  client.removeQueries({ predicate: byNode });
  useTreeEpochStore.getState().bump(scanId);
  return client.invalidateQueries({ queryKey: queryKeys.scan.basket(scanId) });
}

const letGo = new WeakMap<Client, Set<string>>();

/**
 * Drops every answer of a scan the back end has let go, so that its screen asks again. An
 * answer still on screen (the workspace moves to the new scan a moment later) goes once its
 * screen has let it go, so that nothing on screen falls back to loading meanwhile.
 */
export function dropScan(client: Client, scanId: string): void {
  let ids = letGo.get(client);
  if (ids === undefined) {
    const watched = new Set<string>();
    ids = watched;
    letGo.set(client, watched);
    client.getQueryCache().subscribe((event) => {
      if (event.type !== "observerRemoved" || !watched.has(String(event.query.queryKey[1]))) return;
      const query = event.query;
      queueMicrotask(() => {
        if (query.queryKey[0] === "scan" && query.getObserversCount() === 0) {
          discarded.add(query);
          client.getQueryCache().remove(query);
        }
      });
    });
  }
  ids.add(scanId);
  const unused = (query: Query) =>
    query.queryKey[0] === "scan" && query.queryKey[1] === scanId && query.getObserversCount() === 0;
  for (const query of client.getQueryCache().findAll({ predicate: unused })) discarded.add(query);
  client.removeQueries({ predicate: unused });
}

/** The previous answer of the same scan while a new focus loads, unless it was discarded. */
export function previousOfScan<T>(scanId: string, previous: T | undefined, previousQuery: Query | undefined): T | undefined {
  return previousQuery?.queryKey[1] === scanId && !discarded.has(previousQuery) ? previous : undefined;
}

/** The back end keeps one basket for all scans: the others' answers are stale, not refetched. */
export function markOtherBasketsStale(client: Client, scanId: string): Promise<void> {
  return client.invalidateQueries({
    predicate: (query) => query.queryKey[0] === "scan" && query.queryKey[2] === "basket" && query.queryKey[1] !== scanId,
    refetchType: "none",
  });
}

/** Writes a basket answer and marks the other scans' baskets stale without refetching. */
export function storeBasket(client: Client, basket: CleanupBasket): void {
  client.setQueryData(queryKeys.scan.basket(basket.scanId), basket);
  void markOtherBasketsStale(client, basket.scanId);
}

const notReadyPattern = /Scan results are not ready: (Busy|NotReady)/;

/** Whether a failure is the transient "not ready" answer of a running scan. */
export function isResultsNotReady(error: unknown): boolean {
  return error instanceof Error && notReadyPattern.test(error.message);
}

/** Keeps the old answer only when it has a higher revision; a missing revision counts as -1. */
export function preferNewerRevision<T extends { revision?: number | null }>(
  old: T | undefined,
  next: T,
): T {
  if (old !== undefined && (old.revision ?? -1) > (next.revision ?? -1)) return old;
  return next;
}

/** How often a transient "not ready" answer is asked again before it counts as the answer. */
export const notReadyRetries = 8;

/**
 * A Busy or NotReady answer passes: a change or a long read holds the scan for a moment, or its
 * tree is being handed over. It is asked again quietly, each wait twice the last, about seven
 * seconds in all, so a read of a large tree that keeps a change waiting fails nothing.
 */
export function retryNotReady(failureCount: number, error: unknown): boolean {
  return failureCount < notReadyRetries && isResultsNotReady(error);
}

/** The wait before retry `attempt` (counted from 0): 50 ms, doubling, at most 2 s. */
export function notReadyRetryDelay(attempt: number): number {
  return Math.min(50 * 2 ** attempt, 2000);
}

/**
 * A first load is delivered at once; a refresh is held until input is quiet. The query's
 * cancellation during the wait delivers nothing.
 */
async function withRefreshWait<T>(
  client: Client,
  key: readonly unknown[],
  signal: AbortSignal,
  fetch: () => Promise<T>,
  options: { pauseWhileActive?: boolean } = {},
): Promise<T> {
  const refresh = client.getQueryData(key) !== undefined;
  // Children pages pause while input is active: the refetch asks nothing until it is quiet.
  if (refresh && options.pauseWhileActive) await waitForQuietInput(signal);
  const answer = await fetch();
  if (refresh) await waitForQuietInput(signal);
  else if (signal.aborted) throw signal.reason;
  return answer;
}

export function scanResultQuery(scanId: string, focusId: number | null) {
  const queryKey = queryKeys.scan.result(scanId, focusId);
  return queryOptions({
    queryKey,
    queryFn: ({ client, signal }) => withRefreshWait(client, queryKey, signal, () => api.scans.result(scanId, focusId)),
    structuralSharing: (old: unknown, next: unknown) =>
      preferNewerRevision(old as ScanResult | undefined, next as ScanResult),
    retry: retryNotReady,
    retryDelay: notReadyRetryDelay,
  });
}

/** The scan's result, polled every 500 ms while the scan is queued or scanning. */
export function useScanResult(scanId: string, enabled = true, focusId: number | null = null) {
  const running = isRunningStatus(useScanProgress(scanId)?.status);
  return useQuery({
    ...scanResultQuery(scanId, focusId),
    enabled,
    placeholderData: (previous, previousQuery) => previousOfScan(scanId, previous, previousQuery as Query | undefined),
    refetchInterval: running ? 500 : false,
  });
}

export function folderChildrenQuery(request: FolderChildrenRequest) {
  const { scanId, nodeId, ...query } = request;
  const queryKey = queryKeys.scan.children(scanId, nodeId, query);
  return queryOptions({
    queryKey,
    queryFn: ({ client, signal }) =>
      withRefreshWait(client, queryKey, signal, () => api.scans.children(request), { pauseWhileActive: true }),
    structuralSharing: (old: unknown, next: unknown) =>
      preferNewerRevision(old as FolderChildrenPage | undefined, next as FolderChildrenPage),
    retry: retryNotReady,
    retryDelay: notReadyRetryDelay,
    refetchInterval: () =>
      isRunningStatus(useScanProgressStore.getState().scans.get(scanId)?.status) && !isInputActive() ? 500 : false,
  });
}

/** A path's comparison key: backslashes, no trailing backslash, lower case. */
export function normalizeUiPath(path: string): string {
  return spelledUiPath(path).toLowerCase();
}

/** The same key with the letter case kept: names that differ only in case may lie side by side. */
function spelledUiPath(path: string): string {
  return path.replaceAll("/", "\\").replace(/\\+$/, "");
}

/** Whether a path is the ancestor itself or lies below it. */
export function isWithinUiPath(path: string, ancestor: string): boolean {
  const p = normalizeUiPath(path);
  const a = normalizeUiPath(ancestor);
  return p === a || p.startsWith(`${a}\\`);
}

/**
 * The node id of a folder's path in a scan, walking down from the root through children pages
 * when the hierarchy does not hold it; a folder that is gone, or is no folder any more (left
 * Restricted, a file in its place), answers its deepest existing ancestor, or the root when
 * `missing` is "root". A node spelled exactly as the path wins over one whose name differs only
 * in letter case.
 */
export async function resolveNodeForPath(
  client: Client,
  result: ScanResult,
  path: string,
  missing: "ancestor" | "root" = "ancestor",
): Promise<number> {
  const target = normalizeUiPath(path);
  const known = new Map<string, number>();
  const spelled = new Map<string, number>();
  for (const node of result.nodes) {
    if (!isContainer(node.item)) continue;
    known.set(normalizeUiPath(node.item.path), node.item.id);
    spelled.set(spelledUiPath(node.item.path), node.item.id);
  }
  const lookup = (at: string) => spelled.get(spelledUiPath(at)) ?? known.get(normalizeUiPath(at));
  const direct = lookup(path);
  if (direct !== undefined) return direct;

  const root = result.nodes.find((node) => node.item.id === result.rootId)?.item;
  if (root === undefined || !isWithinUiPath(target, root.path)) return result.rootId;

  const rootKey = spelledUiPath(root.path);
  const segments = spelledUiPath(path).slice(rootKey.length).replace(/^\\+/, "").split("\\").filter((s) => s !== "");
  let current = result.rootId;
  let currentPath = rootKey;
  for (const segment of segments) {
    currentPath = `${currentPath}\\${segment}`;
    const seen = lookup(currentPath);
    if (seen !== undefined) {
      current = seen;
      continue;
    }
    const match = await findChildByPath(client, result.scanId, current, segment, currentPath);
    if (match === undefined) return missing === "root" ? result.rootId : current;
    spelled.set(currentPath, match);
    current = match;
  }
  return current;
}

async function findChildByPath(
  client: Client,
  scanId: string,
  parentId: number,
  segment: string,
  path: string,
): Promise<number | undefined> {
  const key = normalizeUiPath(path);
  let other: number | undefined;
  for (let page = 0; ; page += 1) {
    const answer = await client.fetchQuery(
      folderChildrenQuery({
        scanId,
        nodeId: parentId,
        sort: "name",
        direction: "ascending",
        filter: "folders",
        minimumSizeOnDiskBytes: null,
        modifiedBeforeEpochSeconds: null,
        search: segment.toLowerCase(),
        page,
        pageSize: 1000,
        expandSmallerItems: true,
      }),
    );
    for (const entry of answer.items) {
      if (entry.kind !== "item" || !isContainer(entry.item) || normalizeUiPath(entry.item.path) !== key) continue;
      if (spelledUiPath(entry.item.path) === path) return entry.item.id;
      other ??= entry.item.id;
    }
    if ((page + 1) * answer.pageSize >= answer.totalItems) return other;
  }
}
