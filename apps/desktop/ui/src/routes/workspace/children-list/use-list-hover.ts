// Hover shared with the Disk Map and the tree: a hovered target from anywhere lights the
// matching rows in place, and one hovered on the map side also scrolls its row into view.
import { useEffect, type RefObject } from "react";
import { hoverKeyOf, subscribeHoverTarget, useHoverStore } from "../shared/hover-store";
import type { RowVirtualizer } from "../shared/row-virtualizer";
import type { ListRow } from "./model";

export function useListHover(
  scrollRef: RefObject<HTMLDivElement | null>,
  virtualizerRef: RefObject<RowVirtualizer | null>,
  rowsRef: RefObject<{ rows: ListRow[] }>,
) {
  useEffect(() => {
    const stop = subscribeHoverTarget((target) => {
      const key = hoverKeyOf(target);
      const container = scrollRef.current;
      if (container === null) return;
      for (const element of container.querySelectorAll<HTMLElement>("[data-hover-key]")) {
        if (element.dataset.hoverKey === key) element.setAttribute("data-hovered", "");
        else element.removeAttribute("data-hovered");
      }
      if (key !== null && useHoverStore.getState().source === "map") {
        const index = rowsRef.current.rows.findIndex((row) => row.hoverKey === key);
        if (index >= 0) virtualizerRef.current?.scrollToIndex(index, { align: "auto" });
      }
    });
    return () => {
      stop();
      useHoverStore.getState().clearHovered("list");
    };
  }, [scrollRef, virtualizerRef, rowsRef]);
}
