// The Disk Map on screen: hosts the canvas engine, sizes it to its container and the device
// pixel ratio, and turns pointer input into hover, drills and the item menu.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import type { BasketAddRequest, StorageItem } from "../../../bindings";
import { joinClasses } from "../../../lib/classes";
import { placeUnderPointer, useDiskMapDragSource } from "../cleanup/basket-drag";
import { basketCandidateFor, type BasketDragPayload } from "../shared/basket-candidate";
import { hoverKeyOf, subscribeHoverTarget, useHoverStore, type HoverTarget } from "../shared/hover-store";
import { ItemContextMenu } from "../shared/item-context-menu";
import type { DiskMapLayout, MapHit } from "./layout";
import { defaultMapTheme, DiskMapRenderer, formatFrameStats, type MapTheme } from "./renderer";

export interface DiskMapProps {
  scanId: string;
  layout: DiskMapLayout;
  /** The focused node id as text. */
  focusKey: string;
  label: string;
  onDrill(nodeId: number): void;
  onDrillOut(): void;
  onAddToBasket(candidate: BasketAddRequest): void;
  /** What a drag of the hovered segment carries into the Cleanup Basket. */
  dragPayloadFor?(target: HoverTarget | null): BasketDragPayload | null;
  onInspect(item: StorageItem): void;
  itemFor(nodeId: number): StorageItem | undefined;
  className?: string;
}

const margin = 16;

function readMapStats(): boolean {
  try {
    return localStorage.getItem("tallowbee.mapStats") === "1";
  } catch {
    return false;
  }
}

/** Whether a computed colour covers what lies below it. */
export function isOpaqueColour(colour: string): boolean {
  const text = colour.trim();
  if (text === "" || text === "transparent") return false;
  const match = /^rgba?\((.*)\)$/i.exec(text);
  if (match === null) return true;
  const parts = match[1].split(/[\s,/]+/).filter(Boolean);
  if (parts.length < 4) return true;
  const alpha = parts[3].endsWith("%") ? Number.parseFloat(parts[3]) / 100 : Number.parseFloat(parts[3]);
  return !(alpha < 1);
}

function themeOf(element: HTMLElement): MapTheme {
  const style = getComputedStyle(element);
  const muted = style.getPropertyValue("--muted-foreground").trim();
  return {
    background: isOpaqueColour(style.backgroundColor) ? style.backgroundColor : "transparent",
    foreground: isOpaqueColour(style.color) ? style.color : defaultMapTheme.foreground,
    mutedForeground: muted !== "" ? muted : defaultMapTheme.mutedForeground,
  };
}

const prefersReducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

function targetOfHit(engine: DiskMapRenderer, hit: MapHit | null): HoverTarget | null {
  if (hit?.kind !== "entry") return null;
  const entry = engine.entry(hit.index);
  if (entry === undefined) return null;
  if (entry.kind === "item") return entry.nodeId === null ? null : { kind: "item", nodeId: entry.nodeId };
  return entry.parentId === null ? null : { kind: "smallerItems", parentId: entry.parentId };
}

