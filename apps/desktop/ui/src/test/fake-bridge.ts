// A stand-in for the shell's bridge in unit tests: commands answer from a handler table, and a
// test can send messages on any channel the page opened.
import type { CommandBridge } from "../ipc";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  /** Sends a message on a channel, as the shell would with that position. */
  send(channelId: number, index: number, message: unknown): void;
  uninstall(): void;
}

/** Installs the fake; a handler that throws makes the invocation reject with that value. */
export function installFakeBridge(handlers: Record<string, Handler>): FakeBridge {
  const receivers = new Map<number, (index: number, message: unknown) => void>();
  const calls: FakeBridge["calls"] = [];
  let nextChannel = 1;
  const bridge: CommandBridge = {
    async invoke(command, args) {
      calls.push({ command, args });
      const handler = handlers[command];
      if (handler === undefined) throw `unknown command ${command}`;
      return handler(args);
    },
    openChannel(receive) {
      const id = nextChannel++;
      receivers.set(id, receive);
      return id;
    },
  };
  (globalThis as { __TALLOWBEE_BRIDGE__?: CommandBridge }).__TALLOWBEE_BRIDGE__ = bridge;
  return {
    calls,
    send(channelId, index, message) {
      receivers.get(channelId)?.(index, message);
    },
    uninstall() {
      delete (globalThis as { __TALLOWBEE_BRIDGE__?: CommandBridge }).__TALLOWBEE_BRIDGE__;
    },
  };
}

/** The id inside a channel handle text. */
export function channelId(handle: unknown): number {
  const text = JSON.parse(JSON.stringify(handle)) as string;
  return Number(text.slice("__CHANNEL__:".length));
}
