// Quiet input: refreshed answers wait while a pointer is held and for 250 ms after the last
// press, release, key or scroll, so that lists and the map do not shift under the pointer.

const quietAfterMs = 250;
const pollMs = 50;

let pointerHeld = false;
let busyUntil = 0;

/** Whether the user is pointing or typing right now. */
export function isInputActive(): boolean {
  return pointerHeld || performance.now() < busyUntil;
}

/** Installs the listeners behind isInputActive; the answer removes them and resets the state. */
export function installInputQuietTracker(target: Window = window): () => void {
  const touch = () => {
    busyUntil = performance.now() + quietAfterMs;
  };
  const press = () => {
    pointerHeld = true;
    touch();
  };
  const release = () => {
    pointerHeld = false;
    touch();
  };
  const capture = { capture: true } as const;
  target.addEventListener("pointerdown", press, capture);
  target.addEventListener("pointerup", release, capture);
  target.addEventListener("pointercancel", release, capture);
  target.addEventListener("blur", release);
  target.addEventListener("keydown", touch, capture);
  target.addEventListener("scroll", touch, capture);
  return () => {
    target.removeEventListener("pointerdown", press, capture);
    target.removeEventListener("pointerup", release, capture);
    target.removeEventListener("pointercancel", release, capture);
    target.removeEventListener("blur", release);
    target.removeEventListener("keydown", touch, capture);
    target.removeEventListener("scroll", touch, capture);
    pointerHeld = false;
    busyUntil = 0;
  };
}

function cancellation(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The query was cancelled", "AbortError");
}

/** Resolves once input is quiet; rejects with the cancellation when the signal aborts. */
export async function waitForQuietInput(signal?: AbortSignal): Promise<void> {
  while (isInputActive()) {
    if (signal?.aborted) throw cancellation(signal);
    await new Promise((resolve) => setTimeout(resolve, pollMs));
  }
  if (signal?.aborted) throw cancellation(signal);
}
