import { AlertDialog as Primitive } from "@base-ui/react/alert-dialog";
import type { ComponentProps } from "react";
import { joinClasses } from "../../lib/classes";
import { Button, type ButtonProps } from "./button";
import { dismissToastsOnOpen } from "./toast";

export function AlertDialog({ onOpenChange, ...props }: ComponentProps<typeof Primitive.Root>) {
  return (
    <Primitive.Root
      data-slot="alert-dialog"
      onOpenChange={(open, details) => {
        dismissToastsOnOpen(open);
        onOpenChange?.(open, details);
      }}
      {...props}
    />
  );
}

export function AlertDialogTrigger(props: ComponentProps<typeof Primitive.Trigger>) {
  return <Primitive.Trigger data-slot="alert-dialog-trigger" {...props} />;
}

const sizes = { sm: "max-w-sm", default: "max-w-md", lg: "max-w-2xl" } as const;

export function AlertDialogContent({
  className,
  size = "default",
  children,
  ...props
}: ComponentProps<typeof Primitive.Popup> & { size?: keyof typeof sizes }) {
  return (
    <Primitive.Portal data-slot="alert-dialog-portal">
      <Primitive.Backdrop
        data-slot="alert-dialog-overlay"
        className="fixed inset-0 z-50 bg-black/55 transition-opacity duration-100 supports-backdrop-filter:backdrop-blur-[8px] data-starting-style:opacity-0 data-ending-style:opacity-0"
      />
      <Primitive.Popup
        data-slot="alert-dialog-content"
        data-size={size}
        className={joinClasses(
          "fixed top-1/2 left-1/2 z-50 flex max-h-[min(88vh,760px)] w-[calc(100%-3rem)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden",
          "rounded-card border border-glass-border bg-popover text-popover-foreground shadow-[inset_0_1px_0_#ffffff12,0_24px_64px_#00000080]",
          "transition-[opacity,scale] duration-150 data-starting-style:scale-[0.98] data-starting-style:opacity-0 data-ending-style:scale-[0.98] data-ending-style:opacity-0",
          sizes[size],
          className,
        )}
        {...props}
      >
        {children}
      </Primitive.Popup>
    </Primitive.Portal>
  );
}

export function AlertDialogHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="alert-dialog-header" className={joinClasses("flex flex-col gap-1 px-5 pt-5 pb-4", className)} {...props} />;
}

export function AlertDialogBody({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="alert-dialog-body" className={joinClasses("min-h-0 flex-1 overflow-y-auto px-5 pb-5", className)} {...props} />;
}

export function AlertDialogFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="alert-dialog-footer"
      className={joinClasses("flex justify-end gap-2 border-t border-glass-border bg-black/20 px-5 py-3", className)}
      {...props}
    />
  );
}

export function AlertDialogTitle({ className, ...props }: ComponentProps<typeof Primitive.Title>) {
  return <Primitive.Title data-slot="alert-dialog-title" className={joinClasses("text-body-lg font-semibold text-balance", className)} {...props} />;
}

export function AlertDialogDescription({ className, ...props }: ComponentProps<typeof Primitive.Description>) {
  return (
    <Primitive.Description
      data-slot="alert-dialog-description"
      className={joinClasses(
        "text-body text-muted-foreground [&_a]:underline [&_a]:underline-offset-3 [&_a:hover]:text-foreground",
        className,
      )}
      {...props}
    />
  );
}

export function AlertDialogAction(props: ButtonProps) {
  return <Button data-slot="alert-dialog-action" {...props} />;
}

export function AlertDialogCancel({ variant = "ghost", ...props }: ButtonProps) {
  return <Primitive.Close data-slot="alert-dialog-cancel" render={<Button variant={variant} {...props} />} />;
}
