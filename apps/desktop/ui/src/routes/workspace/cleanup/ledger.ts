// The paced progress ledger: progress events go into a queue and are applied in batches every
// 70 ms, so a large basket animates in steps instead of rendering once per event.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CleanupProgress } from "../../../bindings";
import { normalizeBasketKey } from "./review-model";

export const ledgerStepMs = 70;

/** How many queued events one step applies. */
export const ledgerBatch = (queued: number) => Math.max(1, Math.ceil(queued / 12));

/** Stores the event under its key; a late "deleting" never hides a "deleted" already there. */
export function applyProgress(map: Map<string, CleanupProgress>, event: CleanupProgress): void {
  const key = normalizeBasketKey(event.path);
  if (event.kind === "deleting" && map.get(key)?.kind === "deleted") return;
  map.set(key, event);
}

export const prefersReducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export interface DeletionLedger {
  progress: ReadonlyMap<string, CleanupProgress>;
  settled: boolean;
  push(event: CleanupProgress): void;
  reset(): void;
}

export function useDeletionLedger(): DeletionLedger {
  const [progress, setProgress] = useState<ReadonlyMap<string, CleanupProgress>>(() => new Map());
  const [settled, setSettled] = useState(true);
  const map = useRef(new Map<string, CleanupProgress>());
  const queue = useRef<CleanupProgress[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const publish = () => setProgress(new Map(map.current));

  const step = useCallback(() => {
    timer.current = null;
    const batch = queue.current.splice(0, ledgerBatch(queue.current.length));
    for (const event of batch) applyProgress(map.current, event);
    publish();
    if (queue.current.length > 0) timer.current = setTimeout(step, ledgerStepMs);
    else setSettled(true);
  }, []);

  const push = useCallback(
    (event: CleanupProgress) => {
      if (prefersReducedMotion()) {
        applyProgress(map.current, event);
        publish();
        return;
      }
      queue.current.push(event);
      setSettled(false);
      if (timer.current === null) timer.current = setTimeout(step, ledgerStepMs);
    },
    [step],
  );

  const reset = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    queue.current = [];
    map.current = new Map();
    publish();
    setSettled(true);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  return { progress, settled, push, reset };
}
