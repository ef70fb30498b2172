// The Disk Map's canvas engine: the rings on a base canvas, hover and the centre label on an
// overlay above it (so hovering never repaints the rings), eased focus transitions drawn in
// animation frames, hit testing, and frame statistics to check that drills keep to 60 fps.
import { arc as arcGenerator, type Arc } from "d3-shape";
import { formatBytes, formatCount, formatPercent } from "../../../lib/format";
import { segmentColor } from "./colors";
import {
  hitTestLayout,
  isArcVisible,
  mapGeometry,
  projectToFocus,
  ringRadius,
  type DiskMapEntry,
  type DiskMapLayout,
  type MapGeometry,
  type MapHit,
} from "./layout";

export interface MapTheme {
  background: string;
  foreground: string;
  mutedForeground: string;
}

export const defaultMapTheme: MapTheme = { background: "#0d0d0d", foreground: "#f5f5f5", mutedForeground: "#9a9a9a" };

export interface FrameSample {
  frames: number;
  drawAvgMs: number;
  drawWorstMs: number;
  frameAvgMs: number;
  frameWorstMs: number;
  overBudget: number;
}

const sampleDraws = 30;
const frameBudgetMs = 1000 / 60 + 0.5;

export class FrameStatsRecorder {
  private draws: number[] = [];
  private intervals: number[] = [];
  last: FrameSample | null = null;
  private readonly onSample: (sample: FrameSample) => void;

  constructor(onSample: (sample: FrameSample) => void) {
    this.onSample = onSample;
  }

  record(drawMs: number, intervalMs: number | null): void {
    this.draws.push(drawMs);
    if (intervalMs !== null) this.intervals.push(intervalMs);
    if (this.draws.length < sampleDraws) return;
    const average = (values: number[]) => (values.length === 0 ? Number.NaN : values.reduce((a, b) => a + b, 0) / values.length);
    const worst = (values: number[]) => (values.length === 0 ? Number.NaN : Math.max(...values));
    const sample: FrameSample = {
      frames: this.draws.length,
      drawAvgMs: average(this.draws),
      drawWorstMs: worst(this.draws),
      frameAvgMs: average(this.intervals),
      frameWorstMs: worst(this.intervals),
      overBudget: this.intervals.filter((ms) => ms > frameBudgetMs).length,
    };
    this.draws = [];
    this.intervals = [];
    this.last = sample;
    this.onSample(sample);
  }
}

const ms = (value: number) => (Number.isNaN(value) ? "n/a" : `${value.toFixed(1)} ms`);

export function formatFrameStats(sample: FrameSample): string {
  const frame = Number.isNaN(sample.frameAvgMs)
    ? "no transition"
    : `frame ${ms(sample.frameAvgMs)} avg, ${ms(sample.frameWorstMs)} worst, ${sample.overBudget} over budget`;
  return `draw ${ms(sample.drawAvgMs)} avg, ${ms(sample.drawWorstMs)} worst · ${frame}`;
}

export interface RendererClock {
  requestFrame?: (callback: (time: number) => void) => number;
  cancelFrame?: (handle: number) => void;
  now?: () => number;
}

interface ArcRecord {
  innerRadius: number;
  outerRadius: number;
  startAngle: number;
  endAngle: number;
  padAngle: number;
}

const tau = 2 * Math.PI;
const transitionMs = 500;
const hatchFallback = "rgba(255, 255, 255, 0.14)";
const labelFonts = '"Inter Variable", Inter, "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif';

type Fill = string | CanvasPattern;

/**
 * Chromium's software canvas spends time superlinear in the size of one path both on
 * `closePath` and on filling, so one colour's thousands of file segments would take longer
 * than all the rest. The base layer fills at most this many segments at a time...
 */
const arcsPerFill = 64;

/**
 * ...and draws through a context without `closePath`: a fill closes every sub-path itself,
 * so the filled picture is the same. The overlay, which strokes its outline, keeps it. An
 * arc whose bulge is under a fortieth of a pixel even at twice the pixel density (radius ×
 * sweep² under 0.2) goes in as its chord: the canvas rasterises a line far faster than a
 * curve, and the thin segments of the outer rings are nearly all such arcs.
 */
