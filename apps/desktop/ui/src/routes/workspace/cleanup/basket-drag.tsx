// Dragging things into the Cleanup Basket: the drag context, the sources of the list, the tree
// and the Disk Map, the basket's drop target and the card that follows the pointer.
import { DragDropProvider, DragOverlay, useDragOperation, useDraggable, useDroppable } from "@dnd-kit/react";
import { AutoScroller, Cursor, Feedback, PointerActivationConstraints, PointerSensor, PreventSelection } from "@dnd-kit/dom";
import type { DragEndEvent } from "@dnd-kit/dom";
import { File, Folder, Layers, Lock } from "lucide-react";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type ComponentProps,
  type PointerEvent,
  type ReactNode,
  type Ref,
  type RefObject,
} from "react";
import { createPortal, flushSync } from "react-dom";
import { joinClasses } from "../../../lib/classes";
import { formatBytes } from "../../../lib/format";
import { markActivation } from "../shared/activation-guard";
import type { BasketDragPayload } from "../shared/basket-candidate";
import { subscribeHoverTarget, useHoverStore, type HoverTarget } from "../shared/hover-store";

export { basketCandidateFor, itemDragPayload, smallerItemsDragPayload, type BasketDragPayload } from "../shared/basket-candidate";

export const basketDropId = "cleanup-basket";
export const diskMapSourceId = "disk-map-segment";

/** A press on these starts no drag: they are controls of their own. */
export const dragVetoSelector = "button, input, a, [data-expand], [role=separator]";

export type DropDecision = "ignore" | "refuse" | "add";

export function decideDrop(canceled: boolean, targetId: unknown, payload: BasketDragPayload | null | undefined): DropDecision {
  if (canceled || targetId !== basketDropId || payload == null) return "ignore";
  return payload.isProtected ? "refuse" : "add";
}

export type DropTargetState = "idle" | "armed" | "accepting" | "refused";

export function dropTargetState(payload: BasketDragPayload | null | undefined, over: boolean): DropTargetState {
  if (payload == null) return "idle";
  if (payload.isProtected) return "refused";
  return over ? "accepting" : "armed";
}

const BasketDragAvailable = createContext(false);

// Sensors and plugins are read once by the manager; one shared list keeps them from being
// replaced on every render.
const sensors = [
  PointerSensor.configure({
    activationConstraints: () => [new PointerActivationConstraints.Distance({ value: 4 })],
    preventActivation: (event) => event.target instanceof Element && event.target.closest(dragVetoSelector) !== null,
  }),
];
const plugins = [AutoScroller, Cursor, Feedback, PreventSelection];

export interface BasketDragProviderProps {
  onDrop(payload: BasketDragPayload): void;
  onRefuse(payload: BasketDragPayload): void;
  children: ReactNode;
}

export function BasketDragProvider({ onDrop, onRefuse, children }: BasketDragProviderProps) {
  const onDragEnd = (event: DragEndEvent) => {
    markActivation();
    const { source, target } = event.operation;
    const payload = source?.data as BasketDragPayload | undefined;
    const decision = decideDrop(event.canceled, target?.id, payload);
    if (decision === "add") onDrop(payload!);
    else if (decision === "refuse") onRefuse(payload!);
  };
  return (
    <DragDropProvider sensors={sensors} plugins={plugins} onDragEnd={onDragEnd}>
      <BasketDragAvailable.Provider value={true}>{children}</BasketDragAvailable.Provider>
    </DragDropProvider>
  );
}

/** The ref callback of a row that drags into the basket; inert outside the provider. */
export function useBasketDragSource(id: string, payload: BasketDragPayload | null): (element: Element | null) => void {
  const available = useContext(BasketDragAvailable);
  const enabled = available && payload !== null;
  const element = useRef<Element | null>(null);
  const { ref } = useDraggable({ id, data: payload ?? undefined, disabled: !enabled });
  const [attach] = useState(() => (next: Element | null) => {
    element.current = next;
    ref(next);
    markSource(next, enabledRef.current);
  });
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  useEffect(() => markSource(element.current, enabled), [enabled]);
  // The kit's ref is stable per source, so the one closure above stays valid.
  return attach;
}

function markSource(element: Element | null, enabled: boolean): void {
  if (element === null) return;
  if (enabled) element.setAttribute(dragSourceAttribute, "");
  else element.removeAttribute(dragSourceAttribute);
}

/**
 * The Disk Map as one source: its pointer-following square is dragged, the whole map is the
 * handle, and the payload follows the hovered segment until a drag starts.
 */
export function useDiskMapDragSource(
  element: RefObject<Element | null>,
  handle: RefObject<Element | null>,
  payloadFor: ((target: HoverTarget | null) => BasketDragPayload | null) | undefined,
): void {
  const available = useContext(BasketDragAvailable);
  const [payload, setPayload] = useState<BasketDragPayload | null>(null);
  const dragging = useRef(false);
  const latestPayloadFor = useRef(payloadFor);
  latestPayloadFor.current = payloadFor;
  const { isDragSource } = useDraggable({
    id: diskMapSourceId,
    element,
    handle,
    data: payload ?? undefined,
    disabled: !available || payload === null,
  });
  dragging.current = isDragSource;

  useEffect(() => {
    const compute = (target: HoverTarget | null) => {
      if (dragging.current) return;
      setPayload(latestPayloadFor.current?.(target) ?? null);
    };
    compute(useHoverStore.getState().target);
    return subscribeHoverTarget(compute);
  }, [payloadFor]);
}

