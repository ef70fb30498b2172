// Lazy filling of the Disk Map: which folders' children the visible rings still need, and
// fetching them — up to eight in flight when idle, one at a time and paced while the scan
// runs, so a running scan is never flooded — with the answers of one frame merged together
// and late, stale and failed answers kept out of the tree.
import type { QueryClient } from "@tanstack/react-query";
import type { FolderChildrenPage, FolderChildrenRequest } from "../../../bindings";
import { folderChildrenQuery, isResultsNotReady } from "../../../lib/query";
import { childrenPageSize, joinedPageItems, nextPage } from "../children-query";
import { isArcVisible, mapGeometry, type DiskMapLayout, type MapGeometry } from "./layout";

/** Candidates are chosen as for a 640-pixel map, whatever the canvas size. */
export const fetchGeometry: MapGeometry = mapGeometry(640);

const tau = 2 * Math.PI;

export function selectMapFetchCandidates(
  layout: DiskMapLayout,
  focus: number,
  geometry: MapGeometry,
  failed: ReadonlySet<number>,
  stale: { has(nodeId: number): boolean },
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

/** The most children requests the map keeps in flight while no scan runs. */
export const idleRequestLimit = 8;

/** How long a folder that answered "not ready" waits before the selection runs again. */
export const notReadyPauseMs = 250;

/** Runs a callback at the next animation frame, or after 50 ms when frames are held back. */
export function nextFrame(callback: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    callback();
  };
  // A hidden page gets no frames; the timer keeps its merges, and so its fill, going.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(once);
  setTimeout(once, 50);
}

interface SettledPage {
  page: FolderChildrenPage;
  key: string;
  cancelled: () => boolean;
}

/** One children request on its way, with the key and the run it was asked for. */
interface Request {
  nodeId: number;
  key: string;
  cancelled: () => boolean;
}

/** What lives as long as the workspace shows one scan, plus the failures of the current key. */
export class MapFillSession {
  readonly scheduler: PacedScheduler;
  readonly lastRequested = new Map<number, number>();
  /** The requests asked for and not answered yet. */
  private readonly inFlight = new Set<Request>();
  private failureKey: string | null = null;
  private failures = new Set<number>();
  private pacedPending = false;
  private settled: SettledPage[] = [];
  private flushed: Promise<void> | null = null;
  /** Folders whose pages were merged since the workspace last showed its tree, by key. */
  private readonly landing = new Map<number, string>();

  constructor(
    readonly now: () => number = () => performance.now(),
    private readonly frame: (callback: () => void) => void = nextFrame,
  ) {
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

  /**
   * The requests on their way for runs still going; those of a cancelled run are answered into
   * nothing and count no more.
   */
  get running(): number {
    let count = 0;
    for (const request of this.inFlight) if (!request.cancelled()) count += 1;
    return count;
  }

  /**
   * Whether a run still going has asked for the folder under the key: its request is on its
   * way, its answer waits for its frame, or it was merged into a tree the workspace has not shown
   * yet.
   */
  onItsWay(nodeId: number, key: string): boolean {
    for (const request of this.inFlight) {
      if (request.nodeId === nodeId && request.key === key && !request.cancelled()) return true;
    }
    for (const held of this.settled) {
      if (held.page.parentId === nodeId && held.key === key && !held.cancelled()) return true;
    }
    return this.landing.get(nodeId) === key;
  }

  /**
   * Forgets the merged folders that a tree the workspace shows holds under its key. Its effects
   * may run after a later merge, so a folder counts as landed only once the tree shows it.
   */
  landed(shown: (nodeId: number, key: string) => boolean): void {
    for (const [nodeId, key] of this.landing) if (shown(nodeId, key)) this.landing.delete(nodeId);
  }

  /** Notes a request until `answer` settles. */
  track<T>(request: Request, answer: Promise<T>): Promise<T> {
    this.inFlight.add(request);
    const done = () => void this.inFlight.delete(request);
    answer.then(done, done);
    return answer;
  }

  /** Whether a paced request is queued or running: the scan gets one at a time. */
  get pacing(): boolean {
    return this.pacedPending;
  }

  set pacing(value: boolean) {
    this.pacedPending = value;
  }

  /**
   * Holds a page until the next frame, so every answer that arrives within one frame is merged
   * in one change of the tree; resolves once it has been merged or dropped.
   */
  hold(settled: SettledPage, context: MapFillContext): Promise<void> {
    this.settled.push(settled);
    this.flushed ??= new Promise((resolve) =>
      this.frame(() => {
        const pages = this.settled;
        this.settled = [];
        this.flushed = null;
        for (const page of mergeSettled(context, pages)) this.landing.set(page.parentId, context.current().key);
        resolve();
      }),
    );
    return this.flushed;
  }
}

/**
 * Merges the held pages that still count: not cancelled, under the current key, not older than
 * the result. Answers the pages merged.
 */
function mergeSettled(context: MapFillContext, settled: readonly SettledPage[]): FolderChildrenPage[] {
  const now = context.current();
  const floor = now.revision ?? 0;
  const used = settled
    .filter(({ page, key, cancelled }) => !cancelled() && key === now.key && (page.revision ?? Number.POSITIVE_INFINITY) >= floor)
    .map(({ page }) => page);
  if (used.length > 0) context.merge(used, now.key);
  else context.refill?.(0);
  return used;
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
  /**
   * Runs the map's selection again after a pause: an answer freed a slot without changing the
   * tree, so nothing else would choose the folders still missing.
   */
  refill?(afterMs: number): void;
}

/**
 * Asks for the children of folders and merges each answer as it comes (with the others of its
 * frame). The map's own fills keep at most eight requests in flight while idle, and one paced
 * request while the scan runs; a folder already asked for under the key is not asked again.
 * Resolves when the requests it started are answered and merged or dropped.
 */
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
  let chosen = ids.filter((id) => !failures.has(id) && !session.onItsWay(id, start.key));
  if (paced) {
    const last = (id: number) => session.lastRequested.get(id) ?? 0;
    chosen = [...chosen].sort((a, b) => last(a) - last(b));
  }
  const room = paced ? (session.pacing ? 0 : 1) : fromMap ? idleRequestLimit - session.running : idleRequestLimit;
  chosen = chosen.slice(0, Math.max(0, room));
  if (chosen.length === 0) return;

