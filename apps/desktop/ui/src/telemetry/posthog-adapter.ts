// The product-analytics adapter: drives the analytics service's page client (its build that
// loads nothing from outside) with fixed privacy settings, and scrubs every event it sends.
import { PostHog } from "posthog-js/dist/module.full.no-external";
import type { TelemetryAdapter, TelemetrySignal } from "./client";
import { liveVerificationEnabled, pathKind, recordVerificationRequest, sanitizeTelemetryValue } from "./verification";

export interface PostHogAdapterOptions {
  apiKey: string;
  host: string;
  uiHost?: string;
  analyticsIdentity: () => string;
  verification: boolean;
}

const counterNames = [
  "started",
  "loaded",
  "typedCaptureAttempted",
  "beforeSendSeen",
  "beforeSendAccepted",
  "beforeSendDropped",
  "immediateCaptureCallCompleted",
  "requestQueued",
  "requestRetried",
  "requestErrors",
  "replayStarted",
] as const;
type CounterName = (typeof counterNames)[number];

interface Counters extends Record<CounterName, number> {
  lastRequestErrorCategory: string | null;
  lastRequestErrorStatus: number | null;
}

let counters: Counters | undefined;

function installCounters(host: string): void {
  if (counters !== undefined) return;
  const fresh = {
    ...Object.fromEntries(counterNames.map((name) => [name, 0])),
    lastRequestErrorCategory: null,
    lastRequestErrorStatus: null,
  } as Counters;
  counters = fresh;
  const domain = serviceDomain(host);
  Object.defineProperty(globalThis, "__TALLOWBEE_POSTHOG_DIAGNOSTICS__", {
    configurable: false,
    enumerable: false,
    get: () =>
      Object.freeze({
        ...fresh,
        observedPostHogResources: performance
          .getEntriesByType("resource")
          .filter((entry) => domain !== "" && hostOf(entry.name).endsWith(domain)).length,
      }),
  });
}

function count(name: CounterName): void {
  if (counters !== undefined) counters[name] += 1;
}

function countRequestError(status: unknown): void {
  if (counters === undefined) return;
  const code = typeof status === "number" ? status : 0;
  counters.requestErrors += 1;
  counters.lastRequestErrorStatus = code === 0 ? null : code;
  counters.lastRequestErrorCategory =
    code >= 500 ? "server" : code >= 400 ? "client" : code === 0 ? "network" : "unknown";
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

/** The service's registrable domain: the last two labels of the ingestion host. */
function serviceDomain(host: string): string {
  return hostOf(host).split(".").slice(-2).join(".");
}

/** Addresses and routes leave only as their fixed path kinds. */
function rewriteUrls(value: unknown, key = ""): unknown {
  if (typeof value === "string") {
    const lower = key.toLowerCase();
    if (/(url|href|referrer)$/.test(lower)) return `app://tallowbee${pathKind(value)}`;
    if (/(pathname|route|transaction)$/.test(lower)) return pathKind(value);
    return value;
  }
  if (Array.isArray(value)) return value.map((element) => rewriteUrls(element, key));
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([name, entry]) => [name, rewriteUrls(entry, name)]));
  }
  return value;
}

interface CaptureEvent {
  properties?: Record<string, unknown>;
  [key: string]: unknown;
}

export function buildDesktopPostHogConfig(host: string, uiHost: string, identity: string | undefined, localSink: boolean) {
  const live = liveVerificationEnabled();
  const config: Record<string, unknown> = {
    api_host: host,
    ui_host: uiHost,
    defaults: "2026-08-30",
    autocapture: true,
    rageclick: true,
    capture_pageleave: true,
    capture_dead_clicks: true,
    capture_heatmaps: true,
    capture_performance: true,
    capture_pageview: "history_change",
    capture_exceptions: false,
    disable_session_recording: false,
    person_profiles: "identified_only",
    persistence: "localStorage",
    mask_all_text: true,
    mask_all_element_attributes: true,
    mask_personal_data_properties: true,
    custom_personal_data_properties: ["email", "key"],
    disable_capture_url_hashes: true,
    get_current_url: () => `${window.location.origin}${window.location.pathname.startsWith("/scan/") ? "/scan" : "/"}`,
    session_recording: {
      maskAllInputs: true,
      maskTextSelector: "*",
      maskAllElementAttributes: true,
      blockSelector: ".ph-no-capture, [data-telemetry-block]",
      recordHeaders: false,
      recordBody: false,
      captureCanvas: { recordCanvas: false },
      captureJsonLd: false,
    },
    before_send: (event: CaptureEvent | null) => {
      count("beforeSendSeen");
      if (event === null || event === undefined) return null;
      const token = event.properties?.token;
      const scrubbed = rewriteUrls(sanitizeTelemetryValue(event.properties ?? {}));
      if (typeof scrubbed !== "object" || scrubbed === null || Array.isArray(scrubbed)) {
        count("beforeSendDropped");
        return null;
      }
      const properties = scrubbed as Record<string, unknown>;
      properties.$process_person_profile = false;
      if (typeof token === "string") properties.token = token;
      const cleaned = { ...event, properties };
      if (localSink) {
        recordVerificationRequest(host, cleaned);
        count("beforeSendDropped");
        return null;
      }
      count("beforeSendAccepted");
      return cleaned;
    },
    loaded: () => count("loaded"),
    on_request_error: (error: { statusCode?: number } | undefined) => countRequestError(error?.statusCode),
  };
  if (live) config.opt_out_useragent_filter = true;
  if (localSink) {
    config.advanced_disable_decide = true;
    config.advanced_disable_feature_flags = true;
    config.disable_surveys = true;
    config.disable_web_experiments = true;
  }
  if (identity !== undefined) config.bootstrap = { distinctID: identity, isIdentifiedID: false };
  return config;
}

