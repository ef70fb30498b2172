import { describe, expect, it, vi } from "vitest";
import { createTelemetryClient, type TelemetryAdapter, type TelemetryClientConfig, type TelemetrySignal } from "./client";
import { isSafeContextText, isSensitiveValue, telemetryContract } from "./contract";

function fakeAdapter<T extends Partial<TelemetryAdapter>>(overrides: T) {
  return {
    start: vi.fn(async (): Promise<unknown> => true),
    discardPending: vi.fn(async () => {}),
    stop: vi.fn(async () => {}),
    clearLocalState: vi.fn(async () => {}),
    ...overrides,
  };
}

const build = "0123456789abcdef0123456789abcdef01234567";

function client(config: Partial<TelemetryClientConfig> = {}) {
  const analyticsAdapter = fakeAdapter({ send: vi.fn((_signal: TelemetrySignal) => true) });
  const diagnosticsAdapter = fakeAdapter({ send: vi.fn((_signal: TelemetrySignal) => true) });
  const made = createTelemetryClient({
    surface: "desktop",
    runtime: "webview",
    release: `tallowbee-desktop+${build}`,
    build,
    verification: false,
    analyticsIdentity: () => "identity-0001",
    insertId: () => "insert-0001",
    now: () => new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
    analyticsAdapter,
    diagnosticsAdapter,
    ...config,
  });
  return { client: made, analyticsAdapter, diagnosticsAdapter };
}

const record = (purpose: string, decision: string, extra = {}) => ({
  schema_version: 1,
  purpose,
  surface: "desktop",
  decision,
  ...extra,
});

async function grantedClient(config: Partial<TelemetryClientConfig> = {}) {
  const made = client(config);
  await made.client.setConsent(record("product_analytics", "granted"));
  await made.client.setConsent(record("diagnostics", "granted"));
  return made;
}

describe("isSensitiveValue", () => {
  it.each([
    ["budget.XLSX attached", true],
    [`mail ${["olwen", "penhallow"].join(".")}@example.com`.toUpperCase(), true],
    ["Authorization: Bearer abc", true],
    ["/Volumes/Backup", true],
    ["/HOME/olwen", true],
    ["open D:/data", true],
    ["at (C:\\x)", true],
    ["mailto someone@host.io", true],
    ["HTTPS://example.org/a?b=1", true],
    ["HTTPS://example.org/a#b?c", false],
    ["scan_run", false],
    ["abc:/def", false],
    ["release tallowbee-desktop+1", false],
  ])("%s is %s", (text, expected) => {
    expect(isSensitiveValue(text)).toBe(expected);
  });

  it("finds every canary", () => {
    for (const canary of telemetryContract.sensitive_data.canaries) expect(isSensitiveValue(canary)).toBe(true);
  });

  it.each([
    ["app_startup", true],
    ["desktop.error_boundary", true],
    ["C:/Windows", false],
    ["/users/x", false],
    ["has space", false],
    ["x".repeat(121), false],
  ])("context text %s is safe: %s", (text, expected) => {
    expect(isSafeContextText(text)).toBe(expected);
  });
});