  const fetchPage = (nodeId: number, page: number) =>
    client.fetchQuery({
      ...folderChildrenQuery({
        scanId,
        nodeId,
        sort: "size",
        direction: "descending",
        ...start.query,
        page,
        pageSize: childrenPageSize,
        expandSmallerItems: false,
      }),
      staleTime: 0,
      // The map asks for a folder that was not ready again after a pause of its own: a quick
      // second try, so that one busy folder holds no slot for seconds.
      retry: (failures: number, error: unknown) => failures < 2 && isResultsNotReady(error),
      retryDelay: 50,
    });
  // Restricted children are never folded, so a folder's rows can outgrow the page the back end
  // clamps to: its later pages are joined in, or the map and the tree would miss those rows.
  const fetchOne = async (nodeId: number): Promise<FolderChildrenPage> => {
    session.lastRequested.set(nodeId, session.now());
    const pages = [await fetchPage(nodeId, 0)];
    for (let next = nextPage(pages, childrenPageSize); next !== null && !cancelled(); next = nextPage(pages, childrenPageSize)) {
      pages.push(await fetchPage(nodeId, next));
    }
    if (pages.length === 1) return pages[0];
    // The joined page is as old as its oldest part.
    const revisions = pages.map((held) => held.revision ?? Number.POSITIVE_INFINITY);
    const oldest = Math.min(...revisions);
    return {
      ...pages[0],
      revision: Number.isFinite(oldest) ? oldest : pages[0].revision,
      items: joinedPageItems(pages, childrenPageSize),
    };
  };
  // Still current: the run goes on and its key has not changed.
  const counts = () => !cancelled() && context.current().key === start.key;
  const settle = async (nodeId: number, answer: Promise<FolderChildrenPage | undefined>): Promise<void> => {
    try {
      const page = await answer;
      if (page === undefined || !counts()) {
        context.refill?.(0);
        return;
      }
      const merged = session.hold({ page, key: start.key, cancelled }, context);
      // The slot is free now: the next folder need not wait for this page's merge and layout.
      context.refill?.(0);
      await merged;
    } catch (error) {
      if (!counts()) {
        context.refill?.(0);
        return;
      }
      if (isResultsNotReady(error)) {
        // Ignored, so the folder can be chosen again, after a pause rather than at once.
        context.refill?.(notReadyPauseMs);
        return;
      }
      session.failedUnder(start.key).add(nodeId);
      console.warn("[map] could not load folder", nodeId, error);
      context.failed(start.key);
      context.refill?.(0);
    }
  };

  const settling = chosen.map((nodeId) => {
    const request = { nodeId, key: start.key, cancelled };
    if (!paced) return settle(nodeId, session.track(request, fetchOne(nodeId)));
    session.pacing = true;
    const answer = session.track(request, session.scheduler.schedule(() => fetchOne(nodeId), cancelled));
    void answer.then(
      () => (session.pacing = false),
      () => (session.pacing = false),
    );
    return settle(nodeId, answer);
  });
  await Promise.all(settling);
}
