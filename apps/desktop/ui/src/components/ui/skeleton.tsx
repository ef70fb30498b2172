import type { ComponentProps } from "react";
import { joinClasses } from "../../lib/classes";

/** A pulsing placeholder block, sized by its user. */
export function Skeleton({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="skeleton"
      className={joinClasses("animate-[pulse_2s_cubic-bezier(0.4,0,0.6,1)_infinite] rounded-md bg-muted", className)}
      {...props}
    />
  );
}