describe("analytics sends", () => {
  it.each([
    ["deletionReviewOpened", undefined, true],
    ["deletionReviewOpened", {}, false],
    ["diskMapEngaged", { entryPoint: "canvas" }, true],
    ["diskMapEngaged", { entryPoint: "canvas", extra: 1 }, true],
    ["diskMapEngaged", { entryPoint: "map" }, false],
    ["diskMapEngaged", {}, false],
    ["diskMapEngaged", undefined, false],
    // A native event: the page is not its owner.
    ["scanStarted", { scope: "drive" }, false],
  ])("%s with %j sends: %s", async (method, input, expected) => {
    const { client: made, analyticsAdapter } = await grantedClient();
    expect(await made.analytics[method](input)).toBe(expected);
    expect(analyticsAdapter.send).toHaveBeenCalledTimes(expected ? 1 : 0);
  });

  it("hands the adapter the payload in the contract's order", async () => {
    const { client: made, analyticsAdapter } = await grantedClient();
    await made.analytics.diskMapEngaged({ entryPoint: "tree" });
    const payload = analyticsAdapter.send.mock.calls[0][0];
    expect(Object.keys(payload)).toEqual([
      "kind",
      "name",
      "owner",
      "distinct_id",
      "insert_id",
      "timestamp",
      "dimensions",
      "properties",
      "process_person_profile",
    ]);
    expect(payload).toMatchObject({
      name: "disk_map_engaged",
      owner: { surface: "desktop", runtime: "webview" },
      timestamp: "2026-01-02T03:04:05.006Z",
      properties: { entry_point: "tree" },
      process_person_profile: false,
    });
    expect(Object.keys(payload.dimensions as object)).toEqual([
      "telemetry_schema_version",
      "tallowbee_product",
      "tallowbee_surface",
      "tallowbee_runtime",
      "tallowbee_environment",
      "tallowbee_verification",
      "tallowbee_release",
      "tallowbee_build",
    ]);
  });

  it.each([
    ["an unsafe identity", { analyticsIdentity: () => "bearer 12345678" }],
    ["a short insert id", { insertId: () => "short" }],
    ["an invalid date", { now: () => new Date(Number.NaN) }],
  ])("refuses %s", async (_, config) => {
    const { client: made } = await grantedClient(config);
    expect(await made.analytics.deletionReviewOpened()).toBe(false);
  });
});

describe("release and build checks", () => {
  it.each([
    ["a release of 81 characters", { release: "r".repeat(81) }],
    ["a release with a space", { release: "tallowbee desktop" }],
    ["a build of 41 characters", { build: `${build}0` }],
  ])("%s refuses every kind of send", async (_, config) => {
    const { client: made, analyticsAdapter, diagnosticsAdapter } = await grantedClient(config);
    expect(await made.analytics.deletionReviewOpened()).toBe(false);
    expect(await made.diagnostics.ipcTransport({ operation: "app_startup", stableFailure: "x_failed" })).toBe(false);
    expect(await made.diagnostics.diskMapFrameHealth({ value: 0.5 })).toBe(false);
    expect(analyticsAdapter.send).not.toHaveBeenCalled();
    expect(diagnosticsAdapter.send).not.toHaveBeenCalled();
  });
});

describe("diagnostic sends", () => {
  it("drops an unsafe free text but still sends, with the handled fingerprint", async () => {
    const { client: made, diagnosticsAdapter } = await grantedClient();
    const sent = await made.diagnostics.ipcTransport({
      operation: "app_startup",
      stableFailure: "preference_save_failed",
      contexts: { system: { os_version: "C:\\Windows", thread: "main", os_code: 5, worker: -1 } },
    });
    expect(sent).toBe(true);
    expect(diagnosticsAdapter.send.mock.calls[0][0]).toMatchObject({
      kind: "diagnostics",
      category: "issue",
      name: "ipc_transport",
      severity: "error",
      fingerprint: ["webview", "app_startup", "preference_save_failed"],
      contexts: {
        system: { thread: "main", os_code: 5 },
        failure: { mechanism: "ipc_transport", handled: true },
        operation: { operation: "app_startup", stable_code: "preference_save_failed" },
      },
    });
    expect(diagnosticsAdapter.send.mock.calls[0][0].contexts).not.toHaveProperty("system.os_version");
  });

  it.each([
    ["an enumerated field off its list", { contexts: { tallowbee: { app_mode: "test" } } }],
    ["an unknown context", { contexts: { secrets: {} } }],
    ["contexts that are a list", { contexts: [] }],
    ["too many breadcrumbs", { breadcrumbs: Array.from({ length: 101 }, () => ({})) }],
    ["an unknown operation", { operation: "format_disk" }],
    ["an unsafe stable failure", { stableFailure: "failed at /home/x" }],
  ])("refuses the whole diagnostic for %s", async (_, input) => {
    const { client: made, diagnosticsAdapter } = await grantedClient();
    const sent = await made.diagnostics.ipcTransport({ operation: "app_startup", stableFailure: "x_failed", ...input });
    expect(sent).toBe(false);
    expect(diagnosticsAdapter.send).not.toHaveBeenCalled();
  });

  it("builds the unhandled fingerprint and failure context", async () => {
    const { client: made, diagnosticsAdapter } = await grantedClient();
    await made.diagnostics.renderFailure({ exceptionClass: "type_error", topCodeOwnedFrame: "desktop.error_boundary" });
    expect(diagnosticsAdapter.send.mock.calls[0][0]).toMatchObject({
      fingerprint: ["webview", "render_failure", "type_error", "desktop.error_boundary"],
      contexts: { failure: { exception_class: "type_error", handled: false } },
    });
  });

  it("sends one warning per fingerprint within five minutes", async () => {
    let now = 1_000_000;
    const { client: made } = await grantedClient({ runtime: "browser", now: () => new Date(now) });
    const warn = () => made.diagnostics.handledDependency({ operation: "website_request", stableFailure: "cdn_down" });
    expect(await warn()).toBe(true);
    now += 299_999;
    expect(await warn()).toBe(false);
    now += 1;
    expect(await warn()).toBe(true);
  });

  it.each([
    [{ value: 0.25 }, true],
    [{ value: -1 }, false],
    [{ value: Number.POSITIVE_INFINITY }, false],
    [{}, false],
  ])("a measurement %j sends: %s", async (input, expected) => {
    const { client: made, diagnosticsAdapter } = await grantedClient();
    expect(await made.diagnostics.diskMapFrameHealth(input)).toBe(expected);
    if (expected) {
      expect(diagnosticsAdapter.send.mock.calls[0][0]).toMatchObject({
        category: "performance",
        name: "disk_map.frame_health",
        unit: "ratio",
        sample_rate: 0.1,
      });
    }
  });
});

