import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemInspection } from "../../../bindings";
import { createQueryClient, discardScanTree } from "../../../lib/query";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { storageItem } from "../../../test/items";
import { FileInspector, InspectionPreview, InspectorPanel } from "./file-inspector";

const file = storageItem(7, { name: "a.txt", path: "C:\\Work\\a.txt", itemType: "file" });

function inspection(demoMode: boolean): ItemInspection {
  return {
    metadata: {
      fullPath: "C:\\Work\\Full\\a.txt",
      logicalBytes: 3,
      sizeOnDiskBytes: 4096,
      createdAtEpochSeconds: null,
      modifiedAtEpochSeconds: null,
      accessedAtEpochSeconds: null,
      fileType: "Text",
      owner: null,
      access: "readable",
      cloudState: "local",
      compressed: false,
      sparse: false,
      hardLinkCount: null,
      media: null,
    },
    preview: { kind: "text", content: "abc", bytesRead: 3 },
    demoMode,
  };
}

let bridge: FakeBridge;
let client: QueryClient;
let answer: () => Promise<ItemInspection>;
const writeText = vi.fn(async (_text: string) => {});

beforeEach(() => {
  client = createQueryClient();
  answer = async () => inspection(false);
  writeText.mockClear();
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  bridge = installFakeBridge({
    get_item_inspection: () => answer(),
    open_item: () => {
      throw { message: "Could not open C:\\Work\\a.txt: Access is denied." };
    },
  });
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

const wrap = (node: React.ReactNode) => <QueryClientProvider client={client}>{node}</QueryClientProvider>;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("FileInspector", () => {
  it("keeps the actions off in Demo Mode while Copy takes the full path", async () => {
    answer = async () => inspection(true);
    render(wrap(<FileInspector scanId="1" item={file} onClose={() => {}} />));
    await screen.findByLabelText("Text preview of a.txt");
    expect(["Open", "Show in File Explorer", "Properties"].map((name) => button(name).disabled)).toEqual([true, true, true]);
    fireEvent.click(button("Copy Path"));
    await screen.findByText("Path copied");
    expect(writeText).toHaveBeenCalledWith("C:\\Work\\Full\\a.txt");
  });

  it("copies the item's path while loading, and shows an action's failure in the status line", async () => {
    let release: (value: ItemInspection) => void = () => {};
    answer = () => new Promise((resolve) => (release = resolve));
    render(wrap(<FileInspector scanId="1" item={file} onClose={() => {}} />));
    expect(screen.getByRole("status", { name: "Loading the File Inspector" })).toBeTruthy();
    expect(button("Open").disabled).toBe(true);
    fireEvent.click(button("Copy Path"));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("C:\\Work\\a.txt"));

    release(inspection(false));
    await screen.findByText("Full path");
    fireEvent.click(button("Open"));
    await screen.findByText("Could not open C:\\Work\\a.txt: Access is denied.");
    expect(button("Open").disabled).toBe(false);
  });

  it("shows a failed inspection with its message and tries again", async () => {
    answer = async () => {
      throw { message: "File inspection could not finish" };
    };
    render(wrap(<FileInspector scanId="1" item={file} onClose={() => {}} />));
    await screen.findByText("The item could not be inspected");
    expect(screen.getByText("File inspection could not finish")).toBeTruthy();
    answer = async () => inspection(false);
    fireEvent.click(button("Try again"));
    await screen.findByText("Full path");
  });

  it("closes on Escape, and an item opened again within five minutes is asked for once", async () => {
    const onClose = vi.fn();
    const view = render(wrap(<InspectorPanel scanId="1" item={file} onClose={onClose} />));
    const preview = await screen.findByLabelText("Text preview of a.txt");
    fireEvent.keyDown(preview, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    view.rerender(wrap(<InspectorPanel scanId="1" item={null} onClose={onClose} />));
    view.rerender(wrap(<InspectorPanel scanId="1" item={{ ...file }} onClose={onClose} />));
    await screen.findByLabelText("Text preview of a.txt");
    expect(bridge.calls.filter((call) => call.command === "get_item_inspection")).toHaveLength(1);
  });

  it("asks nothing while it closes after the scan's tree was renumbered", async () => {
    const view = render(wrap(<InspectorPanel scanId="1" item={file} onClose={() => {}} />));
    await screen.findByLabelText("Text preview of a.txt");
    // In the new numbering the closing item's id names another item.
    answer = async () => ({ ...inspection(false), preview: { kind: "text", content: "another item", bytesRead: 12 } });
    await discardScanTree(client, "1");
    view.rerender(wrap(<InspectorPanel scanId="1" item={null} onClose={() => {}} />));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("another item")).toBeNull();
    expect(bridge.calls.filter((call) => call.command === "get_item_inspection")).toHaveLength(1);
  });

  it("closes on the first Escape while a button's tooltip is open", async () => {
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(wrap(<FileInspector scanId="1" item={file} onClose={onClose} />));
    await screen.findByText("Full path");
    for (let step = 0; step < 10 && document.activeElement !== button("Close the inspector"); step++) await user.tab();
    await screen.findByText("Close the Inspector");
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("InspectionPreview", () => {
  it("says so when an image's bytes cannot be shown", () => {
    render(<InspectionPreview preview={{ kind: "image", dataUrl: "data:image/png;base64,iVBORw0KGgo=", bytesRead: 8 }} name="cut.png" />);
    fireEvent.error(screen.getByAltText("Preview of cut.png"));
    expect(screen.queryByAltText("Preview of cut.png")).toBeNull();
    expect(screen.getByText("This file does not contain a supported preview.")).toBeTruthy();
  });
});
