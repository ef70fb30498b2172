// The page's one telemetry facade: applies the stored consent to both purposes, loads a
// service adapter only once its purpose is granted, forwards the back end's product events and
// offers the page's own signals.
import type { TelemetryConsentState } from "../bindings";
import { createTelemetryClient, type TelemetryAdapter, type TelemetryClient } from "./client";
import { nativeRuntime, renderFailureCode, renderFailureMechanism } from "./contract";
import type { AnalyticsIdentityStore } from "./identity";

export const nativeAnalyticsEvent = "tallowbee://native-product-analytics";

export type EntryPoint = "canvas" | "tree" | "details";

export interface TelemetryFacadeOptions {
  release: string;
  build: string;
  verification: boolean;
  identity: AnalyticsIdentityStore;
  loadAnalytics: (analyticsIdentity: () => string) => Promise<TelemetryAdapter>;
  loadDiagnostics: () => Promise<TelemetryAdapter>;
  /** Registers the one listener of the native event; its handler gets each payload. */
  listenNative: (handler: (payload: unknown) => void) => Promise<unknown>;
  nativeReady: () => Promise<unknown>;
  insertId?: () => string;
  now?: () => Date;
}

export interface TelemetryFacade {
  applyConsent(state: TelemetryConsentState, demoMode: boolean): Promise<void>;
  startNativeAnalyticsForwarding(): Promise<void>;
  forwardNativeAnalytics(payload: unknown): Promise<boolean>;
  trackDiskMapEngaged(entryPoint: EntryPoint): Promise<boolean>;
  trackDeletionReviewOpened(): Promise<boolean>;
  reportRenderFailure(error: unknown): Promise<boolean>;
  reportCommandFailure(command: string, code: string): Promise<boolean>;
}

async function settle(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // The next clean-up step runs whatever this one did.
  }
}

/** An adapter whose module is loaded on the first start and shared by every later call. */
export function lazyAdapter(load: () => Promise<TelemetryAdapter>): TelemetryAdapter {
  let loading: Promise<TelemetryAdapter> | undefined;
  let loaded: TelemetryAdapter | undefined;
  return {
    async start() {
      loading ??= load().then((adapter) => (loaded = adapter));
      const adapter = await loading;
      try {
        return await adapter.start();
      } catch (error) {
        await settle(() => adapter.discardPending());
        await settle(() => adapter.stop());
        await settle(() => adapter.clearLocalState());
        throw error;
      }
    },
    send(signal) {
      return loaded === undefined ? false : loaded.send(signal);
    },
    async discardPending() {
      await loaded?.discardPending();
    },
    async stop() {
      await loaded?.stop();
    },
    async clearLocalState() {
      await loaded?.clearLocalState();
    },
  };
}

