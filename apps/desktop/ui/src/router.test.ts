import { createMemoryHistory } from "@tanstack/react-router";
import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { createAppRouter, validateScanSearch } from "./router";

describe("validateScanSearch", () => {
  it.each([
    [{ node: 5 }, { node: 5 }],
    [{ node: 0, review: true }, { node: 0, review: true }],
    [{ node: "5" }, {}],
    [{ node: -1 }, {}],
    [{ node: 2.5 }, {}],
    [{ node: Number.NaN }, {}],
    [{ node: 2 ** 53 }, {}],
    [{ review: "true" }, {}],
    [{ review: false }, {}],
    [{ other: 1 }, {}],
  ])("%j keeps %j", (search, kept) => {
    expect(validateScanSearch(search)).toEqual(kept);
  });
});

describe("the workspace address", () => {
  const focusFor = (address: string) => {
    const router = createAppRouter(new QueryClient(), createMemoryHistory({ initialEntries: [address] }));
    const match = router.matchRoutes(router.state.location).at(-1);
    return (match?.search as { node?: unknown } | undefined)?.node;
  };

  it.each([
    ["/scan/1?node=5", 5],
    ["/scan/1?node=0", 0],
    ["/scan/1?node=9007199254740991", 2 ** 53 - 1],
    ["/scan/1?node=%225%22", undefined],
    ["/scan/1?node=-1", undefined],
    ["/scan/1?node=2.5", undefined],
    ["/scan/1?node=", undefined],
    ["/scan/1?node=1e3", undefined],
    ["/scan/1?node=05", undefined],
    ["/scan/1?node=9007199254740993", undefined],
    ["/scan/1?node=9007199254740992", undefined],
  ])("%s focuses %j", (address, node) => {
    expect(focusFor(address)).toBe(node);
  });

  it("keeps review only as true", () => {
    const router = createAppRouter(new QueryClient(), createMemoryHistory({ initialEntries: ["/scan/1?node=3&review=1"] }));
    expect(router.matchRoutes(router.state.location).at(-1)?.search).toEqual({ node: 3 });
  });
});
