import { describe, expect, it } from "vitest";
import { fixtureTree, type FixtureNode } from "./fixture-tree";
import { buildDiskMapLayout } from "./layout";
import { DiskMapRenderer, formatFrameStats, type FrameSample } from "./renderer";

// A 2-D context that records what is drawn; text is 6 px per character wide, so 18 characters fit the 640-pixel label.
function recordingCanvas() {
  const calls: Array<[string, unknown[]]> = [];
  const state: Record<string, unknown> = {};
  const context = new Proxy(state, {
    get(target, name: string) {
      if (name in target) return target[name];
      if (name === "measureText") return (text: string) => ({ width: Array.from(text).length * 6 });
      if (name === "createPattern") return () => ({ setTransform() {} });
      return (...args: unknown[]) => {
        calls.push([name, args]);
      };
    },
    set(target, name: string, value) {
      target[name] = value;
      calls.push([`=${name}`, [value]]);
      return true;
    },
  });
  const canvas = { width: 0, height: 0, style: {} as Record<string, string>, getContext: () => context };
  return { canvas: canvas as unknown as HTMLCanvasElement & { style: Record<string, string> }, calls };
}

function engine(hasContext = true) {
  const base = recordingCanvas();
  const overlay = recordingCanvas();
  if (!hasContext) (overlay.canvas as unknown as { getContext: () => null }).getContext = () => null;
  let clock = 0;
  let nextFrame = 1;
  const frames: Array<(time: number) => void> = [];
  const samples: FrameSample[] = [];
  const renderer = new DiskMapRenderer(base.canvas, overlay.canvas, (s) => samples.push(s), {
    requestFrame: (callback) => {
      frames.push(callback);
      return nextFrame++;
    },
    cancelFrame: () => {},
    now: () => clock,
  });
  return {
    renderer,
    base,
    overlay,
    samples,
    frames,
    setClock: (t: number) => (clock = t),
    /** Runs the one outstanding frame at a time. */
    frame(time: number) {
      clock = time;
      expect(frames.length).toBeLessThanOrEqual(1);
      frames.shift()?.(time);
    },
  };
}

const shape: FixtureNode = {
  name: "root",
  type: "drive",
  children: [
    { name: "X", size: 20 },
    { name: "A", children: [{ name: "a1", size: 25 }, { name: "a very long folder name indeed", children: [{ name: "aaa", size: 25 }] }] },
    { name: "R", type: "restricted", size: 20 },
    { group: 10, count: 7 },
  ],
};
const tree = fixtureTree(shape);
const layout = buildDiskMapLayout(tree);
const key = (name: string) => String(tree.id(name));
const texts = (calls: Array<[string, unknown[]]>) => calls.filter(([name]) => name === "fillText").map(([, args]) => args[0]);

function mounted() {
  const e = engine();
  e.renderer.setSize(640, 1);
  e.renderer.setFocus(key("root"), false);
  e.renderer.setLayout(layout);
  e.frame(0);
  return e;
}

