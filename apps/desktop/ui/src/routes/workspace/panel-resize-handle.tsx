// The separator between the map and the details panel. Dragging changes only the panel's
// element; the width is committed once, when the drag ends.
import { useRef, type KeyboardEvent, type PointerEvent } from "react";

export interface PanelResizeHandleProps {
  width: number;
  min: number;
  max: number;
  label: string;
  controls: string;
  step?: number;
  onResize(width: number): void;
  onResizeEnd(width: number): void;
}

export function PanelResizeHandle({ width, min, max, label, controls, step = 16, onResize, onResizeEnd }: PanelResizeHandleProps) {
  const drag = useRef<{ pointerId: number; startX: number; startWidth: number; last: number } | null>(null);
  const clamp = (value: number) => Math.min(max, Math.max(min, Math.round(value)));

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { pointerId: event.pointerId, startX: event.clientX, startWidth: width, last: width };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (current === null || current.pointerId !== event.pointerId) return;
    // The panel stands to the right, so moving left widens it.
    current.last = clamp(current.startWidth + (current.startX - event.clientX));
    event.currentTarget.setAttribute("aria-valuenow", String(current.last));
    onResize(current.last);
  };
  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (current === null || current.pointerId !== event.pointerId) return;
    drag.current = null;
    onResizeEnd(current.last);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const next =
      event.key === "ArrowLeft"
        ? width + step
        : event.key === "ArrowRight"
          ? width - step
          : event.key === "Home"
            ? max
            : event.key === "End"
              ? min
              : undefined;
    if (next === undefined) return;
    event.preventDefault();
    const value = clamp(next);
    if (value === width) return;
    onResize(value);
    onResizeEnd(value);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-controls={controls}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={width}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onKeyDown={onKeyDown}
      className="group flex w-4 shrink-0 cursor-col-resize touch-none justify-center outline-none"
    >
      <span className="h-full w-0.5 rounded-full bg-glass-border transition-colors group-hover:bg-muted-foreground group-focus-visible:bg-brand group-active:bg-brand" />
    </div>
  );
}