export function DiskMap({
  scanId,
  layout,
  focusKey,
  label,
  onDrill,
  onDrillOut,
  onAddToBasket,
  dragPayloadFor,
  onInspect,
  itemFor,
  className,
}: DiskMapProps) {
  const container = useRef<HTMLDivElement>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const baseCanvas = useRef<HTMLCanvasElement>(null);
  const overlayCanvas = useRef<HTMLCanvasElement>(null);
  const statsLine = useRef<HTMLParagraphElement>(null);
  const engine = useRef<DiskMapRenderer | null>(null);
  const [showStats] = useState(readMapStats);
  const [menuTarget, setMenuTarget] = useState<HoverTarget | null>(null);
  const initial = useRef({ layout, focusKey });
  const dragElement = useRef<HTMLDivElement>(null);
  useDiskMapDragSource(dragElement, wrapper, dragPayloadFor);

  useLayoutEffect(() => {
    const box = container.current!;
    const frame = wrapper.current!;
    const map = new DiskMapRenderer(baseCanvas.current!, overlayCanvas.current!, (sample) => {
      if (statsLine.current !== null) statsLine.current.textContent = formatFrameStats(sample);
    });
    engine.current = map;
    map.setTheme(themeOf(box));
    map.setFocus(initial.current.focusKey, false);
    map.setLayout(initial.current.layout);

    const measure = () => {
      const rect = box.getBoundingClientRect();
      const side = Math.max(0, Math.floor(Math.min(rect.width, rect.height) - 2 * margin));
      frame.style.width = `${side}px`;
      frame.style.height = `${side}px`;
      if (side > 0) map.setSize(side, window.devicePixelRatio || 1);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);

    // A media query matches one ratio only, so each change registers the next one.
    let ratioQuery: MediaQueryList | null = null;
    const onRatioChange = () => {
      measure();
      watchRatio();
    };
    const watchRatio = () => {
      ratioQuery?.removeEventListener("change", onRatioChange);
      ratioQuery = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
      ratioQuery.addEventListener("change", onRatioChange);
    };
    watchRatio();

    map.setHover(hoverKeyOf(useHoverStore.getState().target));
    const stopHover = subscribeHoverTarget((target) => map.setHover(hoverKeyOf(target)));
    return () => {
      observer.disconnect();
      ratioQuery?.removeEventListener("change", onRatioChange);
      stopHover();
      useHoverStore.getState().clearHovered("map");
      map.destroy();
      engine.current = null;
    };
  }, []);

  useEffect(() => engine.current?.setLayout(layout), [layout]);
  useEffect(() => void engine.current?.setFocus(focusKey, !prefersReducedMotion()), [focusKey]);

  const hitAt = (event: MouseEvent): MapHit | null => {
    const map = engine.current;
    const canvas = baseCanvas.current;
    if (map === null || canvas === null) return null;
    const rect = canvas.getBoundingClientRect();
    if (!(rect.width > 0)) return null;
    const scale = (map.geometry.radius * 2) / rect.width;
    return map.hitTest((event.clientX - rect.left) * scale, (event.clientY - rect.top) * scale);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const map = engine.current;
    if (map === null) return;
    placeDragElement(event);
    const hit = hitAt(event);
    const target = targetOfHit(map, hit);
    const hover = useHoverStore.getState();
    if (target !== null) hover.setHoveredTarget(target, "map");
    else hover.clearHovered("map");
    const centre = hit?.kind === "center" && map.canDrillOut;
    map.setCenterHover(centre);
    const entry = hit?.kind === "entry" ? map.entry(hit.index) : undefined;
    event.currentTarget.style.cursor = centre || entry?.container === true ? "pointer" : "default";
  };

  const placeDragElement = (event: MouseEvent) => {
    if (dragElement.current !== null && wrapper.current !== null) placeUnderPointer(dragElement.current, wrapper.current, event);
  };

  const onPointerLeave = (event: PointerEvent<HTMLDivElement>) => {
    useHoverStore.getState().clearHovered("map");
    engine.current?.setCenterHover(false);
    event.currentTarget.style.cursor = "default";
  };

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const map = engine.current;
    if (map === null) return;
    const hit = hitAt(event);
    if (hit?.kind === "center") {
      if (map.canDrillOut) onDrillOut();
      return;
    }
    const entry = hit?.kind === "entry" ? map.entry(hit.index) : undefined;
    if (entry !== undefined && entry.container && entry.nodeId !== null) onDrill(entry.nodeId);
  };

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    const map = engine.current;
    setMenuTarget(map === null ? null : targetOfHit(map, hitAt(event)));
  };

  const menuItem = menuTarget?.kind === "item" ? (itemFor(menuTarget.nodeId) ?? null) : null;

  return (
    <div ref={container} className={joinClasses("relative flex h-full w-full items-center justify-center overflow-hidden", className)}>
      <ItemContextMenu
        scanId={scanId}
        item={menuItem}
        onInspect={onInspect}
        candidate={basketCandidateFor(scanId, menuTarget)}
        onAddToBasket={onAddToBasket}
        showShortcut={false}
      >
        <div
          ref={wrapper}
          role="img"
          aria-label={label}
          className="relative shrink-0"
          onPointerMove={onPointerMove}
          onPointerDown={placeDragElement}
          onPointerLeave={onPointerLeave}
          onClick={onClick}
          onContextMenu={onContextMenu}
        >
          <div ref={dragElement} aria-hidden="true" className="pointer-events-none absolute top-0 left-0 size-6 opacity-0" />
          <canvas ref={baseCanvas} aria-hidden="true" className="absolute inset-0 size-full" />
          <canvas ref={overlayCanvas} aria-hidden="true" className="absolute inset-0 size-full" />
        </div>
      </ItemContextMenu>
      {showStats && (
        <p
          ref={statsLine}
          data-testid="map-frame-stats"
          aria-hidden="true"
          className="pointer-events-none absolute bottom-2 left-3 text-caption text-muted-foreground tabular-nums"
        />
      )}
    </div>
  );
}
