import { Collapsible as Primitive } from "@base-ui/react/collapsible";
import type { ComponentProps } from "react";

export function Collapsible(props: ComponentProps<typeof Primitive.Root>) {
  return <Primitive.Root data-slot="collapsible" {...props} />;
}

export function CollapsibleTrigger(props: ComponentProps<typeof Primitive.Trigger>) {
  return <Primitive.Trigger data-slot="collapsible-trigger" {...props} />;
}

export function CollapsibleContent(props: ComponentProps<typeof Primitive.Panel>) {
  return <Primitive.Panel data-slot="collapsible-content" {...props} />;
}
