// The colours of the Disk Map: one hue per top-level branch, lighter and greyer with depth,
// and fixed colours for files, restricted items, Smaller Items and (hatched) Unknown Space.

export type SegmentStyle =
  | { kind: "smaller" }
  | { kind: "unknown" }
  | { kind: "restricted" }
  | { kind: "branch"; hue: number; depth: number; variant: number }
  | { kind: "file"; depth: number };

export function styleKey(style: SegmentStyle): string {
  switch (style.kind) {
    case "branch":
      return `branch:${style.hue}:${style.depth}:${style.variant}`;
    case "file":
      return `file:${style.depth}`;
    default:
      return style.kind;
  }
}

const branchHues = [30, 260, 80, 330, 220, 0, 100, 300, 240, 50, 350, 200, 280, 15, 65];

/** The hue of a root child's branch; greens and teals are kept for nothing. */
export function branchHue(branch: number): number {
  const t = Math.max(0, branch);
  let hue = (branchHues[t % 15] + 7 * Math.floor(t / 15)) % 360;
  if (hue > 120 && hue < 190) hue = (hue + 70) % 360;
  return hue;
}

function oklch(lightness: number, chroma: number, hue: number): string {
  return `oklch(${lightness.toFixed(1)}% ${chroma.toFixed(3)} ${Math.round((hue + 360) % 360)})`;
}

const variantLightness = [0, -5, 4];
const variantHue = [0, 9, -9];

/** The CSS colour of a style; null for the Unknown Space hatch, which is a pattern. */
export function segmentColor(style: SegmentStyle, highlighted: boolean): string | null {
  switch (style.kind) {
    case "branch": {
      const lightness = 64 + variantLightness[style.variant];
      const chroma = Math.max(0.06, 0.15 - style.depth * 0.012);
      const hue = style.hue + variantHue[style.variant];
      return highlighted ? oklch(lightness + 12, chroma + 0.02, hue) : oklch(lightness, chroma, hue);
    }
    case "file":
      return oklch(50 - style.depth * 1.5 + (highlighted ? 16 : 0), 0, 0);
    case "restricted":
      return highlighted ? oklch(83, 0.13, 296) : oklch(73, 0.15, 296);
    case "unknown":
      return highlighted ? oklch(60, 0, 0) : null;
    case "smaller":
      return highlighted ? "rgba(200, 200, 200, 0.43)" : "rgba(200, 200, 200, 0.28)";
  }
}
