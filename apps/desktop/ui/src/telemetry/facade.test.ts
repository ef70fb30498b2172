import { describe, expect, it, vi } from "vitest";
import type { TelemetryConsentState } from "../bindings";
import type { TelemetryAdapter } from "./client";
import { createTelemetryFacade, lazyAdapter, validateNativeSignal } from "./facade";
import { createAnalyticsIdentityStore } from "./identity";

function fakeAdapter() {
  return {
    start: vi.fn(async () => true),
    send: vi.fn((_signal: unknown) => true),
    discardPending: vi.fn(async () => {}),
    stop: vi.fn(async () => {}),
    clearLocalState: vi.fn(async () => {}),
  };
}

const build = "0123456789abcdef0123456789abcdef01234567";
const identityKey = "tallowbee_desktop_analytics_identity";

function consent(productAnalytics: "granted" | "refused", diagnostics: "granted" | "refused"): TelemetryConsentState {
  return { decided: true, productAnalytics, diagnostics, decidedAtEpochSeconds: 1 };
}

function facade() {
  const analytics = fakeAdapter();
  const diagnostics = fakeAdapter();
  const loadAnalytics = vi.fn(async () => analytics as TelemetryAdapter);
  const loadDiagnostics = vi.fn(async () => diagnostics as TelemetryAdapter);
  const listenNative = vi.fn(async (_handler: (payload: unknown) => void) => {});
  const nativeReady = vi.fn(async () => true);
  let ids = 0;
  const made = createTelemetryFacade({
    release: `tallowbee-desktop+${build}`,
    build,
    verification: false,
    identity: createAnalyticsIdentityStore(() => `identity-${++ids}-0000`),
    loadAnalytics,
    loadDiagnostics,
    listenNative,
    nativeReady,
  });
  return { facade: made, analytics, diagnostics, loadAnalytics, loadDiagnostics, listenNative, nativeReady };
}

function nativePayload(overrides: Record<string, unknown> = {}) {
  return {
    name: "scan_finished",
    owner_surface: "desktop",
    owner_runtime: "native",
    dimensions: {
      telemetry_schema_version: 2,
      tallowbee_product: "tallowbee",
      tallowbee_surface: "desktop",
      tallowbee_runtime: "native",
      tallowbee_environment: "production",
      tallowbee_verification: false,
      tallowbee_release: `tallowbee-desktop+${build}`,
      tallowbee_build: build,
    },
    properties: { scope: "drive", outcome: "completed" },
    process_person_profile: false,
    ...overrides,
  };
}

describe("validateNativeSignal", () => {
  const valid = nativePayload();
  it.each([
    ["the back end's event", valid, true],
    ["an event without properties", nativePayload({ name: "desktop_launched", properties: {} }), true],
    ["one extra property", nativePayload({ properties: { ...valid.properties, size: "big" } }), false],
    ["a missing property", nativePayload({ properties: { scope: "drive" } }), false],
    ["a scope of folder", nativePayload({ properties: { scope: "folder", outcome: "completed" } }), false],
    ["one extra dimension", nativePayload({ dimensions: { ...valid.dimensions, path: "x" } }), false],
    ["a page-owned event", nativePayload({ name: "disk_map_engaged", properties: { entry_point: "tree" } }), false],
    ["the page's runtime", nativePayload({ owner_runtime: "webview" }), false],
    ["a person profile", nativePayload({ process_person_profile: true }), false],
    ["properties as a list", nativePayload({ properties: [] }), false],
    ["an inherited name", nativePayload({ name: "toString", properties: {} }), false],
    ["null", null, false],
  ])("%s: %s", (_, payload, expected) => {
    expect(validateNativeSignal(payload)).toBe(expected);
  });
});

describe("applyConsent", () => {
  it("starts nothing in Demo Mode, even when everything is granted", async () => {
    const made = facade();
    await made.facade.applyConsent(consent("granted", "granted"), true);
    expect(made.loadAnalytics).not.toHaveBeenCalled();
    expect(made.loadDiagnostics).not.toHaveBeenCalled();
  });

  it("sends disk_map_engaged once per grant period", async () => {
    const made = facade();
    await made.facade.applyConsent(consent("granted", "refused"), false);
    expect(await made.facade.trackDiskMapEngaged("canvas")).toBe(true);
    expect(await made.facade.trackDiskMapEngaged("tree")).toBe(false);
    await made.facade.applyConsent(consent("refused", "refused"), false);
    await made.facade.applyConsent(consent("granted", "refused"), false);
    expect(await made.facade.trackDiskMapEngaged("details")).toBe(true);
    expect(made.analytics.send).toHaveBeenCalledTimes(2);
  });

  it("removes the identity when analytics is refused, and a later grant makes a new one", async () => {
    const made = facade();
    await made.facade.applyConsent(consent("granted", "refused"), false);
    await made.facade.trackDeletionReviewOpened();
    const first = localStorage.getItem(identityKey);
    expect(first).toMatch(/^identity-/);
    await made.facade.applyConsent(consent("refused", "granted"), false);
    expect(localStorage.getItem(identityKey)).toBeNull();
    expect(made.analytics.clearLocalState).toHaveBeenCalled();
    await made.facade.applyConsent(consent("granted", "granted"), false);
    await made.facade.trackDeletionReviewOpened();
    expect(localStorage.getItem(identityKey)).not.toBe(first);
  });

  it("withdraws both purposes when an adapter fails to start", async () => {
    const made = facade();
    made.diagnostics.start.mockRejectedValueOnce(new Error("blocked"));
    await expect(made.facade.applyConsent(consent("granted", "granted"), false)).rejects.toThrow("blocked");
    expect(made.analytics.stop).toHaveBeenCalled();
    expect(await made.facade.trackDeletionReviewOpened()).toBe(false);
    expect(localStorage.getItem(identityKey)).toBeNull();
  });
});

