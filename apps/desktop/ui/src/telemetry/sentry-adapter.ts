// The crash-report adapter: drives the crash-report service's page client through a transport
// gate that sends nothing unless diagnostics runs, and scrubs every event and breadcrumb.
import {
  BrowserClient,
  browserTracingIntegration,
  defaultStackParser,
  endSession,
  getCurrentScope,
  getDefaultIntegrations,
  getIsolationScope,
  makeFetchTransport,
  metrics,
  startSession,
  type Breadcrumb,
  type BrowserOptions,
  type ErrorEvent,
} from "@sentry/browser";
import type { TelemetryAdapter, TelemetrySignal } from "./client";
import { renderFailureMechanism } from "./contract";
import { pathKind, recordVerificationRequest, sanitizeTelemetryValue } from "./verification";

export interface SentryAdapterOptions {
  dsn: string;
  release: string;
  environment: string;
  verification: boolean;
}

type TransactionEvent = Parameters<NonNullable<BrowserOptions["beforeSendTransaction"]>>[0];

const filteredMessage = "[Filtered diagnostic message]";
const pageMechanisms = new Set(["unhandled_exception", "unhandled_rejection", "ipc_transport", renderFailureMechanism.name]);

export interface SentryTransportGate {
  fetch: typeof fetch;
  enable(localSink: boolean): void;
  disable(): void;
}

function emptyAccepted(): Response {
  return new Response(null, { status: 202 });
}

/** Off: every request answers at once and nothing leaves. On: requests go out, abortable. */
export function createSentryTransportGate(pageFetch: typeof fetch): SentryTransportGate {
  let on = false;
  let sink = false;
  let controller = new AbortController();
  return {
    async fetch(input, init) {
      if (!on) return emptyAccepted();
      if (sink) {
        const url = input instanceof Request ? input.url : String(input);
        recordVerificationRequest(url, typeof init?.body === "string" ? init.body : "");
        return emptyAccepted();
      }
      return pageFetch(input, { ...init, signal: controller.signal });
    },
    enable(localSink) {
      if (on) return;
      controller = new AbortController();
      sink = localSink;
      on = true;
    },
    disable() {
      on = false;
      sink = false;
      controller.abort();
    },
  };
}

function scrubEvent<T extends ErrorEvent | TransactionEvent>(event: T): T {
  const scrubbed = (sanitizeTelemetryValue(event) ?? {}) as T & Record<string, unknown>;
  if (typeof scrubbed.message === "string" && !pageMechanisms.has(scrubbed.message)) scrubbed.message = filteredMessage;
  if (scrubbed.logentry !== undefined) {
    // "formatted" is not in the library's type but may stand in a received event.
    Object.assign(scrubbed.logentry, { message: filteredMessage, formatted: filteredMessage });
  }
  for (const exception of scrubbed.exception?.values ?? []) {
    if (exception.value !== undefined) exception.value = "[Filtered exception message]";
  }
  delete scrubbed.request;
  delete scrubbed.extra;
  delete scrubbed.user;
  if (typeof scrubbed.transaction === "string") scrubbed.transaction = pathKind(scrubbed.transaction);
  return scrubbed;
}

function scrubBreadcrumb(breadcrumb: Breadcrumb): Breadcrumb {
  const scrubbed = (sanitizeTelemetryValue(breadcrumb) ?? {}) as Breadcrumb;
  if (scrubbed.message !== undefined) scrubbed.message = `[Filtered ${scrubbed.category ?? "webview"} breadcrumb]`;
  if (scrubbed.data !== undefined) {
    const kept: Record<string, unknown> = {};
    for (const key of ["method", "route", "status_code"]) {
      const value = scrubbed.data[key];
      if (typeof value !== "string" && typeof value !== "number" && typeof value !== "boolean") continue;
      kept[key] = key === "route" ? pathKind(String(value)) : value;
    }
    scrubbed.data = kept;
  }
  return scrubbed;
}

