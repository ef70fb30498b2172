// The details panel's width, kept between runs in local storage.
export const panelWidthKey = "tallowbee.detailsPanelWidth";
export const minPanelWidth = 260;
export const maxPanelWidth = 640;
const defaultPanelWidth = 340;

export function clampPanelWidth(width: number): number {
  return Math.min(maxPanelWidth, Math.max(minPanelWidth, Math.round(width)));
}

/** Absent or unreadable gives 340; anything else is rounded and clamped. */
export function parsePanelWidth(stored: string | null): number {
  if (stored === null) return defaultPanelWidth;
  const value = Number.parseInt(stored, 10);
  return Number.isFinite(value) ? clampPanelWidth(value) : defaultPanelWidth;
}

export function readPanelWidth(): number {
  try {
    return parsePanelWidth(window.localStorage.getItem(panelWidthKey));
  } catch {
    return defaultPanelWidth;
  }
}

export function writePanelWidth(width: number): void {
  try {
    window.localStorage.setItem(panelWidthKey, String(clampPanelWidth(width)));
  } catch {
    // A full or blocked storage only loses the remembered width.
  }
}
