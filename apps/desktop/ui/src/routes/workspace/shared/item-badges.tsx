// The state badges of an item and of what lies below a folder, with the sentence that explains
// each. The list shows only the coloured ones on its rows; the tree and the inspector show more.
import type { ItemType, StorageItem } from "../../../bindings";
import { Badge } from "../../../components/ui/badge";
import { joinClasses } from "../../../lib/classes";

export type BadgeTone = "restricted" | "cloud" | "stale" | "neutral";

export interface ItemStateBadge {
  id: string;
  label: string;
  description: string;
  tone: BadgeTone;
}

const linkTypes: ReadonlySet<ItemType> = new Set(["symbolicLink", "junction", "volumeMountPoint", "otherLink"]);

type Rule = ItemStateBadge & { applies(item: StorageItem): boolean };

const itemStateBadges: readonly Rule[] = [
  {
    id: "restricted",
    label: "Restricted",
    description: "Could not be read without administrator rights, so its size is unknown.",
    tone: "restricted",
    applies: (item) => item.restricted || item.itemType === "restricted",
  },
  {
    id: "cloud",
    label: "Cloud-only",
    description: "Content lives with the sync provider; deleting it recovers little local space.",
    tone: "cloud",
    applies: (item) => item.cloudOnly,
  },
  {
    id: "hardLink",
    label: "Hard link",
    description: "Another path to content already counted elsewhere in this Scan.",
    tone: "neutral",
    applies: (item) => item.hardLinked,
  },
  {
    id: "stale",
    label: "Stale",
    description: "Changed on disk after it was measured; its size is not trusted until a rescan.",
    tone: "stale",
    applies: (item) => item.stale,
  },
  {
    id: "protected",
    label: "Protected",
    description: "A location Tallowbee will not put in the Cleanup Basket.",
    tone: "neutral",
    applies: (item) => item.protected,
  },
  {
    id: "managed",
    label: "Managed",
    description: "Owned by another app. Cleaning through that app is safer than deleting files here.",
    tone: "neutral",
    applies: (item) => item.risk === "managed",
  },
  {
    id: "compressed",
    label: "Compressed",
    description: "Stored compressed by the filesystem.",
    tone: "neutral",
    applies: (item) => item.compressed,
  },
  {
    id: "sparse",
    label: "Sparse",
    description: "Empty regions take no space on disk.",
    tone: "neutral",
    applies: (item) => item.sparse,
  },
  {
    id: "link",
    label: "Link",
    description: "Points at content that lives elsewhere; charged nothing here.",
    tone: "neutral",
    applies: (item) => linkTypes.has(item.itemType),
  },
];

const containedStateBadges: readonly Rule[] = [
  {
    id: "restricted",
    label: "Restricted",
    description: "Some items inside could not be read without administrator rights, so this size is incomplete.",
    tone: "restricted",
    applies: (item) => item.contains.restricted,
  },
  {
    id: "cloud",
    label: "Cloud-only",
    description: "Some files inside live with their sync provider and take little local space.",
    tone: "cloud",
    applies: (item) => item.contains.cloudOnly,
  },
  {
    id: "stale",
    label: "Stale",
    description: "Something inside changed on disk after it was measured; this size is not trusted until a rescan.",
    tone: "stale",
    applies: (item) => item.contains.stale,
  },
  {
    id: "protected",
    label: "Protected",
    description: "Holds a location Tallowbee will not put in the Cleanup Basket, so this folder cannot go in whole.",
    tone: "neutral",
    applies: (item) => item.contains.protected,
  },
  {
    id: "managed",
    label: "Managed",
    description: "Holds items owned by another app. Cleaning through that app is safer than deleting files here.",
    tone: "neutral",
    applies: (item) => item.contains.managed,
  },
];

function applicable(rules: readonly Rule[], item: StorageItem): ItemStateBadge[] {
  return rules.filter((rule) => rule.applies(item)).map(({ id, label, description, tone }) => ({ id, label, description, tone }));
}

export function badgesForItem(item: StorageItem): ItemStateBadge[] {
  return applicable(itemStateBadges, item);
}

/** Only Restricted, Cloud-only and Stale: what a list row has room for. */
export function rowBadgesForItem(item: StorageItem): ItemStateBadge[] {
  return badgesForItem(item).filter((badge) => badge.tone !== "neutral");
}

export function containedBadgesForItem(item: StorageItem): ItemStateBadge[] {
  return applicable(containedStateBadges, item);
}

export function isBasketProtected(item: StorageItem): boolean {
  return item.protected || item.risk === "protected" || item.contains.protected;
}

export const badgeToneClass: Readonly<Record<BadgeTone, string>> = {
  restricted: "border-status-restricted/50 text-status-restricted",
  cloud: "border-status-cloud/50 text-status-cloud",
  stale: "border-status-stale/50 text-status-stale",
  neutral: "text-muted-foreground",
};

/** One badge, 16 px high with 11 px text, its explanation as its title. */
export function StateBadge({ badge, className }: { badge: ItemStateBadge; className?: string }) {
  return (
    <Badge
      variant="outline"
      title={badge.description}
      data-badge={badge.id}
      className={joinClasses("h-4 px-1.5 text-[11px]", badgeToneClass[badge.tone], className)}
    >
      {badge.label}
    </Badge>
  );
}