/** The attribute a row that can be dragged into the basket carries. */
export const dragSourceAttribute = "data-basket-drag-source";

/**
 * A list of many rows as one drag source: the list is the handle, an invisible square placed
 * under the pointer at the press is what is dragged, and the press picks the row, its payload
 * and the source's id (the id prefix and the row's key). Rows mount at scrolling speed, and
 * registering each one with the drag kit cost more than drawing it.
 */
export function useBasketDragSurface(
  idPrefix: string,
  surface: RefObject<HTMLElement | null>,
  payloadOf: (row: HTMLElement) => { key: string; payload: BasketDragPayload | null } | null,
): {
  square: RefObject<HTMLDivElement | null>;
  onPointerDownCapture(event: PointerEvent<HTMLElement>): void;
} {
  const available = useContext(BasketDragAvailable);
  const square = useRef<HTMLDivElement>(null);
  const [pressed, setPressed] = useState<{ id: string; payload: BasketDragPayload } | null>(null);
  const { isDragSource } = useDraggable({
    id: pressed?.id ?? `${idPrefix}none`,
    element: square,
    handle: surface,
    data: pressed?.payload,
    disabled: !available || pressed === null,
  });
  const latest = useRef({ available, payloadOf, idPrefix, isDragSource });
  latest.current = { available, payloadOf, idPrefix, isDragSource };
  const onPointerDownCapture = useCallback(
    (event: PointerEvent<HTMLElement>) => {
      const { available, payloadOf, idPrefix, isDragSource } = latest.current;
      if (isDragSource) return;
      const row = event.target instanceof Element ? event.target.closest<HTMLElement>(`[${dragSourceAttribute}]`) : null;
      const picked = available && row !== null && surface.current?.contains(row) ? payloadOf(row) : null;
      const next = picked?.payload == null ? null : { id: `${idPrefix}${picked.key}`, payload: picked.payload };
      // Rendered now, so the source has its data before the kit's own press handler reads it.
      flushSync(() => setPressed(next));
      const box = square.current;
      const frame = box?.offsetParent;
      if (box != null && frame != null) placeUnderPointer(box, frame, event);
    },
    [surface],
  );
  return { square, onPointerDownCapture };
}

/** Puts a dragged square under the pointer, so a drag starts from where the press was. */
export function placeUnderPointer(square: HTMLElement, frame: Element, event: { clientX: number; clientY: number }): void {
  const rect = frame.getBoundingClientRect();
  square.style.transform = `translate(${event.clientX - rect.left - 12}px, ${event.clientY - rect.top - 12}px)`;
}

/** The basket's drop zone and how it shows the drag in progress. */
export function useBasketDropTarget(): { ref: (element: Element | null) => void; state: DropTargetState; payload: BasketDragPayload | null } {
  const { ref, isDropTarget } = useDroppable({ id: basketDropId });
  const { source } = useDragOperation();
  const payload = (source?.data as BasketDragPayload | undefined) ?? null;
  return { ref, state: dropTargetState(payload, isDropTarget), payload };
}

function KindIcon({ payload }: { payload: BasketDragPayload }) {
  const Icon = payload.kind === "folder" ? Folder : payload.kind === "restricted" ? Lock : payload.kind === "group" ? Layers : File;
  return (
    <Icon
      aria-hidden="true"
      className={joinClasses("size-4 shrink-0", payload.swatch === null && "text-muted-foreground")}
      style={payload.swatch !== null ? { color: payload.swatch } : undefined}
    />
  );
}

export function BasketDragPreview({ payload }: { payload: BasketDragPayload }) {
  return (
    <div
      data-testid="basket-drag-preview"
      className={joinClasses(
        "pointer-events-none flex h-9 w-72 -rotate-1 items-center gap-2 rounded-control border bg-card px-3 shadow-(--glass-shadow)",
        payload.isProtected ? "border-destructive/70" : "border-glass-border",
      )}
    >
      <KindIcon payload={payload} />
      <span className="min-w-0 flex-1 truncate text-body">{payload.label}</span>
      {payload.isProtected ? (
        <span className="flex shrink-0 items-center gap-1 text-caption text-destructive">
          <Lock aria-hidden="true" className="size-3" />
          Protected
        </span>
      ) : payload.bytes > 0 ? (
        <span className="shrink-0 text-caption text-muted-foreground tabular-nums">{formatBytes(payload.bytes)}</span>
      ) : null}
    </div>
  );
}

export function BasketDragOverlay() {
  const { source } = useDragOperation();
  const payload = (source?.data as BasketDragPayload | undefined) ?? null;
  return createPortal(
    <DragOverlay dropAnimation={null}>
      {payload !== null ? <BasketDragPreview payload={payload} /> : <span className="sr-only" />}
    </DragOverlay>,
    document.body,
  );
}

type DivProps = ComponentProps<"div">;

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref != null) (ref as { current: T | null }).current = value;
}

/**
 * A row element that is also a basket drag source. The ref it is given (a menu trigger's, say)
 * and the source's own ref are joined in one callback that stays the same for the row's life.
 */
export function BasketDragRow({ dragId, payload, ref, ...props }: DivProps & { dragId: string; payload: BasketDragPayload | null }) {
  const source = useBasketDragSource(dragId, payload);
  const outer = useRef(ref);
  outer.current = ref;
  const [joined] = useState(() => (element: HTMLDivElement | null) => {
    source(element);
    assignRef(outer.current, element);
  });
  return <div ref={joined} {...props} />;
}
