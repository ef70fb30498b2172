import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { FolderChildrenPage, FolderChildrenRequest } from "../../../bindings";
import { createQueryClient } from "../../../lib/query";
import { resetScanProgressForTests } from "../../../lib/scan-progress";
import { useScanProgressStore } from "../../../lib/scan-progress-store";
import { UiTree } from "../../../lib/ui-tree";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { itemChild, itemSegment, scanResult, storageItem } from "../../../test/items";
import { buildDiskMapLayout } from "./layout";
import { useMapFill, type MapFillInput } from "./use-disk-map";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  resetScanProgressForTests();
});

const key = "default:1@0";
const query = { filter: "all", minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null } as const;
// The root lists folders 1 and 2, whose children are not loaded; 1 holds folder 3, 2 holds 4.
const result = scanResult([
  [storageItem(0, { childCount: 2, sizeOnDiskBytes: 200 }), [itemSegment(1), itemSegment(2)]],
  [storageItem(1, { parentId: 0, childCount: 1, sizeOnDiskBytes: 100 }), []],
  [storageItem(2, { parentId: 0, childCount: 1, sizeOnDiskBytes: 100 }), []],
]);
const pageOf = (parentId: number): FolderChildrenPage => ({
  parentItem: null,
  revision: 1,
  status: "completed",
  scanId: "1",
  parentId,
  page: 0,
  pageSize: 1000,
  totalItems: 1,
  items: [itemChild(storageItem(parentId + 2, { parentId, childCount: 1, sizeOnDiskBytes: 100 }))],
});

/** The workspace around the hook: pages merge into its tree, which renders the hook again. */
function renderWorkspace(first = result, firstPending = false) {
  let shown = first;
  let pending = firstPending;
  const waiting = new Map<number, () => void>();
  bridge = installFakeBridge({
    get_folder_children: (args) => {
      const { nodeId } = (args as { request: FolderChildrenRequest }).request;
      return new Promise((resolve) => waiting.set(nodeId, () => resolve(pageOf(nodeId))));
    },
  });
  const merged: number[] = [];
  let tree = UiTree.fromScanResult(result, key);
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const inputs = (focusKey: string): MapFillInput => ({
    scanId: "1",
    result: shown,
    resultPending: pending,
    tree,
    layout: buildDiskMapLayout(tree),
    focusKey,
    childrenKey: key,
    query,
    onMergePages: (pages, listedUnder) => {
      merged.push(...pages.map((page) => page.parentId));
      tree = tree.withChildren(pages, listedUnder);
      view.rerender(inputs(focus));
    },
    onFillFailed: () => {},
  });
  let focus = "0";
  const view = renderHook((props: MapFillInput) => useMapFill(props), { initialProps: inputs(focus), wrapper });
  const requested = () => bridge!.calls.map((call) => (call.args as { request: FolderChildrenRequest }).request.nodeId);
  const answer = async (nodeId: number) => {
    await act(async () => {
      waiting.get(nodeId)!();
      // Through the query cache, then the frame that merges it.
      await new Promise((resolve) => setTimeout(resolve, 80));
    });
  };
  const drillTo = (nodeKey: string) => {
    focus = nodeKey;
    view.rerender(inputs(focus));
  };
  const show = (next: typeof result, nextPending = false) => {
    shown = next;
    pending = nextPending;
    view.rerender(inputs(focus));
  };
  return { merged, requested, answer, drillTo, show };
}

describe("useMapFill", () => {
  it("keeps the answers on their way when another answer changes the tree, and drops them on a drill", async () => {
    const workspace = renderWorkspace();
    await act(async () => {});
    expect(workspace.requested()).toEqual([1, 2]);
    // 1's answer changes the tree and brings folder 3 in; 2's answer still counts.
    await workspace.answer(1);
    expect(workspace.requested()).toEqual([1, 2, 3]);
    await workspace.answer(2);
    expect(workspace.merged).toEqual([1, 2]);
    expect(workspace.requested()).toEqual([1, 2, 3, 4]);
    // A drill before 3 and 4 answer leaves 4's answer out; the new focus needs 3, and the
    // request already on its way serves it.
    workspace.drillTo("1");
    await act(async () => {});
    expect(workspace.requested()).toEqual([1, 2, 3, 4]);
    await workspace.answer(4);
    expect(workspace.merged).toEqual([1, 2]);
    await workspace.answer(3);
    expect(workspace.merged).toEqual([1, 2, 3]);
  });

  it("waits for the focus's result after a drill before asking for folders", async () => {
    // The result shown is another focus's, while this focus's (which brings the pages) is on its way.
    const workspace = renderWorkspace(result, true);
    await act(async () => {});
    expect(workspace.requested()).toEqual([]);
    workspace.show(result);
    await act(async () => {});
    expect(workspace.requested()).toEqual([1, 2]);
  });

  it("waits for the result of the scan's end before asking for folders", async () => {
    // The scan's end has arrived while the result in hand still shows it running.
    useScanProgressStore.getState().publish({
      scanId: "1",
      currentPath: "C:\\Work",
      filesDiscovered: 0,
      foldersDiscovered: 0,
      bytesMeasured: 0,
      inaccessibleItemCount: 0,
      elapsedMillis: 0,
      status: "completed",
    });
    const workspace = renderWorkspace({ ...result, status: "scanning" });
    await act(async () => {});
    expect(workspace.requested()).toEqual([]);
    workspace.show(result);
    await act(async () => {});
    expect(workspace.requested()).toEqual([1, 2]);
  });
});
