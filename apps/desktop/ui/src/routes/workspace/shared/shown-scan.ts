import { useEffect, useRef, type RefObject } from "react";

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