function fillOnly(context: CanvasRenderingContext2D): CanvasRenderingContext2D {
  const cached = fillOnlyContexts.get(context);
  if (cached !== undefined) return cached;
  // The arc generator calls only these four.
  const path: Pick<CanvasPath, "moveTo" | "lineTo" | "arc" | "closePath"> = {
    moveTo: (x, y) => context.moveTo(x, y),
    lineTo: (x, y) => context.lineTo(x, y),
    arc: (x, y, radius, start, end, anticlockwise) => {
      const sweep = end - start;
      if (radius * sweep * sweep >= 0.2) {
        context.arc(x, y, radius, start, end, anticlockwise);
        return;
      }
      // As the canvas does: a line to the arc's start, then the arc (here its chord).
      context.lineTo(x + radius * Math.cos(start), y + radius * Math.sin(start));
      context.lineTo(x + radius * Math.cos(end), y + radius * Math.sin(end));
    },
    closePath: () => {},
  };
  const forwarding = path as CanvasRenderingContext2D;
  fillOnlyContexts.set(context, forwarding);
  return forwarding;
}

const fillOnlyContexts = new WeakMap<CanvasRenderingContext2D, CanvasRenderingContext2D>();

export class DiskMapRenderer {
  private readonly baseCanvas: HTMLCanvasElement;
  private readonly overlayCanvas: HTMLCanvasElement;
  private readonly base: CanvasRenderingContext2D | null;
  private readonly overlay: CanvasRenderingContext2D | null;
  private readonly requestFrame: (callback: (time: number) => void) => number;
  private readonly cancelFrame: (handle: number) => void;
  private readonly now: () => number;
  private readonly stats: FrameStatsRecorder;

  private theme: MapTheme = defaultMapTheme;
  private fills: Fill[] = [];
  private hatch: Fill | null = null;
  private hatchScale = 0;
  private geometryValue: MapGeometry = mapGeometry(320);
  private scale = 1;
  private arc: Arc<unknown, ArcRecord> = this.makeArc();
  private readonly record: ArcRecord = { innerRadius: 0, outerRadius: 0, startAngle: 0, endAngle: 0, padAngle: 0 };
  private readonly scratch = new Float64Array(4);

  private layoutValue: DiskMapLayout | null = null;
  private cur = new Float64Array(0);
  private tgt = new Float64Array(0);
  private focusKey = "";
  private focus = -1;
  private hoverKey: string | null = null;
  private centerHovered = false;

  private transitionStart: number | null = null;
  private transitionPending = false;
  private eased = 1;
  private lastFrameAt: number | null = null;
  private frame = 0;
  private baseDirty = false;
  private overlayDirty = false;
  private destroyed = false;

  constructor(
    baseCanvas: HTMLCanvasElement,
    overlayCanvas: HTMLCanvasElement,
    onSample: (sample: FrameSample) => void,
    clock: RendererClock = {},
  ) {
    this.baseCanvas = baseCanvas;
    this.overlayCanvas = overlayCanvas;
    this.base = baseCanvas.getContext("2d");
    this.overlay = overlayCanvas.getContext("2d");
    this.requestFrame = clock.requestFrame ?? ((callback) => requestAnimationFrame(callback));
    this.cancelFrame = clock.cancelFrame ?? ((handle) => cancelAnimationFrame(handle));
    this.now = clock.now ?? (() => performance.now());
    this.stats = new FrameStatsRecorder(onSample);
  }

  get ready(): boolean {
    return this.base !== null && this.overlay !== null;
  }
  get geometry(): MapGeometry {
    return this.geometryValue;
  }
  get layout(): DiskMapLayout | null {
    return this.layoutValue;
  }
  get focusIndex(): number {
    return this.focus;
  }
  get transitioning(): boolean {
    return this.transitionPending || this.transitionStart !== null;
  }
  get canDrillOut(): boolean {
    const entry = this.entry(this.focus);
    return entry !== undefined && entry.parentId !== null;
  }
  entry(index: number): DiskMapEntry | undefined {
    return this.layoutValue?.entries.at(index);
  }

