import { CircleCheck, Info, LoaderCircle, OctagonX, TriangleAlert, X } from "lucide-react";
import type { CSSProperties } from "react";
import { Toaster } from "sonner";

/** The page's one toast host, top left under the title bar. */
export function AppToaster() {
  return (
    <Toaster
      theme="dark"
      position="top-left"
      offset={{ top: 64, left: 16 }}
      mobileOffset={{ top: 64, left: 16 }}
      swipeDirections={["left", "top"]}
      closeButton
      toastOptions={{
        closeButtonAriaLabel: "Close notification",
        classNames: { title: "text-xs", description: "text-xs !text-muted-foreground" },
      }}
      icons={{
        success: <CircleCheck className="size-[14px]" />,
        info: <Info className="size-[14px]" />,
        warning: <TriangleAlert className="size-[14px]" />,
        error: <OctagonX className="size-[14px] text-destructive" />,
        loading: <LoaderCircle className="size-[14px] animate-spin" />,
        close: <X className="size-[14px]" />,
      }}
      style={
        {
          "--normal-bg": "var(--popover)",
          "--normal-text": "var(--popover-foreground)",
          "--normal-border": "var(--border)",
          "--border-radius": "var(--radius-2xl)",
          fontFamily: "var(--font-sans)",
        } as CSSProperties
      }
    />
  );
}
