// The page's side of the command bridge, which the generated bindings use: invoking a command
// by name with its argument object, and the progress channel that a command streams to. The
// shell installs the bridge object in the page before any script runs.
//
// The contract between the page and the shell:
// - globalThis.__TALLOWBEE_BRIDGE__ (its presence is the shell marker) with invoke(command,
//   args) and openChannel(receive); messages carry their index in the channel.
// - Shell facility commands go through invoke:
//   "plugin:dialog|open" with {options:{directory:true, multiple:false}} answers a C:\... path
//   or null; "plugin:window|start_dragging"; "plugin:event|listen" {event, target:{kind:"Any"}
//   | {kind:"WebviewWindow", label}, handler:"__CHANNEL__:<id>"} answers a listener id, and
//   each event arrives on that channel as {event, id, payload}; "plugin:event|unlisten"
//   {event, eventId}.
// - Events: "tallowbee://native-product-analytics"; window resized "tallowbee://resize";
//   drag and drop "tallowbee://drag-enter" {paths, position}, "tallowbee://drag-over"
//   {position}, "tallowbee://drag-drop" {paths, position} (paths in C:\ form),
//   "tallowbee://drag-leave" null.
// - Drag region: the attribute data-tallowbee-drag-region="true"; the injected script starts
//   a window move on a primary press that lands on a marked element itself.

/** What the shell provides to the page. */
export interface CommandBridge {
  /** Calls a command; resolves with its answer, rejects with its failure value. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Registers a receiver for one channel and answers the channel's id. Each message arrives
   * with its position in that channel's sequence, counted from 0.
   */
  openChannel(receive: (index: number, message: unknown) => void): number;
}

function installedBridge(): CommandBridge | undefined {
  return (globalThis as { __TALLOWBEE_BRIDGE__?: CommandBridge }).__TALLOWBEE_BRIDGE__;
}

/** Whether the page runs inside the application shell: the bridge is its presence marker. */
export function isInsideShell(): boolean {
  return installedBridge() !== undefined;
}

function bridge(): CommandBridge {
  const installed = installedBridge();
  if (installed === undefined) {
    throw new Error("The Tallowbee command bridge is not available in this page.");
  }
  return installed;
}

/** Calls a command of the back end. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

/**
 * A progress channel: passed to one command as its `onProgress` argument, it hands every
 * payload the back end sends to `onmessage`, once each and in the order sent, holding back a
 * message that arrives before its predecessors.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #next = 0;
  #early = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage !== undefined) this.onmessage = onmessage;
    this.id = bridge().openChannel((index, message) => this.#receive(index, message as T));
  }

  #receive(index: number, message: T): void {
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next += 1;
      this.onmessage(next);
    }
  }

  /** The channel travels in the argument object as its handle text. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** Who an event subscription listens to: any sender, or one window by its label. */
export type EventTarget = { kind: "Any" } | { kind: "WebviewWindow"; label: string };

/** The page's own window. */
export const mainWindow: EventTarget = { kind: "WebviewWindow", label: "main" };

/** One event as the shell delivers it on the subscription's channel. */
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/**
 * Subscribes to a shell event; answers the function that ends the subscription. Each event
 * arrives on a channel of its own, in the order the shell sent them.
 */
export async function listen<T>(
  event: string,
  target: EventTarget,
  handler: (event: ShellEvent<T>) => void,
): Promise<() => Promise<void>> {
  const channel = new Channel<ShellEvent<T>>(handler);
  const eventId = await invoke<number>("plugin:event|listen", {
    event,
    target,
    handler: channel.toJSON(),
  });
  return async () => {
    await invoke<null>("plugin:event|unlisten", { event, eventId });
  };
}
