// The one hovered item or Smaller Items group of the workspace, shared by the Disk Map, the
// hierarchy tree and the children list so that each lights what the others point at. Views
// mark hovered elements with `data-hover-key` and `data-hovered`.
import { create } from "zustand";

export type HoverTarget = { kind: "item"; nodeId: number } | { kind: "smallerItems"; parentId: number };

/** "map" for the Disk Map and the hierarchy tree, "list" for the children list. */
export type HoverSource = "list" | "map";

export function hoverKeyOf(target: HoverTarget | null | undefined): string | null {
  if (target == null) return null;
  return target.kind === "item" ? String(target.nodeId) : `smaller:${target.parentId}`;
}

export function sameHoverTarget(a: HoverTarget | null | undefined, b: HoverTarget | null | undefined): boolean {
  if (a === b) return true;
  if (a == null || b == null) return a == null && b == null;
  if (a.kind === "item" && b.kind === "item") return a.nodeId === b.nodeId;
  if (a.kind === "smallerItems" && b.kind === "smallerItems") return a.parentId === b.parentId;
  return false;
}

interface HoverState {
  nodeId: number | null;
  target: HoverTarget | null;
  source: HoverSource | null;
  setHovered(nodeId: number, source: HoverSource): void;
  setHoveredTarget(target: HoverTarget, source: HoverSource): void;
  /** Clears only what the given source set, so one view never erases another's hover. */
  clearHovered(source?: HoverSource): void;
}

export const useHoverStore = create<HoverState>()((set, get) => ({
  nodeId: null,
  target: null,
  source: null,
  setHovered(nodeId, source) {
    get().setHoveredTarget({ kind: "item", nodeId }, source);
  },
  setHoveredTarget(target, source) {
    const current = get();
    if (sameHoverTarget(current.target, target) && current.source === source) return;
    set({ nodeId: target.kind === "item" ? target.nodeId : null, target, source });
  },
  clearHovered(source) {
    const current = get();
    if (current.target === null) return;
    if (source !== undefined && source !== current.source) return;
    set({ nodeId: null, target: null, source: null });
  },
}));

/** Calls the listener whenever the hovered target changes; answers the unsubscribe function. */
export function subscribeHoverTarget(listener: (target: HoverTarget | null) => void): () => void {
  return useHoverStore.subscribe((state, previous) => {
    if (!sameHoverTarget(state.target, previous.target)) listener(state.target);
  });
}
