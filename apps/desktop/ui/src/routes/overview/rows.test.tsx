import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { DriveSummary } from "../../bindings";
import { DriveRow, type RowActions } from "./rows";

const GiB = 1024 ** 3;
const noop = () => {};
const actions: RowActions = {
  onScan: noop,
  onOpenScan: noop,
  onCancelScan: noop,
  onForgetResults: noop,
  onOpenInFileExplorer: noop,
  onShowProperties: noop,
};

function drive(totalBytes: number, usedBytes: number, availableBytes: number): DriveSummary {
  return {
    id: "c",
    name: "System",
    mountPath: "C:\\",
    fileSystem: "ntfs",
    driveType: "ssd",
    totalBytes,
    usedBytes,
    availableBytes,
    online: true,
    lastScan: null,
  };
}

afterEach(cleanup);

describe("DriveRow", () => {
  it.each([
    ["reserved blocks count as not free", drive(252 * GiB, 40 * GiB, 55 * GiB), 78, "55.0 GB free of 252.0 GB · Running low", "197.0 GB used of 252.0 GB, running low"],
    ["without reserved blocks", drive(100 * GiB, 50 * GiB, 50 * GiB), 50, "50.0 GB free of 100.0 GB", "50.0 GB used of 100.0 GB"],
    ["a used figure above the total", drive(100 * GiB, 120 * GiB, 1 * GiB), 99, "1.0 GB free of 100.0 GB · Critically full", "99.0 GB used of 100.0 GB, critically full"],
    // A connected share that did not answer within the probe's limit has no sizes at all.
    ["sizes that could not be read", drive(0, 0, 0), 0, "Size unknown", "Size unknown"],
  ])("fills the gauge on the caption's base: %s", (_, summary, percent, caption, valueText) => {
    render(<DriveRow drive={summary} state={null} busy={false} actions={actions} />);
    const meter = screen.getByRole("meter", { name: "Used space" });
    expect(meter.getAttribute("aria-valuenow")).toBe(String(percent));
    expect(meter.getAttribute("aria-valuetext")).toBe(valueText);
    expect((meter.firstElementChild as HTMLElement).style.width).toBe(`${percent}%`);
    expect(screen.getByText((_, element) => element?.tagName === "P" && element.textContent === caption)).toBeTruthy();
  });
});
