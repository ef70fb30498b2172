// A workspace history entry names its focus by node id, but the back end renumbers a scan's tree
// after a deletion, so an entry made before it may name another folder, or none. Each entry
// therefore also carries, in its history state, the tree epoch its id belongs to and the path of
// that folder; an entry of another numbering is found again by that path.

export interface FocusStamp {
  /** The page's life the epoch counts in: a reload counts epochs from 0 again. */
  life: string;
  scanId: string;
  epoch: number;
  path: string;
}

declare module "@tanstack/history" {
  interface HistoryState {
    focus?: FocusStamp;
  }
}

const pageLife = Math.random().toString(36).slice(2);

export function focusStamp(scanId: string, epoch: number, path: string): FocusStamp {
  return { life: pageLife, scanId, epoch, path };
}

/** The history state of an entry focused on `path`, a folder of that numbering of the scan. */
export function focusEntryState(scanId: string, epoch: number, path: string): { focus: FocusStamp } {
  return { focus: focusStamp(scanId, epoch, path) };
}

/** An entry's stamp for this scan, when its state holds one of that shape. */
export function readFocusStamp(state: unknown, scanId: string): FocusStamp | undefined {
  const focus = (state as { focus?: unknown } | null | undefined)?.focus as Partial<FocusStamp> | undefined;
  if (typeof focus !== "object" || focus === null) return undefined;
  const { life, epoch, path } = focus;
  if (focus.scanId !== scanId || typeof life !== "string" || typeof epoch !== "number" || typeof path !== "string") return undefined;
  return { life, scanId, epoch, path };
}

/**
 * The path by which to find an entry's focus again, or null when its node is of the scan's present
 * numbering: the root (no node) is the root in every numbering, and an entry without a stamp is
 * taken as made in the numbering it is shown in.
 */
export function staleFocusPath(node: number | undefined, stamp: FocusStamp | undefined, epoch: number): string | null {
  if (node === undefined || stamp === undefined) return null;
  return stamp.life === pageLife && stamp.epoch === epoch ? null : stamp.path;
}
