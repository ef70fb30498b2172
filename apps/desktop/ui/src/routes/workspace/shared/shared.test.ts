import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storageItem } from "../../../test/items";
import { isActivationRecent, markActivation } from "./activation-guard";
import { hoverKeyOf, sameHoverTarget, subscribeHoverTarget, useHoverStore } from "./hover-store";
import { badgesForItem, containedBadgesForItem, isBasketProtected, rowBadgesForItem } from "./item-badges";

const hover = () => useHoverStore.getState();

describe("HoverStore", () => {
  beforeEach(() => useHoverStore.setState({ nodeId: null, target: null, source: null }));

  it("keys and compares targets", () => {
    expect(hoverKeyOf({ kind: "item", nodeId: 7 })).toBe("7");
    expect(hoverKeyOf({ kind: "smallerItems", parentId: 7 })).toBe("smaller:7");
    expect(hoverKeyOf(null)).toBeNull();
    expect(sameHoverTarget({ kind: "item", nodeId: 7 }, { kind: "item", nodeId: 7 })).toBe(true);
    expect(sameHoverTarget({ kind: "item", nodeId: 7 }, { kind: "smallerItems", parentId: 7 })).toBe(false);
    expect(sameHoverTarget(null, null)).toBe(true);
    expect(sameHoverTarget(null, { kind: "item", nodeId: 0 })).toBe(false);
  });

  it.each([
    ["any source", undefined, true],
    ["the source that set it", "map", true],
    ["another source", "list", false],
  ] as const)("clearing by %s", (_, source, cleared) => {
    hover().setHoveredTarget({ kind: "smallerItems", parentId: 3 }, "map");
    expect(hover().nodeId).toBeNull();
    hover().clearHovered(source);
    expect(hover().target === null).toBe(cleared);
  });

  it("tells subscribers only about a different target", () => {
    const seen = vi.fn();
    const stop = subscribeHoverTarget(seen);
    hover().setHovered(4, "list");
    hover().setHovered(4, "map");
    hover().setHoveredTarget({ kind: "item", nodeId: 4 }, "map");
    hover().clearHovered("list");
    hover().clearHovered("map");
    stop();
    hover().setHovered(5, "list");
    expect(seen.mock.calls).toEqual([[{ kind: "item", nodeId: 4 }], [null]]);
  });
});

describe("the activation guard", () => {
  afterEach(() => vi.useRealTimers());

  it("is recent for 300 ms", () => {
    vi.useFakeTimers();
    markActivation();
    vi.advanceTimersByTime(299);
    expect(isActivationRecent()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(isActivationRecent()).toBe(false);
  });
});

describe("state badges", () => {
  const ids = (badges: Array<{ id: string }>) => badges.map((badge) => badge.id);

  it.each([
    ["a restricted entry", storageItem(1, { itemType: "restricted" }), ["restricted"], ["restricted"]],
    ["a junction", storageItem(1, { itemType: "junction" }), ["link"], []],
    [
      "a managed, stale, cloud-only hard link",
      storageItem(1, { itemType: "file", risk: "managed", stale: true, cloudOnly: true, hardLinked: true }),
      ["cloud", "hardLink", "stale", "managed"],
      ["cloud", "stale"],
    ],
    ["a compressed sparse file", storageItem(1, { itemType: "file", compressed: true, sparse: true }), ["compressed", "sparse"], []],
  ])("%s", (_, item, all, row) => {
    expect(ids(badgesForItem(item))).toEqual(all);
    expect(ids(rowBadgesForItem(item))).toEqual(row);
  });

  it("reads what lies below from the contains record only", () => {
    const folder = storageItem(1, {
      stale: true,
      contains: { cloudOnly: false, stale: true, restricted: true, managed: true, protected: false },
    });
    expect(ids(containedBadgesForItem(folder))).toEqual(["restricted", "stale", "managed"]);
  });

  it.each([
    ["its own flag", { protected: true }, true],
    ["its risk", { risk: "protected" as const }, true],
    ["what it holds", { contains: { cloudOnly: false, stale: false, restricted: false, managed: false, protected: true } }, true],
    ["a managed risk", { risk: "managed" as const }, false],
  ])("basket protection by %s", (_, overrides, expected) => {
    expect(isBasketProtected(storageItem(1, overrides))).toBe(expected);
  });
});
