import { Progress } from "@base-ui/react/progress";
import { joinClasses } from "../../lib/classes";

/** A bar of the value's share; without a value a third of the width pulses. */
export function ProgressBar({
  value,
  max,
  className,
  label,
}: {
  value: number | null;
  max?: number;
  className?: string;
  label?: string;
}) {
  return (
    <Progress.Root
      data-slot="progress"
      value={value}
      max={max}
      aria-label={label}
      className={joinClasses("flex flex-col gap-2", className)}
    >
      <Progress.Track data-slot="progress-track" className="relative h-1.5 w-full overflow-hidden rounded-full bg-primary/20">
        <Progress.Indicator
          data-slot="progress-indicator"
          className={joinClasses(
            "h-full bg-primary transition-[width]",
            value === null && "w-1/3 animate-pulse",
          )}
        />
      </Progress.Track>
    </Progress.Root>
  );
}
