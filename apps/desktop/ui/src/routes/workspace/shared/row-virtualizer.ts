// The virtualiser of the workspace's fixed-pitch row lists (the children list, the hierarchy
// tree): rows keyed by their own key, and the active row always rendered.
import { defaultRangeExtractor, useVirtualizer, type Range, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useMemo } from "react";

export type RowVirtualizer = Virtualizer<HTMLDivElement, Element>;

/** The visible range widened by the overscan, plus the active row so focus always has an element. */
export function pinnedRangeExtractor(activeIndex: number) {
  return (range: Range): number[] => {
    const indexes = defaultRangeExtractor(range);
    if (activeIndex < 0 || activeIndex >= range.count || indexes.includes(activeIndex)) return indexes;
    return [...indexes, activeIndex].sort((a, b) => a - b);
  };
}

export interface RowVirtualizerOptions {
  rows: readonly { key: string }[];
  getScrollElement(): HTMLDivElement | null;
  pitch: number;
  overscan: number;
  activeIndex: number;
  scrollPaddingStart?: number;
}

export function useRowVirtualizer(options: RowVirtualizerOptions): RowVirtualizer {
  const { rows, pitch, activeIndex } = options;
  const rangeExtractor = useMemo(() => pinnedRangeExtractor(activeIndex), [activeIndex]);
  // The virtualiser lays out every row again whenever the key function changes: a new one on
  // each render would redo a hundred thousand rows on every scroll frame.
  const getItemKey = useCallback((index: number) => rows[index]?.key ?? index, [rows]);
  return useVirtualizer({
    count: rows.length,
    getScrollElement: options.getScrollElement,
    estimateSize: () => pitch,
    overscan: options.overscan,
    getItemKey,
    rangeExtractor,
    scrollPaddingStart: options.scrollPaddingStart,
  });
}
