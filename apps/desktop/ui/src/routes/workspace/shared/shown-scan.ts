import type { QueryClient } from "@tanstack/react-query";
import { useEffect, useRef, type RefObject } from "react";
import { resolveNodeForPath, scanResultQuery } from "../../../lib/query";

/**
 * A count that moves on whenever the workspace shows another scan or is gone: work begun for
 * one scan compares it before it changes the screen, which the user may have left meanwhile.
 */
export function useShownScanGeneration(scanId: string): RefObject<number> {
  const generation = useRef(0);
  useEffect(() => {
    generation.current += 1;
    return () => {
      generation.current += 1;
    };
  }, [scanId]);
  return generation;
}

export interface MoveToNewScan {
  /** The scan a rescan went into. */
  scanId: string;
  /** The shown scan's generation, and its count when the rescan began. */
  shown: RefObject<number>;
  shownAtStart: number;
  /** The folder to land on, read once the new scan answers; undefined lands on its root. */
  path(): string | undefined;
  /** Resolves once no Deletion Review is open, which the move would close. */
  untilReviewClosed(): Promise<void> | void;
  open(scanId: string, nodeId: number | undefined, path: string | undefined): void;
}

/**
 * Moves the workspace to a rescan's new scan, on the folder it showed, unless the user left the
 * scan meanwhile. A failure to read the new scan is thrown for the caller to report.
 */
export async function moveToNewScan(client: QueryClient, move: MoveToNewScan): Promise<void> {
  const stillShown = () => move.shown.current === move.shownAtStart;
  await move.untilReviewClosed();
  if (!stillShown()) return;
  const next = await client.fetchQuery(scanResultQuery(move.scanId, null));
  const path = move.path();
  const nodeId = path === undefined ? next.rootId : await resolveNodeForPath(client, next, path);
  if (!stillShown()) return;
  move.open(move.scanId, nodeId === next.rootId ? undefined : nodeId, path);
}
