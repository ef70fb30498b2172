import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../lib/query";
import { writeUpdateStatus } from "../lib/update";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { UpdateDialog } from "./update-dialog";

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge?.uninstall();
  bridge = undefined;
});

describe("UpdateDialog", () => {
  it("shows a refused install until a later poll finds nothing blocking", async () => {
    // A scan started between two polls: the install itself refuses, the next poll is clear.
    bridge = installFakeBridge({
      update_install_blocker: () => null,
      install_update: () => {
        throw { message: "Finish or cancel the running Scan first." };
      },
    });
    const client = createQueryClient();
    writeUpdateStatus(client, { status: "ready", version: "1.2.0", installer: "nsis" });
    render(
      <QueryClientProvider client={client}>
        <UpdateDialog open onClose={() => {}} returnFocusTo={null} />
      </QueryClientProvider>,
    );
    const restart = await screen.findByRole("button", { name: "Restart now" });
    await waitFor(() => expect((restart as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(restart);
    expect((await screen.findByRole("status")).textContent).toBe("Finish or cancel the running Scan first.");
    expect((restart as HTMLButtonElement).disabled).toBe(true);
    // Only a later poll, a second or more away, can clear it.
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect((restart as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText("Windows will ask for permission to install.")).toBeNull();
  });
});
