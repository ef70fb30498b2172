import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CleanupBasketItem } from "../../../bindings";
import type { CleanupBasketController } from "../use-cleanup-basket";
import { CleanupBasketPanel, CleanupBasketRow } from "./basket-panel";

function item(path: string, overrides: Partial<CleanupBasketItem> = {}): CleanupBasketItem {
  return {
    nodeId: 4,
    parentId: 1,
    path,
    logicalBytes: 10,
    sizeOnDiskBytes: 4096,
    risk: "safe",
    existence: "exists",
    protected: false,
    cloudOnly: false,
    hardLinked: false,
    overlapState: "noOverlap",
    modifiedAtEpochSeconds: 1,
    volumeSerial: 1,
    fileId: "1",
    ...overrides,
  };
}

function controller(items: CleanupBasketItem[]): CleanupBasketController {
  const total = items.reduce((sum, entry) => sum + entry.sizeOnDiskBytes, 0);
  return {
    scanId: "1",
    basket: { data: { scanId: "1", items, totalLogicalBytes: total, totalSizeOnDiskBytes: total } },
    pending: false,
    add: vi.fn(),
    remove: vi.fn(),
    clear: vi.fn(),
  } as unknown as CleanupBasketController;
}

afterEach(cleanup);

const disabled = (name: string) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled;

describe("CleanupBasketPanel", () => {
  it("offers nothing to review or clear while empty", () => {
    render(<CleanupBasketPanel controller={controller([])} onReview={() => {}} onShowInMap={() => {}} />);
    expect(screen.getByText("Drag items here to review and delete them together.")).toBeTruthy();
    expect(disabled("Review")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Expand Cleanup Basket" }));
    expect(screen.getByText("Drag an item here, or use its context menu.")).toBeTruthy();
    expect(disabled("Clear")).toBe(true);
  });

  it("holds Review back while an item awaits verification", () => {
    const onReview = vi.fn();
    const { rerender } = render(
      <CleanupBasketPanel controller={controller([item("C:\\a", { pendingVerification: true }), item("C:\\b")])} onReview={onReview} onShowInMap={() => {}} />,
    );
    expect(screen.getByText("2 items · 1 pending verification · 8.0 KB verified")).toBeTruthy();
    expect(disabled("Review")).toBe(true);
    rerender(<CleanupBasketPanel controller={controller([item("C:\\b")])} onReview={onReview} onShowInMap={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect(onReview).toHaveBeenCalled();
  });
});

describe("CleanupBasketRow", () => {
  it.each([
    ["another scan's item", { existence: "outsideScan", nodeId: null, parentId: null }, "Not in this Scan", true, false],
    ["a missing item", { existence: "missing" }, "Missing", false, true],
    ["an item awaiting verification", { existence: "missing", pendingVerification: true }, "Pending verification", false, true],
  ] as const)("%s", (_, overrides, badge, mapOff, revealOff) => {
    render(
      <ul>
        <CleanupBasketRow item={item("C:\\Work\\x", overrides)} onRemove={() => {}} onShowInMap={() => {}} />
      </ul>,
    );
    expect(screen.getByText(badge)).toBeTruthy();
    expect(disabled("Show C:\\Work\\x in the Disk Map")).toBe(mapOff);
    expect(disabled("Reveal C:\\Work\\x in File Explorer")).toBe(revealOff);
  });
});