describe("DiskMapRenderer", () => {
  it.each([
    [401, 1.5, 601],
    [401, 0.5, 401],
    [0, 2, 2],
  ])("a side of %s at ratio %s has %s backing pixels", (side, ratio, backing) => {
    const { renderer, base } = engine();
    renderer.setSize(side, ratio);
    expect(base.canvas.width).toBe(backing);
    expect(base.canvas.style.width).toBe(`${Math.max(1, side)}px`);
  });

  it("fills each run of one style once and leaves the focus itself undrawn", () => {
    const { base } = mounted();
    const fills = base.calls.filter(([name]) => name === "fill").length;
    // X, A, a1, the long folder, aaa, R and the group: seven styles; the root is the hole.
    expect(fills).toBe(7);
  });

  it("fills one style's many segments in runs of at most 64, every segment drawn and none closed", () => {
    // 200 files of one size at depth 1 share one style.
    const many = buildDiskMapLayout(fixtureTree({ name: "root", children: Array.from({ length: 200 }, () => ({ size: 1 })) }));
    const e = engine();
    e.renderer.setSize(640, 1);
    e.renderer.setFocus("0", false);
    e.renderer.setLayout(many);
    e.frame(16);
    const runs: number[] = [];
    let arcs = 0;
    for (const [name] of e.base.calls) {
      if (name === "moveTo") arcs += 1;
      if (name === "fill") runs.push(arcs);
      if (name === "fill" || name === "beginPath") arcs = 0;
    }
    expect(runs.filter((n) => n > 0)).toEqual([64, 64, 64, 8]);
    expect(e.base.calls.map(([name]) => name)).not.toContain("closePath");
  });

  it("draws a nearly straight arc as its chord and a curved one as an arc", () => {
    // A file over 99.7 % of the turn and a folder (another fill) over 0.3 %: its arcs bulge by
    // under a hundredth of a pixel.
    const two = buildDiskMapLayout(fixtureTree({ name: "root", children: [{ size: 99_700 }, { name: "f", type: "folder", size: 300 }] }));
    const e = engine();
    e.renderer.setSize(640, 1);
    e.renderer.setFocus("0", false);
    e.renderer.setLayout(two);
    e.frame(16);
    const fills: string[][] = [[]];
    for (const [name] of e.base.calls) {
      if (name === "fill") fills.push([]);
      else if (name === "arc" || name === "lineTo") fills.at(-1)!.push(name);
    }
    const [wide, sliver] = fills.filter((run) => run.length > 0);
    expect(wide).toContain("arc");
    expect(sliver).not.toContain("arc");
    expect(sliver.length).toBeGreaterThanOrEqual(2);
  });

  it("eases a drill over 500 ms, one frame at a time", () => {
    const e = mounted();
    expect(e.renderer.setFocus(key("A"), true)).toBe(true);
    expect(e.renderer.transitioning).toBe(true);
    for (const time of [1000, 1100, 1250, 1400]) e.frame(time);
    expect(e.renderer.transitioning).toBe(true);
    e.frame(1500);
    expect(e.renderer.transitioning).toBe(false);
    expect(e.frames).toHaveLength(0);
    expect(e.renderer.setFocus("404", true)).toBe(false);
    expect(e.renderer.focusIndex).toBe(layout.indexByKey.get(key("A")));
  });

  it("keeps a drill's clock when new data arrives mid-motion", () => {
    const e = mounted();
    e.renderer.setFocus(key("A"), true);
    e.frame(1000);
    e.frame(1250);
    e.renderer.setLayout(buildDiskMapLayout(tree));
    e.frame(1400);
    expect(e.renderer.transitioning).toBe(true);
    e.frame(1500);
    expect(e.renderer.transitioning).toBe(false);
  });

  it("jumps without animation, and shows new data at rest at once", () => {
    const e = mounted();
    e.renderer.setFocus(key("A"), false);
    expect(e.renderer.transitioning).toBe(false);
    e.renderer.setLayout(buildDiskMapLayout(tree));
    expect(e.renderer.transitioning).toBe(false);
    expect(e.renderer.focusIndex).toBe(layout.indexByKey.get(key("A")));
  });

  it.each([
    ["the focus without a hover", null, ["root", "100 B"]],
    ["a hovered item with its share", "X", ["X", "20 B · 20%"]],
    ["a restricted item", "R", ["R", "Size unknown · 20%"]],
    ["Smaller Items", "smaller:0", ["Smaller Items (7)", "10 B · 10%"]],
    ["a long name, shortened", "a very long folder name indeed", ["a very long folde…", "25 B · 25%"]],
  ])("labels %s", (_, hovered, lines) => {
    const e = mounted();
    e.overlay.calls.length = 0;
    e.renderer.setHover(hovered === null ? null : hovered.startsWith("smaller:") ? hovered : key(hovered));
    e.frame(10);
    if (hovered !== null) expect(texts(e.overlay.calls)).toEqual(lines);
    else expect(texts(e.overlay.calls)).toEqual([]);
  });

  it("marks the centre as a way back only below the root", () => {
    const e = mounted();
    const discs = () => e.overlay.calls.filter(([name, args]) => name === "arc" && args[2] === 61).length;
    expect(e.renderer.canDrillOut).toBe(false);
    expect(discs()).toBe(0);
    e.renderer.setFocus(key("A"), false);
    e.frame(10);
    expect(e.renderer.canDrillOut).toBe(true);
    expect(discs()).toBe(1);
    expect(e.renderer.hitTest(320, 320)).toEqual({ kind: "center" });
  });

  it("draws and finds nothing without a drawing context", () => {
    const e = engine(false);
    e.renderer.setSize(640, 1);
    e.renderer.setFocus(key("root"), false);
    e.renderer.setLayout(layout);
    expect(e.renderer.ready).toBe(false);
    expect(e.frames).toHaveLength(0);
    expect(e.renderer.hitTest(320, 320)).toBeNull();
  });

  it("reports a sample every 30 draws", () => {
    const e = mounted();
    e.renderer.setFocus(key("A"), true);
    for (let i = 0; i < 29; i += 1) e.frame(1000 + i * 16);
    expect(e.samples).toHaveLength(1);
    expect(e.samples[0]).toMatchObject({ frames: 30, frameAvgMs: 16, frameWorstMs: 16, overBudget: 0 });
  });
});

describe("formatFrameStats", () => {
  it.each<[FrameSample, string]>([
    [
      { frames: 30, drawAvgMs: 1.23, drawWorstMs: 2.5, frameAvgMs: 16.68, frameWorstMs: 18, overBudget: 1 },
      "draw 1.2 ms avg, 2.5 ms worst · frame 16.7 ms avg, 18.0 ms worst, 1 over budget",
    ],
    [
      { frames: 30, drawAvgMs: 0.4, drawWorstMs: 0.9, frameAvgMs: Number.NaN, frameWorstMs: Number.NaN, overBudget: 0 },
      "draw 0.4 ms avg, 0.9 ms worst · no transition",
    ],
  ])("%o", (sample, text) => {
    expect(formatFrameStats(sample)).toBe(text);
  });
});