export function buildDesktopSentryConfig(options: SentryAdapterOptions, gate: SentryTransportGate) {
  return {
    dsn: options.dsn,
    release: options.release,
    environment: options.environment,
    sampleRate: 1,
    tracesSampleRate: 0.1,
    maxBreadcrumbs: 100,
    sendDefaultPii: false,
    integrations: [...getDefaultIntegrations({}), browserTracingIntegration()],
    enableLogs: true,
    enableMetrics: true,
    dataCollection: {
      userInfo: false,
      cookies: false,
      httpHeaders: { request: false, response: false },
      httpBodies: [],
      urlQueryParams: false,
      graphQL: { document: false, variables: false },
      genAI: { inputs: false, outputs: false },
      databaseQueryData: false,
      stackFrameVariables: false,
      frameContextLines: 5,
    },
    stackParser: defaultStackParser,
    transport: (transportOptions: Parameters<typeof makeFetchTransport>[0]) =>
      makeFetchTransport(transportOptions, gate.fetch),
    beforeSend: (event: ErrorEvent) => scrubEvent(event),
    beforeSendTransaction: (event: TransactionEvent) => {
      const scrubbed = scrubEvent(event);
      for (const span of scrubbed.spans ?? []) {
        span.description = "[Filtered span description]";
        span.data = {};
      }
      // The root span's data: the library puts the page elements of its web vitals there,
      // described by their labels, which name folders and files.
      const trace = scrubbed.contexts?.trace;
      if (trace?.data !== undefined) trace.data = {};
      return scrubbed;
    },
    beforeBreadcrumb: (breadcrumb: Breadcrumb) => scrubBreadcrumb(breadcrumb),
  };
}

export function createSentryAdapter(options: SentryAdapterOptions): TelemetryAdapter & Record<string, unknown> {
  const gate = createSentryTransportGate((input, init) => globalThis.fetch(input, init));
  let client: BrowserClient | undefined;
  let started = false;
  let sessionActive = false;

  function setSentrySessionActive(active: boolean): void {
    if (active && !sessionActive) startSession();
    if (!active && sessionActive) endSession();
    sessionActive = active;
  }

  async function startSentry(): Promise<boolean> {
    if (started || options.dsn === "") return false;
    gate.enable(options.verification);
    if (client === undefined) {
      client = new BrowserClient(buildDesktopSentryConfig(options, gate) as ConstructorParameters<typeof BrowserClient>[0]);
      getCurrentScope().setClient(client);
      client.init();
    } else {
      client.getOptions().enabled = true;
      getCurrentScope().setClient(client);
    }
    started = true;
    setSentrySessionActive(true);
    return true;
  }

  function captureSentryIssue(signal: TelemetrySignal): boolean {
    const error = new Error(String(signal.name));
    error.name = String(signal.name);
    const scope = getCurrentScope().clone();
    scope.setLevel(signal.severity as "error" | "warning" | "fatal");
    scope.setFingerprint([...(signal.fingerprint as string[])]);
    for (const [name, context] of Object.entries(signal.contexts as Record<string, Record<string, unknown>>)) {
      scope.setContext(name, context);
    }
    for (const breadcrumb of signal.breadcrumbs as Breadcrumb[]) scope.addBreadcrumb(breadcrumb);
    for (const [name, value] of Object.entries(signal.dimensions as Record<string, string | number | boolean>)) {
      scope.setTag(name, value);
    }
    const eventId = client?.captureException(error, undefined, scope);
    return typeof eventId === "string" && eventId !== "";
  }

  function sendSentrySignal(signal: TelemetrySignal): boolean {
    if (!started) return false;
    if (signal.category === "performance") {
      metrics.distribution(String(signal.name), Number(signal.value), {
        unit: String(signal.unit),
        attributes: signal.dimensions as Record<string, string | number | boolean>,
      });
      return true;
    }
    return captureSentryIssue(signal);
  }

  async function discardPendingSentry(): Promise<void> {
    gate.disable();
    getCurrentScope().clearBreadcrumbs();
    getIsolationScope().clearBreadcrumbs();
  }

  async function stopSentry(): Promise<void> {
    if (!started) return;
    gate.disable();
    setSentrySessionActive(false);
    if (client !== undefined) client.getOptions().enabled = false;
    getCurrentScope().setClient(undefined);
    started = false;
  }

  async function clearSentryLocalState(): Promise<void> {
    for (const scope of [getCurrentScope(), getIsolationScope()]) {
      scope.clearBreadcrumbs();
      scope.setUser(null);
    }
  }

  return {
    start: startSentry,
    send: sendSentrySignal,
    discardPending: discardPendingSentry,
    stop: stopSentry,
    clearLocalState: clearSentryLocalState,
    buildDesktopSentryConfig: () => buildDesktopSentryConfig(options, gate),
    createSentryTransportGate,
    startSentry,
    sendSentrySignal,
    captureSentryIssue,
    discardPendingSentry,
    stopSentry,
    clearSentryLocalState,
    setSentrySessionActive,
  };
}
