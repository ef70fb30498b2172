import { Tooltip as Primitive } from "@base-ui/react/tooltip";
import type { ReactElement, ReactNode } from "react";
import { joinClasses } from "../../lib/classes";

/** Shares one opening delay among the tooltips inside it: 0 unless the host sets one. */
export function TooltipProvider({ delay = 0, children }: { delay?: number; children: ReactNode }) {
  return (
    <Primitive.Provider delay={delay}>
      <div data-slot="tooltip-provider" className="contents">
        {children}
      </div>
    </Primitive.Provider>
  );
}

export interface TooltipProps {
  label: ReactNode;
  /** The trigger element; it receives the trigger's props. */
  children: ReactElement;
  /** A disabled control takes no pointer input, so the tooltip listens on a wrapper. */
  disabled?: boolean;
  side?: "top" | "bottom" | "left" | "right";
}

function TooltipPopup({ side, children }: { side: NonNullable<TooltipProps["side"]>; children: ReactNode }) {
  return (
    <Primitive.Portal>
      <Primitive.Positioner side={side} sideOffset={4} align="center" className="z-50">
        <Primitive.Popup
          data-slot="tooltip-content"
          className={joinClasses(
            "relative max-w-80 rounded-md bg-foreground px-3 py-1.5 text-xs text-background",
            "origin-(--transform-origin) transition-[opacity,scale,translate] duration-150",
            "data-starting-style:scale-95 data-starting-style:opacity-0 data-ending-style:scale-95 data-ending-style:opacity-0",
            "data-[side=top]:data-starting-style:translate-y-1 data-[side=bottom]:data-starting-style:-translate-y-1",
            "data-[side=left]:data-starting-style:translate-x-1 data-[side=right]:data-starting-style:-translate-x-1",
          )}
        >
          <span data-slot="tooltip">{children}</span>
          <Primitive.Arrow className="size-2.5 rotate-45 rounded-[2px] bg-foreground data-[side=top]:-bottom-1 data-[side=bottom]:-top-1 data-[side=left]:-right-1 data-[side=right]:-left-1" />
        </Primitive.Popup>
      </Primitive.Positioner>
    </Primitive.Portal>
  );
}

export function Tooltip({ label, children, disabled = false, side = "top" }: TooltipProps) {
  const trigger = disabled ? <span className="inline-flex">{children}</span> : children;
  return (
    <Primitive.Root>
      <Primitive.Trigger data-slot="tooltip-trigger" render={trigger} />
      <TooltipPopup side={side}>{label}</TooltipPopup>
    </Primitive.Root>
  );
}

export type TooltipHandle = Primitive.Handle<ReactNode>;
export const createTooltipHandle = (): TooltipHandle => Primitive.createHandle<ReactNode>();

/**
 * One tooltip for many triggers. Rows of a long list mount at scrolling speed, and a tooltip
 * root per button costs more than the row itself.
 */
export function SharedTooltip({ handle, side = "top" }: { handle: TooltipHandle; side?: TooltipProps["side"] }) {
  return <Primitive.Root handle={handle}>{({ payload }) => <TooltipPopup side={side}>{payload}</TooltipPopup>}</Primitive.Root>;
}

export function SharedTooltipTrigger({
  handle,
  label,
  id,
  children,
}: {
  handle: TooltipHandle;
  label: ReactNode;
  /** The element's id, by which `handle.open` finds the trigger. */
  id?: string;
  children: ReactElement;
}) {
  return <Primitive.Trigger id={id} data-slot="tooltip-trigger" handle={handle} payload={label} render={children} />;
}