describe("page signals", () => {
  it.each([
    [new TypeError("x"), "type_error"],
    [new RangeError("x"), "range_error"],
    [new Error("C:\\Users\\x"), "interface_render_failed"],
  ])("a render failure of %s is reported as %s", async (error, exceptionClass) => {
    const made = facade();
    await made.facade.applyConsent(consent("refused", "granted"), false);
    expect(await made.facade.reportRenderFailure(error)).toBe(true);
    expect(made.diagnostics.send.mock.calls[0][0]).toMatchObject({
      name: "render_failure",
      fingerprint: ["webview", "render_failure", exceptionClass, "desktop.error_boundary"],
      contexts: { operation: { operation: "app_startup", phase: "render" } },
    });
  });

  it("reports a command failure only while diagnostics runs", async () => {
    const made = facade();
    expect(await made.facade.reportCommandFailure("set_telemetry_consent", "preference_save_failed")).toBe(false);
    await made.facade.applyConsent(consent("refused", "granted"), false);
    expect(await made.facade.reportCommandFailure("set_telemetry_consent", "preference_save_failed")).toBe(true);
    expect(made.diagnostics.send.mock.calls[0][0]).toMatchObject({
      name: "ipc_transport",
      contexts: { operation: { command: "set_telemetry_consent", phase: "failure" } },
    });
  });
});

describe("native forwarding", () => {
  it("registers one listener, tells the back end each time, and forwards only to a started adapter", async () => {
    const made = facade();
    await Promise.all([made.facade.startNativeAnalyticsForwarding(), made.facade.startNativeAnalyticsForwarding()]);
    expect(made.listenNative).toHaveBeenCalledTimes(1);
    expect(made.nativeReady).toHaveBeenCalledTimes(2);
    const deliver = made.listenNative.mock.calls[0][0];

    deliver(nativePayload());
    expect(made.analytics.send).not.toHaveBeenCalled();

    await made.facade.applyConsent(consent("granted", "refused"), false);
    expect(await made.facade.forwardNativeAnalytics(nativePayload())).toBe(true);
    expect(made.analytics.send.mock.calls[0][0]).toMatchObject({
      kind: "analytics",
      name: "scan_finished",
      owner: { surface: "desktop", runtime: "native" },
      properties: { scope: "drive", outcome: "completed" },
      process_person_profile: false,
    });
  });

  it("forwards nothing and keeps no identity while analytics is off or being withdrawn", async () => {
    localStorage.clear();
    const made = facade();
    // As the service adapter does: it sends only between its start and its stop.
    let running = false;
    made.analytics.start.mockImplementation(async () => (running = true));
    made.analytics.stop.mockImplementation(async () => {
      running = false;
    });
    made.analytics.send.mockImplementation(() => running);

    await made.facade.applyConsent(consent("granted", "granted"), true);
    expect(await made.facade.forwardNativeAnalytics(nativePayload())).toBe(false);
    expect(localStorage.getItem(identityKey)).toBeNull();

    await made.facade.applyConsent(consent("granted", "refused"), false);
    const withdrawing = made.facade.applyConsent(consent("refused", "refused"), false);
    expect(await made.facade.forwardNativeAnalytics(nativePayload())).toBe(false);
    await withdrawing;
    expect(made.analytics.send).not.toHaveBeenCalled();
    expect(localStorage.getItem(identityKey)).toBeNull();
  });

  it("fails every start once the registration failed", async () => {
    const made = facade();
    made.listenNative.mockRejectedValueOnce(new Error("no events"));
    await expect(made.facade.startNativeAnalyticsForwarding()).rejects.toThrow("no events");
    await expect(made.facade.startNativeAnalyticsForwarding()).rejects.toThrow("no events");
    expect(made.nativeReady).not.toHaveBeenCalled();
  });
});

describe("lazyAdapter", () => {
  it("shares one load between concurrent starts and cleans up a failed start", async () => {
    const adapter = fakeAdapter();
    adapter.start.mockRejectedValueOnce(new Error("start failed"));
    const load = vi.fn(async () => adapter as TelemetryAdapter);
    const lazy = lazyAdapter(load);
    expect(lazy.send({ kind: "analytics" })).toBe(false);
    const results = await Promise.allSettled([lazy.start(), lazy.start()]);
    expect(results.map((result) => result.status)).toEqual(["rejected", "fulfilled"]);
    expect(load).toHaveBeenCalledTimes(1);
    expect(adapter.clearLocalState).toHaveBeenCalledTimes(1);
  });
});