  setSize(side: number, ratio: number): void {
    const size = Math.max(1, Math.floor(side));
    const backing = Math.max(1, Math.floor(size * Math.max(1, ratio)));
    for (const canvas of [this.baseCanvas, this.overlayCanvas]) {
      canvas.width = backing;
      canvas.height = backing;
      canvas.style.width = `${size}px`;
      canvas.style.height = `${size}px`;
    }
    this.scale = backing / size;
    this.geometryValue = mapGeometry(size);
    this.arc = this.makeArc();
    this.hatch = null;
    this.rebuildFills();
    this.baseDirty = true;
    this.overlayDirty = true;
    this.paint();
  }

  setTheme(theme: MapTheme): void {
    this.theme = theme;
    this.hatch = null;
    this.rebuildFills();
    this.invalidate(true, true);
  }

  setLayout(layout: DiskMapLayout): void {
    if (layout === this.layoutValue) return;
    const old = { layout: this.layoutValue, cur: this.cur, tgt: this.tgt, eased: this.eased };
    const moving = this.transitioning && old.layout !== null;
    this.layoutValue = layout;
    const count = layout.x0.length;
    this.cur = new Float64Array(count * 4);
    this.tgt = new Float64Array(count * 4);
    this.rebuildFills();
    if (count === 0) {
      this.focus = -1;
      this.rest();
      this.invalidate(true, true);
      return;
    }
    this.focus = layout.indexByKey.get(this.focusKey) ?? 0;
    projectToFocus(layout, this.focus, this.tgt);
    if (moving && old.layout !== null) {
      // Entries both layouts hold continue from where they are on screen; the clock keeps going.
      this.cur.set(this.tgt);
      const e = old.eased;
      for (let i = 0; i < count; i += 1) {
        const j = old.layout.indexByKey.of(layout.entries, i);
        if (j === undefined) continue;
        for (let k = 0; k < 4; k += 1) {
          const from = old.cur[j * 4 + k];
          this.cur[i * 4 + k] = from + (old.tgt[j * 4 + k] - from) * e;
        }
      }
      this.eased = e;
      this.transitionStart = this.now() - (1 - Math.cbrt(1 - e)) * transitionMs;
      this.transitionPending = false;
    } else {
      this.rest();
    }
    this.invalidate(true, true);
  }

  setFocus(key: string, animate: boolean): boolean {
    this.focusKey = key;
    const layout = this.layoutValue;
    const index = layout?.indexByKey.get(key);
    if (layout === null || index === undefined) return false;
    if (index === this.focus) return true;
    if (animate && this.focus >= 0) {
      for (let k = 0; k < this.cur.length; k += 1) this.cur[k] += (this.tgt[k] - this.cur[k]) * this.eased;
      projectToFocus(layout, index, this.tgt);
      this.focus = index;
      this.eased = 0;
      this.transitionPending = true;
      this.transitionStart = null;
      this.lastFrameAt = null;
    } else {
      projectToFocus(layout, index, this.tgt);
      this.focus = index;
      this.rest();
    }
    this.invalidate(true, true);
    return true;
  }

  setHover(key: string | null): void {
    if (key === this.hoverKey) return;
    this.hoverKey = key;
    this.invalidate(false, true);
  }

  setCenterHover(hovered: boolean): void {
    if (hovered === this.centerHovered) return;
    this.centerHovered = hovered;
    this.invalidate(false, true);
  }

  hitTest(x: number, y: number): MapHit | null {
    if (!this.ready || this.layoutValue === null) return null;
    return hitTestLayout(this.layoutValue, this.focus, this.geometryValue, x, y);
  }

  drawNow(time: number): void {
    if (this.destroyed || !this.ready) return;
    const started = this.now();
    let interval: number | null = null;
    if (this.transitionPending) {
      this.transitionStart = time;
      this.transitionPending = false;
    }
    if (this.transitionStart !== null) {
      const p = Math.min(1, Math.max(0, (time - this.transitionStart) / transitionMs));
      this.eased = 1 - (1 - p) ** 3;
      if (this.lastFrameAt !== null) interval = time - this.lastFrameAt;
      this.lastFrameAt = time;
      if (p >= 1) this.rest();
      this.baseDirty = true;
      this.overlayDirty = true;
    }
    this.paint();
    this.stats.record(this.now() - started, interval);
    if (this.transitionStart !== null) this.schedule();
  }

