import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { storageItem } from "../../test/items";
import { KnownLocationGuidance } from "./known-location-guidance";

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge?.uninstall();
});

describe("KnownLocationGuidance", () => {
  // The card stays mounted as the focus moves: a request made for the last focus belongs to it.
  it("leaves a request made for the last focus out of the next", async () => {
    const answers: Array<(failure: string) => void> = [];
    bridge = installFakeBridge({
      open_windows_settings: () => new Promise((_, reject) => answers.push(reject)),
    });
    const downloads = storageItem(2, { knownLocation: "downloads" });
    const bin = storageItem(3, { knownLocation: "recycleBin" });
    const work = storageItem(4);
    const { rerender } = render(<KnownLocationGuidance item={downloads} />);
    fireEvent.click(screen.getByRole("button", { name: "Open Storage Sense settings" }));
    expect(screen.getByRole("button", { name: "Open Storage Sense settings" })).toHaveProperty("disabled", true);

    rerender(<KnownLocationGuidance item={bin} />);
    screen.getByText("The Windows Recycle Bin");
    const open = screen.getByRole("button", { name: "Open Storage Sense settings" });
    expect(open).toHaveProperty("disabled", false);
    await act(async () => answers[0]("Could not open Windows Settings: no"));
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(open);
    expect(bridge.calls.map((call) => call.command)).toEqual(["open_windows_settings", "open_windows_settings"]);
    await act(async () => answers[1]("Could not open Windows Settings: no"));
    screen.getByRole("alert");
    expect(open).toHaveProperty("disabled", false);

    // Away and back is a new focus: the alert was the last visit's.
    rerender(<KnownLocationGuidance item={work} />);
    expect(screen.queryByText("The Windows Recycle Bin")).toBeNull();
    rerender(<KnownLocationGuidance item={bin} />);
    screen.getByText("The Windows Recycle Bin");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
