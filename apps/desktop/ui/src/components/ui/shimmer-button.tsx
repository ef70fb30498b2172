import type { ComponentProps, CSSProperties } from "react";
import { joinClasses } from "../../lib/classes";

const raisedPrimary =
  "linear-gradient(180deg, color-mix(in oklab, var(--primary), white 12%), color-mix(in oklab, var(--primary) 45%, transparent), color-mix(in oklab, var(--primary), black 18%))";

export interface ShimmerButtonProps extends ComponentProps<"button"> {
  shimmerColor?: string;
  shimmerSize?: string;
  shimmerDuration?: string;
  borderRadius?: string;
  background?: string;
}

/** The primary call to action: a gleam runs along its rim. */
export function ShimmerButton({
  shimmerColor = "rgba(255, 255, 255, 0.7)",
  shimmerSize = "0.05em",
  shimmerDuration = "4s",
  borderRadius = "var(--radius-control)",
  background = raisedPrimary,
  className,
  children,
  style,
  ...props
}: ShimmerButtonProps) {
  return (
    <button
      type="button"
      data-slot="shimmer-button"
      style={
        {
          "--spread": "90deg",
          "--shimmer-color": shimmerColor,
          "--radius": borderRadius,
          "--speed": shimmerDuration,
          "--cut": shimmerSize,
          "--bg": background,
          ...style,
        } as CSSProperties
      }
      className={joinClasses(
        "group relative z-0 inline-flex cursor-pointer items-center justify-center gap-2 overflow-hidden rounded-(--radius) border border-black/30 px-4 py-1.5 text-body font-medium whitespace-nowrap text-primary-foreground [text-shadow:0_1px_1px_#00000040] [background:var(--bg)]",
        "shadow-[inset_0_1px_0_#ffffff59,0_1px_2px_#00000059,0_6px_18px_color-mix(in_oklab,var(--primary)_35%,transparent)]",
        "transform-gpu transition-transform duration-300 active:translate-y-px focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50",
        className,
      )}
      {...props}
    >
      <div className="-z-30 blur-[2px] absolute inset-0 overflow-visible [container-type:size]">
        <div data-shimmer-layer className="absolute inset-0 h-[100cqh] animate-shimmer-slide [aspect-ratio:1] [border-radius:0] [mask:none]">
          <div
            data-shimmer-layer
            className="absolute -inset-full w-auto rotate-0 animate-spin-around [background:conic-gradient(from_calc(270deg-(var(--spread)*0.5)),transparent_0,var(--shimmer-color)_var(--spread),transparent_var(--spread))] [translate:0_0]"
          />
        </div>
      </div>
      <span className="relative z-10 inline-flex items-center gap-2">{children}</span>
      <div className="absolute inset-0 size-full rounded-(--radius) shadow-[inset_0_-8px_10px_#ffffff1f] transition-all duration-300 ease-in-out group-hover:shadow-[inset_0_-6px_10px_#ffffff3f] group-active:shadow-[inset_0_-10px_10px_#ffffff3f]" />
      <div className="absolute -z-20 [inset:var(--cut)] rounded-(--radius) [background:var(--bg)]" />
    </button>
  );
}
