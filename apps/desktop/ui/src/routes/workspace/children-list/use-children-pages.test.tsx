import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { FolderChild, FolderChildrenPage, FolderChildrenRequest } from "../../../bindings";
import { createQueryClient, discardScanTree } from "../../../lib/query";
import { UiTree } from "../../../lib/ui-tree";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { itemChild, scanResult, storageItem } from "../../../test/items";
import { defaultChildrenQuery } from "../children-query";
import { useChildrenPages } from "./use-children-pages";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

// The back end clamps every page to 128 rows and places page k at k × 128.
const clamp = 128;
const folder = storageItem(0, { childCount: 230, sizeOnDiskBytes: 30 });

/** Pages cut from the whole listing the way the back end cuts them. */
function pageOf(rows: FolderChild[], page: number): FolderChildrenPage {
  return {
    parentItem: folder,
    revision: 1,
    status: "completed",
    scanId: "1",
    parentId: 0,
    page,
    pageSize: clamp,
    totalItems: rows.length,
    items: rows.slice(page * clamp, (page + 1) * clamp),
  };
}

describe("useChildrenPages", () => {
  it("lists every row of a grouped listing that spans clamped pages", async () => {
    // Restricted children are never folded: 200 of them stay beside a group of 30 small files.
    const restricted = Array.from({ length: 200 }, (_, i) =>
      itemChild(storageItem(1 + i, { parentId: 0, itemType: "restricted", restricted: true })),
    );
    const small = Array.from({ length: 30 }, (_, i) => itemChild(storageItem(201 + i, { parentId: 0, itemType: "file", sizeOnDiskBytes: 1 })));
    const group: FolderChild = { kind: "smallerItems", parentId: 0, itemCount: 30, logicalBytes: 30, sizeOnDiskBytes: 30 };
    const grouped = [group, ...restricted];
    const expanded = [...small, ...restricted];
    bridge = installFakeBridge({
      get_folder_children: (args) => {
        const request = (args as { request: FolderChildrenRequest }).request;
        return pageOf(request.expandSmallerItems ? expanded : grouped, request.page);
      },
    });
    const tree = UiTree.fromScanResult(scanResult([[folder, []]]));
    const client = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const view = renderHook(() => useChildrenPages("1", folder, tree, defaultChildrenQuery), { wrapper });

    await waitFor(() => expect(view.result.current.items).toHaveLength(201));
    act(() => view.result.current.setMembersShown(true));
    await waitFor(() => expect(view.result.current.expansion?.loadedAll).toBe(true));
    // The group's members are its own 30 files, not the restricted rows of the later page.
    expect(view.result.current.expansion?.members.map((item) => item.id)).toEqual(small.map((child) => (child.kind === "item" ? child.item.id : -1)));
  });

  it("shows no rows of the tree's old numbering while a renumbered tree's page loads", async () => {
    let renumbered = false;
    bridge = installFakeBridge({
      get_folder_children: () =>
        renumbered ? new Promise(() => {}) : pageOf([itemChild(storageItem(5, { parentId: 0, itemType: "file", name: "old" }))], 0),
    });
    const tree = UiTree.fromScanResult(scanResult([[folder, []]]));
    const client = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const query = { ...defaultChildrenQuery, sort: "name" as const, direction: "ascending" as const };
    const view = renderHook(() => useChildrenPages("1", folder, tree, query), { wrapper });
    await waitFor(() => expect(view.result.current.items).toHaveLength(1));

    // A deletion renumbered the tree: id 5 may now name another node, or none.
    renumbered = true;
    await act(async () => void discardScanTree(client, "1"));
    view.rerender();
    await waitFor(() => expect(bridge!.calls.filter((c) => c.command === "get_folder_children")).toHaveLength(2));
    expect(view.result.current.items).toBeUndefined();
  });

  it("asks a new sort for the first members only, however far the old one was scrolled", async () => {
    const small = Array.from({ length: 2500 }, (_, i) => itemChild(storageItem(1 + i, { parentId: 0, itemType: "file", sizeOnDiskBytes: 1 })));
    const group: FolderChild = { kind: "smallerItems", parentId: 0, itemCount: 2500, logicalBytes: 2500, sizeOnDiskBytes: 2500 };
    const asked: FolderChildrenRequest[] = [];
    bridge = installFakeBridge({
      get_folder_children: (args) => {
        const request = (args as { request: FolderChildrenRequest }).request;
        asked.push(request);
        return pageOf(request.expandSmallerItems ? small : [group], request.page);
      },
    });
    const tree = UiTree.fromScanResult(scanResult([[folder, []]]));
    const client = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const view = renderHook(({ query }) => useChildrenPages("1", folder, tree, query), {
      wrapper,
      initialProps: { query: defaultChildrenQuery },
    });
    await waitFor(() => expect(view.result.current.items).toHaveLength(1));
    act(() => view.result.current.setMembersShown(true));
    await waitFor(() => expect(view.result.current.membersPagingReady).toBe(true));
    act(() => view.result.current.wantMoreMembers());
    await waitFor(() => expect(view.result.current.expansion?.members).toHaveLength(2048));

    view.rerender({ query: { ...defaultChildrenQuery, sort: "name", direction: "ascending" } });
    await waitFor(() => expect(view.result.current.expansion?.members).toHaveLength(1024));
    await waitFor(() => expect(view.result.current.membersPagingReady).toBe(true));
    // A page size's worth of rows is 1000 = 7 × 128 + 104: pages 0 to 7, as on a first expansion.
    const named = asked.filter((request) => request.expandSmallerItems && request.sort === "name");
    expect(Math.max(...named.map((request) => request.page))).toBe(7);
  });
});
