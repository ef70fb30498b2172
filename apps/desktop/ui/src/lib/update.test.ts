import { afterEach, describe, expect, it } from "vitest";
import type { UpdateStatus } from "../bindings";
import { channelId, installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { createQueryClient, queryKeys } from "./query";
import {
  downloadProgressText,
  mergeUpdateStatus,
  offeredUpdateVersion,
  subscribeUpdateProgress,
  updateFailureText,
  type UpdateRecord,
} from "./update";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

const available: UpdateStatus = { status: "available", version: "1.2.0" };
const checkFailed: UpdateStatus = { status: "failed", stage: "check", reason: "endpointUnreachable", message: "x" };
const downloadFailed: UpdateStatus = { status: "failed", stage: "download", reason: "signatureInvalid", message: "x" };

describe("the update record", () => {
  it("keeps the offered version through later statuses and offers it where the frame should", () => {
    // Each status in turn, with the version the frame offers afterwards.
    const steps: Array<[UpdateStatus, string | null]> = [
      [{ status: "idle" }, null],
      [{ status: "checking" }, null],
      [available, "1.2.0"],
      [{ status: "checking" }, "1.2.0"],
      [{ status: "downloading", received: 0, total: null }, "1.2.0"],
      [downloadFailed, "1.2.0"],
      [{ status: "ready", version: "1.2.1", installer: "msi" }, "1.2.1"],
      [{ status: "installing" }, "1.2.1"],
      [{ status: "failed", stage: "install", reason: "installerLaunchFailed", message: "x" }, "1.2.1"],
      [checkFailed, null],
      [{ status: "checking" }, "1.2.1"],
      [{ status: "upToDate" }, null],
    ];
    let record: UpdateRecord | undefined;
    for (const [status, offered] of steps) {
      record = mergeUpdateStatus(record, status);
      expect(record.status).toEqual(status);
      expect(offeredUpdateVersion(record), JSON.stringify(status)).toBe(offered);
    }
    expect(offeredUpdateVersion(undefined)).toBeNull();
  });
});

describe("update texts", () => {
  it.each([
    [0, null, "Downloading 0.0 MB"],
    [1572864, null, "Downloading 1.5 MB"],
    [26214400, 52428800, "Downloading 25.0 of 50.0 MB"],
    [52428800, 52428800, "Downloading 50.0 of 50.0 MB"],
  ])("%d of %s bytes", (received, total, text) => {
    expect(downloadProgressText(received, total)).toBe(text);
  });

  it.each([
    ["signatureInvalid", "The update could not be verified."],
    ["installerLaunchFailed", "The update could not be installed."],
    ["endpointUnreachable", "The update could not be downloaded."],
    ["other", "The update could not be downloaded."],
  ] as const)("failure %s", (reason, text) => {
    expect(updateFailureText({ status: "failed", stage: "download", reason, message: "" })).toBe(text);
  });
});

describe("the update progress subscription", () => {
  it("subscribes once per client, writes every message, and tries again after a failure", async () => {
    let refuse = true;
    bridge = installFakeBridge({
      subscribe_update_progress: () => {
        if (refuse) throw "The command subscribe_update_progress is not allowed";
        return available;
      },
    });
    const client = createQueryClient();
    subscribeUpdateProgress(client);
    await Promise.resolve();
    await Promise.resolve();
    refuse = false;
    subscribeUpdateProgress(client);
    subscribeUpdateProgress(client);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const subscriptions = bridge.calls.filter((call) => call.command === "subscribe_update_progress");
    expect(subscriptions).toHaveLength(2);
    expect(client.getQueryData(queryKeys.update.state)).toEqual({ status: available, version: "1.2.0" });

    bridge.send(channelId(subscriptions[1]?.args.onProgress), 0, checkFailed);
    expect(client.getQueryData(queryKeys.update.state)).toEqual({ status: checkFailed, version: "1.2.0" });
  });

  it("keeps a status the channel brought before the subscription's own answer", async () => {
    // The back end sends the current status at once, then the download ends before the answer
    // (that same first status) reaches the page; nothing is published after ready.
    const downloading: UpdateStatus = { status: "downloading", received: 0, total: null };
    const ready: UpdateStatus = { status: "ready", version: "1.2.0", installer: "nsis" };
    bridge = installFakeBridge({
      subscribe_update_progress: (args) => {
        bridge?.send(channelId(args.onProgress), 0, downloading);
        bridge?.send(channelId(args.onProgress), 1, ready);
        return downloading;
      },
    });
    const client = createQueryClient();
    subscribeUpdateProgress(client);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(client.getQueryData(queryKeys.update.state)).toEqual({ status: ready, version: "1.2.0" });
  });
});
