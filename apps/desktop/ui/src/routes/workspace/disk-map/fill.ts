// Lazy filling of the Disk Map: which folders' children the visible rings still need, and
// fetching them — eight at once when idle, one at a time and paced while the scan runs, so a
// running scan is never flooded — with late, stale and failed answers kept out of the tree.
import type { QueryClient } from "@tanstack/react-query";
import type { FolderChildrenPage, FolderChildrenRequest } from "../../../bindings";
import { folderChildrenQuery, isResultsNotReady } from "../../../lib/query";
import { isArcVisible, mapGeometry, type DiskMapLayout, type MapGeometry } from "./layout";

/** Candidates are chosen as for a 640-pixel map, whatever the canvas size. */
export const fetchGeometry: MapGeometry = mapGeometry(640);

const tau = 2 * Math.PI;

export function selectMapFetchCandidates(
  layout: DiskMapLayout,
  focus: number,
  geometry: MapGeometry,
  failed: ReadonlySet<number>,
  stale: ReadonlySet<number>,
): number[] {
  const chosen: number[] = [];
  const { entries } = layout;
  if (focus < 0 || focus >= entries.length) return chosen;
  // Read from the layout's columns: the rings can hold tens of thousands of entries.
  const wanted = (index: number) => {
    if (entries.isGroup(index) || !entries.isContainer(index)) return false;
    const nodeId = entries.keyId(index);
    return !failed.has(nodeId) && (!entries.isLoaded(index) || stale.has(nodeId));
  };
  if (wanted(focus)) chosen.push(entries.keyId(focus));
  const { x0, x1 } = layout;
  const from = x0[focus];
  const to = x1[focus];
  const span = to - from;
  if (span <= 0) return chosen;
  const base = layout.depth[focus];
  // Containers in the outermost ring are never chosen: their children would lie outside.
  for (let d = 1; d < geometry.rings; d += 1) {
    const ring = layout.rings[base + d];
    if (ring === undefined || ring.length === 0) break;
    for (const index of ring) {
      if (!wanted(index) || x1[index] <= from || x0[index] >= to) continue;
      const start = clamp01((x0[index] - from) / span) * tau;
      const end = clamp01((x1[index] - from) / span) * tau;
      if (isArcVisible(geometry, start, end, d, d + 1)) chosen.push(entries.keyId(index));
    }
  }
  return chosen;
}

const clamp01 = (value: number) => (value < 0 ? 0 : value > 1 ? 1 : value);

/** Runs requests strictly one after another, each start at least `gapMs` after the last. */
export class PacedScheduler {
  private chain: Promise<unknown> = Promise.resolve();
  private nextStart = Number.NEGATIVE_INFINITY;
  private readonly now: () => number;
  private readonly gapMs: number;

  constructor(now: () => number = () => performance.now(), gapMs = 100) {
    this.now = now;
    this.gapMs = gapMs;
  }

  schedule<T>(request: () => Promise<T>, cancelled: () => boolean): Promise<T | undefined> {
    const run = this.chain.then(async () => {
      if (cancelled()) return undefined;
      const wait = this.nextStart - this.now();
      if (wait > 0) {
        await new Promise((resolve) => setTimeout(resolve, wait));
        if (cancelled()) return undefined;
      }
      this.nextStart = this.now() + this.gapMs;
      return request();
    });
    this.chain = run.catch(() => undefined);
    return run;
  }
}

export type ChildrenFilterQuery = Pick<
  FolderChildrenRequest,
  "filter" | "minimumSizeOnDiskBytes" | "modifiedBeforeEpochSeconds" | "search"
>;

/** What lives as long as the workspace shows one scan, plus the failures of the current key. */
export class MapFillSession {
  readonly scheduler: PacedScheduler;
  readonly lastRequested = new Map<number, number>();
  private failureKey: string | null = null;
  private failures = new Set<number>();

  constructor(readonly now: () => number = () => performance.now()) {
    this.scheduler = new PacedScheduler(now);
  }

  /** The ids that failed under this key; a new key starts with none. */
  failedUnder(key: string): Set<number> {
    if (key !== this.failureKey) {
      this.failureKey = key;
      this.failures = new Set();
    }
    return this.failures;
  }
}

export interface MapFillContext {
  client: QueryClient;
  scanId: string;
  session: MapFillSession;
  /** Read at the start of a run and again when its answers have settled. */
  current(): {
    key: string;
    query: ChildrenFilterQuery;
    /** The current scan result's revision. */
    revision: number | null | undefined;
    /** The scan is queued or scanning. */
    running: boolean;
  };
  /** Merges used pages into the workspace's tree under the key. */
  merge(pages: readonly FolderChildrenPage[], key: string): void;
  /** A folder failed under the key. */
  failed(key: string): void;
}

export async function loadMapFolders(
  context: MapFillContext,
  ids: readonly number[],
  cancelled: () => boolean = () => false,
  fromMap = false,
): Promise<void> {
  const { client, scanId, session } = context;
  const start = context.current();
  const paced = fromMap && start.running;
  const failures = session.failedUnder(start.key);
  let chosen = ids.filter((id) => !failures.has(id));
  if (paced) {
    const last = (id: number) => session.lastRequested.get(id) ?? 0;
    chosen = [...chosen].sort((a, b) => last(a) - last(b));
  }
  chosen = chosen.slice(0, paced ? 1 : 8);
  if (chosen.length === 0) return;

  const fetchOne = (nodeId: number) => {
    session.lastRequested.set(nodeId, session.now());
    return client.fetchQuery({
      ...folderChildrenQuery({
        scanId,
        nodeId,
        sort: "size",
        direction: "descending",
        ...start.query,
        page: 0,
        pageSize: 1000,
        expandSmallerItems: false,
      }),
      staleTime: 0,
    });
  };
  const answers = await Promise.allSettled(
    chosen.map((id) => (paced ? session.scheduler.schedule(() => fetchOne(id), cancelled) : fetchOne(id))),
  );

  const now = context.current();
  if (cancelled() || now.key !== start.key) return;
  const floor = now.revision ?? 0;
  const used: FolderChildrenPage[] = [];
  answers.forEach((answer, i) => {
    if (answer.status === "fulfilled") {
      const page = answer.value;
      if (page !== undefined && (page.revision ?? Number.POSITIVE_INFINITY) >= floor) used.push(page);
      return;
    }
    if (isResultsNotReady(answer.reason)) return;
    session.failedUnder(start.key).add(chosen[i]);
    console.warn("[map] could not load folder", chosen[i], answer.reason);
    context.failed(start.key);
  });
  if (used.length > 0) context.merge(used, start.key);
}