  invalidate(base: boolean, overlay: boolean): void {
    this.baseDirty ||= base;
    this.overlayDirty ||= overlay;
    this.schedule();
  }

  destroy(): void {
    this.destroyed = true;
    if (this.frame !== 0) this.cancelFrame(this.frame);
    this.frame = 0;
  }

  private rest(): void {
    this.cur.set(this.tgt);
    this.eased = 1;
    this.transitionStart = null;
    this.transitionPending = false;
    this.lastFrameAt = null;
  }

  private schedule(): void {
    if (this.destroyed || !this.ready || this.frame !== 0) return;
    this.frame = this.requestFrame((time) => {
      this.frame = 0;
      this.drawNow(time);
    });
  }

  private makeArc(): Arc<unknown, ArcRecord> {
    return arcGenerator<ArcRecord>().padRadius(this.geometryValue.radius).cornerRadius(0);
  }

  private paint(): void {
    if (!this.ready) return;
    if (this.baseDirty) this.drawBase(this.base!);
    if (this.overlayDirty) this.drawOverlay(this.overlay!);
    this.baseDirty = false;
    this.overlayDirty = false;
  }

  /** The entry's on-screen position, into the scratch array. */
  private position(index: number): Float64Array {
    const o = index * 4;
    for (let k = 0; k < 4; k += 1) {
      const target = this.tgt[o + k];
      this.scratch[k] = this.eased >= 1 ? target : this.cur[o + k] + (target - this.cur[o + k]) * this.eased;
    }
    return this.scratch;
  }

  private visible(p: Float64Array): boolean {
    return isArcVisible(this.geometryValue, p[0], p[1], p[2], p[3]);
  }

  private addArc(p: Float64Array): void {
    const g = this.geometryValue;
    const inner = ringRadius(g, p[2]);
    const r = this.record;
    r.innerRadius = inner;
    r.outerRadius = Math.max(inner, ringRadius(g, p[3]) - 0.75);
    r.startAngle = p[0];
    r.endAngle = p[1];
    r.padAngle = Math.min((p[1] - p[0]) / 2, 0.004);
    this.arc(r);
  }

  private clearLayer(context: CanvasRenderingContext2D, fill: boolean): void {
    const size = this.geometryValue.radius * 2;
    context.setTransform(this.scale, 0, 0, this.scale, 0, 0);
    if (fill && this.theme.background !== "transparent") {
      context.fillStyle = this.theme.background;
      context.fillRect(0, 0, size, size);
    } else {
      context.clearRect(0, 0, size, size);
    }
  }

  private drawBase(context: CanvasRenderingContext2D): void {
    this.clearLayer(context, true);
    const layout = this.layoutValue;
    if (layout === null || this.focus < 0) return;
    context.translate(this.geometryValue.radius, this.geometryValue.radius);
    this.arc.context(fillOnly(context));
    let run = -1;
    let inPath = 0;
    const { drawOrder, entries } = layout;
    for (let i = 0; i < drawOrder.length; i += 1) {
      const index = drawOrder[i];
      const p = this.position(index);
      if (!this.visible(p)) continue;
      const slot = entries.paletteSlot(index);
      if (slot !== run) {
        if (run >= 0) context.fill();
        context.fillStyle = this.fills[slot] ?? this.theme.mutedForeground;
        context.beginPath();
        run = slot;
        inPath = 0;
      } else if (inPath === arcsPerFill) {
        // Same colour, fresh path: the segments never overlap, so the picture is the same.
        context.fill();
        context.beginPath();
        inPath = 0;
      }
      this.addArc(p);
      inPath += 1;
    }
    if (run >= 0) context.fill();
  }

