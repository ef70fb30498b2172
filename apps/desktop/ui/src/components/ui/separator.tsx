import { Separator as Primitive } from "@base-ui/react/separator";
import { joinClasses } from "../../lib/classes";

export function Separator({
  orientation = "horizontal",
  className,
}: {
  orientation?: "horizontal" | "vertical";
  className?: string;
}) {
  return (
    <Primitive
      data-slot="separator"
      orientation={orientation}
      className={joinClasses(
        "shrink-0 bg-border",
        orientation === "horizontal" ? "h-px w-full" : "h-full w-px",
        className,
      )}
    />
  );
}
