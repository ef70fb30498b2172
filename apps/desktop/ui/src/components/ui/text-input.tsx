import { Input } from "@base-ui/react/input";
import type { ComponentProps } from "react";
import { joinClasses } from "../../lib/classes";

export function TextInput({ className, ...props }: ComponentProps<typeof Input>) {
  return (
    <Input
      data-slot="input"
      className={joinClasses(
        "h-8 w-full min-w-0 rounded-lg border border-input bg-input/30 px-2.5 py-1 text-sm outline-none transition-colors placeholder:text-muted-foreground selection:bg-primary selection:text-primary-foreground",
        "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50",
        "aria-invalid:border-destructive/50 aria-invalid:ring-[3px] aria-invalid:ring-destructive/40",
        className,
      )}
      {...props}
    />
  );
}