const nativeEvents: Record<string, Record<string, readonly string[]>> = {
  desktop_launched: {},
  cleanup_plan_started: {},
  scan_started: { scope: ["drive", "pinned_folder"] },
  scan_finished: { scope: ["drive", "pinned_folder"], outcome: ["completed", "cancelled", "failed", "stale"] },
  update_offered: { trigger: ["launch", "manual"] },
  update_download_finished: { outcome: ["completed", "failed"] },
  update_install_started: { installer: ["nsis", "msi"] },
  deletion_finished: { method: ["recycle", "permanent"], outcome: ["completed", "partial", "failed", "aborted"] },
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function hasExactly(record: Record<string, unknown>, keys: readonly string[]): boolean {
  const own = Object.keys(record);
  return own.length === keys.length && keys.every((key) => Object.hasOwn(record, key));
}

export interface NativeAnalyticsPayload {
  name: string;
  owner_surface: "desktop";
  owner_runtime: string;
  dimensions: Record<string, unknown>;
  properties: Record<string, string>;
  process_person_profile: false;
}

/** Whether a payload is exactly one of the back end's events; anything else is dropped. */
export function validateNativeSignal(payload: unknown): payload is NativeAnalyticsPayload {
  if (!isPlainObject(payload) || !isPlainObject(payload.dimensions) || !isPlainObject(payload.properties)) {
    return false;
  }
  if (payload.owner_surface !== "desktop" || payload.owner_runtime !== nativeRuntime) return false;
  if (payload.process_person_profile !== false || typeof payload.name !== "string") return false;
  const allowed = Object.hasOwn(nativeEvents, payload.name) ? nativeEvents[payload.name] : undefined;
  if (allowed === undefined) return false;
  const { properties, dimensions } = payload;
  if (!hasExactly(properties, Object.keys(allowed))) return false;
  for (const [key, values] of Object.entries(allowed)) {
    const value = properties[key];
    if (typeof value !== "string" || !values.includes(value)) return false;
  }
  return (
    hasExactly(dimensions, [
      "telemetry_schema_version",
      "tallowbee_product",
      "tallowbee_surface",
      "tallowbee_runtime",
      "tallowbee_environment",
      "tallowbee_verification",
      "tallowbee_release",
      "tallowbee_build",
    ]) &&
    dimensions.telemetry_schema_version === 2 &&
    dimensions.tallowbee_product === "tallowbee" &&
    dimensions.tallowbee_surface === "desktop" &&
    dimensions.tallowbee_runtime === nativeRuntime &&
    dimensions.tallowbee_environment === "production" &&
    typeof dimensions.tallowbee_verification === "boolean" &&
    typeof dimensions.tallowbee_release === "string" &&
    typeof dimensions.tallowbee_build === "string"
  );
}

export function createTelemetryFacade(options: TelemetryFacadeOptions): TelemetryFacade {
  const newId = options.insertId ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date());
  const analyticsIdentity = () => options.identity.get();
  const analyticsAdapter = lazyAdapter(() => options.loadAnalytics(analyticsIdentity));
  const client: TelemetryClient = createTelemetryClient({
    surface: "desktop",
    runtime: "webview",
    release: options.release,
    build: options.build,
    verification: options.verification,
    analyticsIdentity,
    insertId: newId,
    now,
    analyticsAdapter,
    diagnosticsAdapter: lazyAdapter(options.loadDiagnostics),
  });

  let latest = 0;
  let diskMapSent = false;
  let registration: Promise<unknown> | undefined;

  function forget(): void {
    options.identity.clear();
    diskMapSent = false;
  }

  async function applyConsent(state: TelemetryConsentState, demoMode: boolean): Promise<void> {
    const n = ++latest;
    const active = state.decided === true && !demoMode;
    const analytics = active ? state.productAnalytics : "refused";
    const diagnostics = active ? state.diagnostics : "refused";
    const results = await Promise.allSettled([
      client.setConsent({ schema_version: 1, purpose: "product_analytics", surface: "desktop", decision: analytics }),
      client.setConsent({ schema_version: 1, purpose: "diagnostics", surface: "desktop", decision: diagnostics }),
    ]);
    const failed = results.find((result) => result.status === "rejected");
    if (failed !== undefined) {
      await Promise.allSettled([client.withdrawConsent("product_analytics"), client.withdrawConsent("diagnostics")]);
      if (n === latest) forget();
      throw failed.reason;
    }
    if (n === latest && (!active || analytics === "refused")) forget();
  }

  async function forwardNativeAnalytics(payload: unknown): Promise<boolean> {
    // The back end's events bypass the client, so its consent is checked here: a withdrawal
    // stops them before the adapter has stopped, and no identity is made while analytics is off.
    if (!validateNativeSignal(payload) || !client.isEnabled("product_analytics")) return false;
    return analyticsAdapter.send({
      kind: "analytics",
      name: payload.name,
      owner: { surface: "desktop", runtime: nativeRuntime },
      distinct_id: analyticsIdentity(),
      insert_id: newId(),
      timestamp: now().toISOString(),
      dimensions: payload.dimensions,
      properties: payload.properties,
      process_person_profile: false,
    });
  }

  async function startNativeAnalyticsForwarding(): Promise<void> {
    registration ??= options.listenNative((payload) => {
      void forwardNativeAnalytics(payload);
    });
    await registration;
    // The back end now delivers, in order, what it held back while nobody listened.
    await options.nativeReady();
  }

  async function trackDiskMapEngaged(entryPoint: EntryPoint): Promise<boolean> {
    if (diskMapSent) return false;
    diskMapSent = await client.analytics.diskMapEngaged({ entryPoint });
    return diskMapSent;
  }

  function reportRenderFailure(error: unknown): Promise<boolean> {
    const exceptionClass =
      error instanceof TypeError ? "type_error" : error instanceof RangeError ? "range_error" : renderFailureCode;
    return client.diagnostics[renderFailureMechanism.method]({
      exceptionClass,
      topCodeOwnedFrame: "desktop.error_boundary",
      contexts: {
        operation: { operation: "app_startup", phase: "render" },
        failure: { message_template: renderFailureCode },
      },
    });
  }

  function reportCommandFailure(command: string, code: string): Promise<boolean> {
    return client.diagnostics.ipcTransport({
      operation: "app_startup",
      stableFailure: code,
      contexts: {
        operation: { operation: "app_startup", phase: "failure", command },
        failure: { message_template: code },
      },
    });
  }

  return {
    applyConsent,
    startNativeAnalyticsForwarding,
    forwardNativeAnalytics,
    trackDiskMapEngaged,
    trackDeletionReviewOpened: () => client.analytics.deletionReviewOpened(),
    reportRenderFailure,
    reportCommandFailure,
  };
}
