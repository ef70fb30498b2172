// A stroke-only icon of the icon library drawn as one path. Rows that mount at scrolling speed
// pay for every SVG element; the shapes of an unfilled icon join without changing the picture.
import { createLucideIcon, type LucideIcon, type LucideIconData, type LucideIconNode } from "lucide-react";

function pathOf([tag, attributes]: LucideIconNode): string {
  if (tag === "path") return String(attributes.d);
  if (tag === "circle") {
    const [cx, cy, r] = [attributes.cx, attributes.cy, attributes.r].map(Number);
    return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
  }
  throw new Error(`An icon's <${tag}> has no single-path form`);
}

/** The icon of an icon library module ("lucide-react/icons/…") imported whole, as one path. */
export function singlePathIcon(module: object): LucideIcon {
  const icon = (module as { __iconData: LucideIconData }).__iconData;
  return createLucideIcon({ name: icon.name, size: icon.size, node: [["path", { d: icon.node.map(pathOf).join(""), key: "path" }]] });
}
