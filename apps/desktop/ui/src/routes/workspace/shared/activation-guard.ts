// A click that follows a drill into a folder, or the end of a drag, within 300 ms belongs to
// the gesture before it: the second click of a double-click must not act on the next list.
const guardMs = 300;
let lastActivation = Number.NEGATIVE_INFINITY;

export function markActivation(): void {
  lastActivation = performance.now();
}

export function isActivationRecent(): boolean {
  return performance.now() - lastActivation < guardMs;
}
