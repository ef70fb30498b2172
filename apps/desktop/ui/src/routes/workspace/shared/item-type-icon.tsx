import { CircleDashed, Cloud, File, Folder, HardDrive, Link, Lock, type LucideIcon } from "lucide-react";
import type { StorageItem } from "../../../bindings";
import { joinClasses } from "../../../lib/classes";

function iconFor(item: Pick<StorageItem, "itemType" | "cloudOnly">): LucideIcon {
  switch (item.itemType) {
    case "drive":
      return HardDrive;
    case "folder":
      return Folder;
    case "restricted":
      return Lock;
    case "symbolicLink":
    case "junction":
    case "volumeMountPoint":
    case "otherLink":
      return Link;
    case "unknownSpace":
      return CircleDashed;
    default:
      return item.cloudOnly ? Cloud : File;
  }
}

/** The icon of an item's type, filled faintly with its own colour. */
export function ItemTypeIcon({
  item,
  className,
  color,
}: {
  item: Pick<StorageItem, "itemType" | "cloudOnly">;
  className?: string;
  color?: string;
}) {
  const Icon = iconFor(item);
  return (
    <Icon
      aria-hidden="true"
      data-icon={item.itemType}
      strokeWidth={1.75}
      className={joinClasses("size-5 fill-current/18", className)}
      style={color === undefined ? undefined : { color }}
    />
  );
}
