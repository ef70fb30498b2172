// The view area of the Disk Map section: the ring map or the hierarchy tree of the focused
// folder, with the toggle between them. The map and the tree mount here with these inputs.
import { ChartPie, List } from "lucide-react";
import type { BasketAddRequest, FolderChildrenPage, ScanResult, StorageItem } from "../../bindings";
import { Button } from "../../components/ui/button";
import type { UiTree } from "../../lib/ui-tree";
import type { ChildrenQuery } from "./children-query";
import { DiskMap } from "./disk-map/disk-map";
import type { DiskMapLayout } from "./disk-map/layout";
import { useMapFill } from "./disk-map/use-disk-map";
import type { BasketDragPayload } from "./shared/basket-candidate";
import type { HoverTarget } from "./shared/hover-store";
import { HierarchyTree } from "./tree/hierarchy-tree";
import type { MapView } from "./tree/rows";

export type { MapView } from "./tree/rows";

/** Where a drill came from, for the engagement report. */
export type DrillSurface = "canvas" | "tree" | "details";

export interface MapAreaProps {
  scanId: string;
  result: ScanResult;
  /** The result is another focus's, shown while this focus's is on its way. */
  resultPending: boolean;
  tree: UiTree;
  focused: StorageItem;
  layout: DiskMapLayout;
  /** The effective children query; its filter part decides what the map fetches. */
  query: ChildrenQuery;
  /** `childrenFilterKey` of the effective query, with ":" and the result's revision when it has one. */
  childrenKey: string;
  mapView: MapView;
  onMapViewChange(view: MapView): void;
  onDrill(nodeId: number, surface: DrillSurface): void;
  onDrillOut(): void;
  onInspect(item: StorageItem): void;
  onAddToBasket(candidate: BasketAddRequest): void;
  /** What a drag of the hovered segment carries into the Cleanup Basket. */
  dragPayloadFor?(target: HoverTarget | null): BasketDragPayload | null;
  /** Merges fetched children pages into the workspace's tree under a key. */
  onMergePages(pages: readonly FolderChildrenPage[], key: string): void;
  /** Records that a folder could not be loaded under a key. */
  onFillFailed(key: string): void;
}

export function MapTreeToggle({ value, onChange }: { value: MapView; onChange(view: MapView): void }) {
  return (
    <div role="group" aria-label="Disk Map view" className="glass flex gap-0.5 rounded-control p-0.5">
      <Button variant="ghost" size="sm" aria-pressed={value === "map"} onClick={() => onChange("map")}>
        <ChartPie />
        Map
      </Button>
      <Button variant="ghost" size="sm" aria-pressed={value === "tree"} onClick={() => onChange("tree")}>
        <List />
        Tree
      </Button>
    </div>
  );
}

export function MapArea({
  scanId,
  result,
  resultPending,
  tree,
  focused,
  layout,
  query,
  childrenKey,
  mapView,
  onMapViewChange,
  onDrill,
  onDrillOut,
  onInspect,
  onAddToBasket,
  dragPayloadFor,
  onMergePages,
  onFillFailed,
}: MapAreaProps) {
  const focusKey = String(focused.id);
  const loadChildren = useMapFill({
    scanId,
    result,
    resultPending,
    tree,
    layout,
    focusKey,
    childrenKey,
    query,
    onMergePages,
    onFillFailed,
  });
  return (
    <div className="relative min-h-0 flex-1">
      <div className="well h-full overflow-hidden rounded-card">
        {mapView === "tree" ? (
          <HierarchyTree
            key={scanId}
            tree={tree}
            focus={focused}
            scanId={scanId}
            queryKey={childrenKey}
            onDrill={(nodeId) => onDrill(nodeId, "tree")}
            onDrillOut={onDrillOut}
            onLoadChildren={loadChildren}
            onInspect={onInspect}
            onAddToBasket={onAddToBasket}
          />
        ) : (
          <DiskMap
            scanId={scanId}
            layout={layout}
            focusKey={focusKey}
            label={`Disk Map of ${focused.name}`}
            onDrill={(nodeId) => onDrill(nodeId, "canvas")}
            onDrillOut={onDrillOut}
            onAddToBasket={onAddToBasket}
            dragPayloadFor={dragPayloadFor}
            onInspect={onInspect}
            itemFor={(nodeId) => tree.item(nodeId)}
          />
        )}
      </div>
      <div className="absolute right-3 bottom-2 z-10">
        <MapTreeToggle value={mapView} onChange={onMapViewChange} />
      </div>
    </div>
  );
}