  private drawOverlay(context: CanvasRenderingContext2D): void {
    this.clearLayer(context, false);
    const layout = this.layoutValue;
    if (layout === null || this.focus < 0) return;
    const g = this.geometryValue;
    context.translate(g.radius, g.radius);
    let shown = -1;
    const hovered = this.hoverKey === null ? undefined : layout.indexByKey.get(this.hoverKey);
    if (hovered !== undefined) {
      const p = this.position(hovered);
      if (this.visible(p)) {
        this.arc.context(context);
        context.fillStyle = segmentColor(layout.palette[layout.entries.paletteSlot(hovered)], true) ?? this.theme.mutedForeground;
        context.beginPath();
        this.addArc(p);
        context.fill();
        context.lineWidth = 1.5;
        context.strokeStyle = this.theme.foreground;
        context.stroke();
        shown = hovered;
      }
    }
    if (this.canDrillOut) {
      context.fillStyle = `rgba(255, 255, 255, ${this.centerHovered ? 0.12 : 0.05})`;
      context.beginPath();
      context.arc(0, 0, Math.max(0, g.hole - 3), 0, tau);
      context.fill();
    }
    this.drawLabel(context, layout, shown >= 0 ? shown : this.focus, shown >= 0 && shown !== this.focus);
  }

  private drawLabel(context: CanvasRenderingContext2D, layout: DiskMapLayout, index: number, withShare: boolean): void {
    const entry = layout.entries.at(index)!;
    const focused = layout.entries.at(this.focus)!;
    const maxWidth = (this.geometryValue.hole - 8) * 2;
    context.textAlign = "center";
    context.textBaseline = "middle";

    context.font = `600 13px ${labelFonts}`;
    context.fillStyle = this.theme.foreground;
    const first = entry.kind === "smallerItems" ? `Smaller Items (${formatCount(entry.itemCount)})` : entry.name;
    context.fillText(shorten(context, first, maxWidth), 0, -8, maxWidth);

    let second = entry.itemType === "restricted" ? "Size unknown" : formatBytes(entry.sizeOnDiskBytes);
    if (withShare) {
      const share = formatPercent(entry.sizeOnDiskBytes, focused.sizeOnDiskBytes);
      if (share !== "") second += ` · ${share}`;
    }
    context.font = `12px ${labelFonts}`;
    context.fillStyle = this.theme.mutedForeground;
    context.fillText(second, 0, 9, maxWidth);
  }

  private rebuildFills(): void {
    const palette = this.layoutValue?.palette ?? [];
    this.fills = palette.map((style) => segmentColor(style, false) ?? this.hatchFill());
  }

  private hatchFill(): Fill {
    if (this.hatch !== null && this.hatchScale === this.scale) return this.hatch;
    this.hatch = makeHatch(this.base, this.scale, this.theme.background);
    this.hatchScale = this.scale;
    return this.hatch;
  }
}

/** The name minus trailing characters and with "…" when it is wider than the room. */
function shorten(context: CanvasRenderingContext2D, text: string, maxWidth: number): string {
  if (context.measureText(text).width <= maxWidth) return text;
  const characters = Array.from(text);
  let low = 1;
  let high = characters.length - 1;
  let best = 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (context.measureText(`${characters.slice(0, mid).join("")}…`).width <= maxWidth) {
      best = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return `${characters.slice(0, best).join("")}…`;
}

function makeHatch(base: CanvasRenderingContext2D | null, scale: number, background: string): Fill {
  if (base === null || typeof document === "undefined" || typeof DOMMatrix === "undefined") return hatchFallback;
  const tile = Math.max(1, Math.round(8 * scale));
  const canvas = document.createElement("canvas");
  canvas.width = tile;
  canvas.height = tile;
  const context = canvas.getContext("2d");
  if (context === null) return hatchFallback;
  if (background !== "transparent") {
    context.fillStyle = background;
    context.fillRect(0, 0, tile, tile);
  }
  context.strokeStyle = "rgba(255, 255, 255, 0.28)";
  context.lineWidth = Math.max(1, scale);
  context.beginPath();
  context.moveTo(-tile / 2, tile);
  context.lineTo(tile, -tile / 2);
  context.moveTo(0, 1.5 * tile);
  context.lineTo(1.5 * tile, 0);
  context.stroke();
  const pattern = base.createPattern(canvas, "repeat");
  if (pattern === null || typeof pattern.setTransform !== "function") return hatchFallback;
  pattern.setTransform(new DOMMatrix([1 / scale, 0, 0, 1 / scale, 0, 0]));
  return pattern;
}