describe("consent per purpose", () => {
  it.each([
    ["a fifth key", record("diagnostics", "granted", { extra: true }), false],
    ["another schema version", { ...record("diagnostics", "granted"), schema_version: 2 }, false],
    ["the website surface", { ...record("diagnostics", "refused"), surface: "website" }, true],
    ["a refusal", record("product_analytics", "refused"), false],
  ])("%s", async (_, consent, analyticsStaysOn) => {
    const { client: made, analyticsAdapter } = await grantedClient();
    await made.setConsent(consent);
    expect(await made.analytics.deletionReviewOpened()).toBe(analyticsStaysOn);
    expect(analyticsAdapter.clearLocalState).toHaveBeenCalledTimes(analyticsStaysOn ? 0 : 1);
  });

  it("stops and clears in order when a purpose is withdrawn", async () => {
    const { client: made, analyticsAdapter } = await grantedClient();
    const order: string[] = [];
    analyticsAdapter.discardPending.mockImplementation(async () => void order.push("discard"));
    analyticsAdapter.stop.mockImplementation(async () => void order.push("stop"));
    analyticsAdapter.clearLocalState.mockImplementation(async () => void order.push("clear"));
    await made.withdrawConsent("product_analytics");
    expect(order).toEqual(["discard", "stop", "clear"]);
  });

  it("ends disabled when a withdrawal follows a grant at once", async () => {
    const { client: made, analyticsAdapter } = client();
    await Promise.all([
      made.setConsent(record("product_analytics", "granted")),
      made.withdrawConsent("product_analytics"),
    ]);
    expect(analyticsAdapter.start).toHaveBeenCalledTimes(1);
    expect(analyticsAdapter.stop).toHaveBeenCalledTimes(1);
    expect(await made.analytics.deletionReviewOpened()).toBe(false);
  });

  it("leaves a purpose off when its adapter fails to start, and tries again on the next grant", async () => {
    const { client: made, analyticsAdapter } = client();
    analyticsAdapter.start.mockRejectedValueOnce(new Error("no script"));
    await expect(made.setConsent(record("product_analytics", "granted"))).rejects.toThrow("no script");
    expect(await made.analytics.deletionReviewOpened()).toBe(false);
    await made.setConsent(record("product_analytics", "granted"));
    expect(await made.analytics.deletionReviewOpened()).toBe(true);
  });
});
