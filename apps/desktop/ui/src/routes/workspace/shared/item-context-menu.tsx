// The secondary-click menu of an item, shared by the children list, the Disk Map, the
// hierarchy tree and the inspector: inspect, open, reveal, copy the path, Properties, and add
// to the Cleanup Basket.
import { Copy, ExternalLink, FolderOpen, Info, Plus, SlidersHorizontal } from "lucide-react";
import type { ReactElement } from "react";
import type { BasketAddRequest, StorageItem } from "../../../bindings";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuGroup,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuShortcut,
  ContextMenuTrigger,
} from "../../../components/ui/context-menu";
import { toast } from "../../../components/ui/toast";
import { api } from "../../../lib/api";

export type ItemAction = "open" | "reveal" | "properties";

const actionFailureTitles: Readonly<Record<ItemAction, string>> = {
  open: "Could not open the item",
  reveal: "Could not show the item in File Explorer",
  properties: "Could not show Properties",
};

const actionCommands: Readonly<Record<ItemAction, (request: { scanId: string; nodeId: number }) => Promise<null>>> = {
  open: (request) => api.items.open(request),
  reveal: (request) => api.items.reveal(request),
  properties: (request) => api.items.showProperties(request),
};

/** Asks the back end to open, reveal or show Properties; a failure becomes an error toast. */
export async function runItemAction(action: ItemAction, scanId: string, item: StorageItem): Promise<void> {
  try {
    await actionCommands[action]({ scanId, nodeId: item.id });
  } catch (error) {
    const description = error instanceof Error && error.message !== "" ? error.message : undefined;
    toast.error(actionFailureTitles[action], description === undefined ? undefined : { description });
  }
}

export async function copyItemPath(item: StorageItem): Promise<void> {
  try {
    await navigator.clipboard.writeText(item.path);
    toast.success("Path copied");
  } catch {
    toast.error("The path could not be copied");
  }
}

export interface ItemContextMenuProps {
  scanId: string;
  item: StorageItem | null;
  onInspect(item: StorageItem): void;
  candidate: BasketAddRequest | null;
  onAddToBasket(candidate: BasketAddRequest): void;
  /** The Disk Map has no Ctrl+B, so it hides the hint. */
  showShortcut?: boolean;
  /** The trigger element; it takes the trigger's props and opens the menu on a secondary click. */
  children: ReactElement;
}

export function ItemContextMenu({
  scanId,
  item,
  onInspect,
  candidate,
  onAddToBasket,
  showShortcut = true,
  children,
}: ItemContextMenuProps) {
  return (
    <ContextMenu>
      <ContextMenuTrigger render={children} />
      <ContextMenuContent>
        {item !== null && (
          <>
            <ContextMenuGroup>
              <ContextMenuItem onClick={() => onInspect(item)}>
                <Info />
                Inspect
              </ContextMenuItem>
              <ContextMenuItem onClick={() => void runItemAction("open", scanId, item)}>
                <ExternalLink />
                Open
              </ContextMenuItem>
              <ContextMenuItem onClick={() => void runItemAction("reveal", scanId, item)}>
                <FolderOpen />
                Show in File Explorer
              </ContextMenuItem>
              <ContextMenuItem onClick={() => void copyItemPath(item)}>
                <Copy />
                Copy Path
              </ContextMenuItem>
              <ContextMenuItem onClick={() => void runItemAction("properties", scanId, item)}>
                <SlidersHorizontal />
                Properties
              </ContextMenuItem>
            </ContextMenuGroup>
            <ContextMenuSeparator />
          </>
        )}
        <ContextMenuGroup>
          <ContextMenuItem disabled={candidate === null} onClick={() => candidate !== null && onAddToBasket(candidate)}>
            <Plus />
            Add to Cleanup Basket
            {showShortcut && <ContextMenuShortcut>Ctrl+B</ContextMenuShortcut>}
          </ContextMenuItem>
        </ContextMenuGroup>
      </ContextMenuContent>
    </ContextMenu>
  );
}