// The client's queues are private members; reached by name to empty them on withdrawal.
interface PostHogInternals {
  _requestQueue?: { _queue?: unknown[]; _flushTimeout?: ReturnType<typeof setTimeout>; _isPaused?: boolean };
  _retryQueue?: { _queue?: unknown[]; _poller?: ReturnType<typeof setTimeout>; _isPolling?: boolean };
  _send_request?: (options: unknown) => void;
  _send_retriable_request?: (options: unknown) => void;
}

export function createPostHogAdapter(options: PostHogAdapterOptions): TelemetryAdapter & Record<string, unknown> {
  let client: PostHog | undefined;
  let started = false;
  const uiHost = options.uiHost ?? "";

  function instrumentPostHogQueues(instance: PostHog): void {
    const internals = instance as unknown as PostHogInternals;
    const queue = internals._requestQueue as { enqueue?: (request: unknown) => void } | undefined;
    const enqueue = queue?.enqueue?.bind(queue);
    if (queue !== undefined && enqueue !== undefined) {
      queue.enqueue = (request) => {
        count("requestQueued");
        enqueue(request);
      };
    }
    const retry = internals._retryQueue as { retriableRequest?: (request: unknown) => void } | undefined;
    const retriable = retry?.retriableRequest?.bind(retry);
    if (retry !== undefined && retriable !== undefined) {
      retry.retriableRequest = (request) => {
        count("requestRetried");
        retriable(request);
      };
    }
  }

  function observePostHogReplayStart(instance: PostHog): void {
    let checks = 0;
    const check = () => {
      checks += 1;
      if (instance.sessionRecordingStarted()) {
        count("replayStarted");
        return;
      }
      if (checks < 60) setTimeout(check, 1000);
    };
    check();
  }

  async function startPostHog(): Promise<boolean> {
    if (started || options.apiKey === "" || options.host === "") return false;
    const live = liveVerificationEnabled();
    if (live) {
      installCounters(options.host);
      count("started");
    }
    const config = buildDesktopPostHogConfig(options.host, uiHost, options.analyticsIdentity(), options.verification);
    if (options.verification) {
      recordVerificationRequest(options.host, {
        kind: "posthog_start",
        mask_all_element_attributes: config.mask_all_element_attributes,
        mask_all_text: config.mask_all_text,
        session_recording: config.session_recording,
      });
    }
    // A fresh instance outside the library's named registry, so a clear really forgets it.
    client = new PostHog();
    client._init(options.apiKey, config as never);
    if (live) instrumentPostHogQueues(client);
    client.startSessionRecording();
    if (live) observePostHogReplayStart(client);
    started = true;
    return true;
  }

  function capturePostHogSignal(signal: TelemetrySignal): boolean {
    if (client === undefined) return false;
    const properties = {
      ...(signal.dimensions as Record<string, unknown>),
      ...(signal.properties as Record<string, unknown>),
      distinct_id: signal.distinct_id,
      $insert_id: signal.insert_id,
      $process_person_profile: signal.process_person_profile,
    };
    return client.capture(String(signal.name), properties, { send_instantly: true }) !== undefined;
  }

  function sendPostHogSignal(signal: TelemetrySignal): boolean {
    if (!started) return false;
    count("typedCaptureAttempted");
    const accepted = capturePostHogSignal(signal);
    count("immediateCaptureCallCompleted");
    return accepted;
  }

  function discardPostHogPendingState(instance: PostHog): void {
    const internals = instance as unknown as PostHogInternals;
    const requests = internals._requestQueue;
    if (requests !== undefined) {
      clearTimeout(requests._flushTimeout);
      requests._queue = [];
      requests._isPaused = true;
    }
    const retries = internals._retryQueue;
    if (retries !== undefined) {
      clearTimeout(retries._poller);
      retries._queue = [];
      retries._isPolling = false;
    }
    internals._send_request = () => {};
    internals._send_retriable_request = () => {};
  }

  async function discardPendingPostHog(): Promise<void> {
    if (!started || client === undefined) return;
    client.opt_out_capturing();
    discardPostHogPendingState(client);
  }

  async function stopPostHog(): Promise<void> {
    if (!started || client === undefined) return;
    client.stopSessionRecording();
    await client.shutdown();
    started = false;
  }

  async function clearPostHogLocalState(): Promise<void> {
    if (client === undefined) return;
    const stores = client as unknown as { persistence?: { clear(): void }; sessionPersistence?: { clear(): void } };
    stores.persistence?.clear();
    stores.sessionPersistence?.clear();
    client.clear_opt_in_out_capturing();
    const owned = (key: string) => key.startsWith(`ph_${options.apiKey}_`) || key === `__ph_opt_in_out_${options.apiKey}`;
    for (const storage of [localStorage, sessionStorage]) {
      for (const key of Object.keys(storage)) if (owned(key)) storage.removeItem(key);
    }
    for (const cookie of document.cookie.split(";")) {
      const name = cookie.split("=")[0].trim();
      if (owned(name)) document.cookie = `${name}=; Path=/; Max-Age=0; SameSite=Lax`;
    }
    client = undefined;
  }

  return {
    start: startPostHog,
    send: sendPostHogSignal,
    discardPending: discardPendingPostHog,
    stop: stopPostHog,
    clearLocalState: clearPostHogLocalState,
    buildDesktopPostHogConfig,
    startPostHog,
    sendPostHogSignal,
    capturePostHogSignal,
    discardPendingPostHog,
    discardPostHogPendingState,
    stopPostHog,
    clearPostHogLocalState,
    instrumentPostHogQueues,
    observePostHogReplayStart,
  };
}
