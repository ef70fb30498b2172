import { ContextMenu as Primitive } from "@base-ui/react/context-menu";
import type { ComponentProps } from "react";
import { joinClasses } from "../../lib/classes";
import { menuContentClass, menuItemClass, menuSeparatorClass, menuShortcutClass } from "./menu-styles";

export function ContextMenu(props: ComponentProps<typeof Primitive.Root>) {
  return <Primitive.Root data-slot="context-menu" {...props} />;
}

export function ContextMenuTrigger({ className, ...props }: ComponentProps<typeof Primitive.Trigger>) {
  return <Primitive.Trigger data-slot="context-menu-trigger" className={joinClasses("select-none", className)} {...props} />;
}

export function ContextMenuContent({ className, ...props }: ComponentProps<typeof Primitive.Popup>) {
  return (
    <Primitive.Portal>
      <Primitive.Positioner side="right" align="start" sideOffset={4} className="z-50 outline-none">
        <Primitive.Popup data-slot="context-menu-content" className={joinClasses(menuContentClass, "min-w-36", className)} {...props} />
      </Primitive.Positioner>
    </Primitive.Portal>
  );
}

export function ContextMenuGroup(props: ComponentProps<typeof Primitive.Group>) {
  return <Primitive.Group data-slot="context-menu-group" {...props} />;
}

export function ContextMenuItem({
  className,
  variant = "default",
  ...props
}: ComponentProps<typeof Primitive.Item> & { variant?: "default" | "destructive" }) {
  return <Primitive.Item data-slot="context-menu-item" data-variant={variant} className={joinClasses(menuItemClass, className)} {...props} />;
}

export function ContextMenuSeparator({ className, ...props }: ComponentProps<typeof Primitive.Separator>) {
  return <Primitive.Separator data-slot="context-menu-separator" className={joinClasses(menuSeparatorClass, className)} {...props} />;
}

export function ContextMenuShortcut({ className, ...props }: ComponentProps<"span">) {
  return <span data-slot="context-menu-shortcut" className={joinClasses(menuShortcutClass, className)} {...props} />;
}
