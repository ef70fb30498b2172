// The contract turned into send functions: each refuses (answers false) whatever the contract
// does not allow, and the two purposes start and stop their adapters as consent changes.
import {
  isSafeContextText,
  isSafeIdentifier,
  isSafeLabel,
  telemetryContract,
  type ContextRecord,
  type EventRecord,
} from "./contract";

/** What the client hands a signal to; the same shape for both services. */
export interface TelemetryAdapter {
  start(): Promise<unknown>;
  send(signal: TelemetrySignal): boolean | Promise<boolean>;
  discardPending(): Promise<void>;
  stop(): Promise<void>;
  clearLocalState(): Promise<void>;
}

export type TelemetrySignal = Record<string, unknown> & { kind: "analytics" | "diagnostics" };

export type Purpose = "product_analytics" | "diagnostics";

export interface ConsentRecord {
  schema_version: 1;
  purpose: Purpose;
  surface: "website" | "desktop";
  decision: "granted" | "refused";
}

export interface TelemetryClientConfig {
  surface: string;
  runtime: string;
  release: string;
  build?: string;
  verification: boolean;
  analyticsIdentity: () => string;
  insertId: () => string;
  now: () => Date;
  analyticsAdapter: TelemetryAdapter;
  diagnosticsAdapter: TelemetryAdapter;
}

type Send = (input?: unknown) => Promise<boolean>;

export interface TelemetryClient {
  setConsent(record: unknown): Promise<void>;
  withdrawConsent(purpose: Purpose): Promise<void>;
  /** True from a completed grant until the next withdrawal, which turns it off at once. */
  isEnabled(purpose: Purpose): boolean;
  analytics: Record<string, Send>;
  diagnostics: Record<string, Send>;
}

const warningRepeatMs = 300_000;

const allOperations: readonly string[] = [
  ...telemetryContract.diagnostics.operations.website,
  ...telemetryContract.diagnostics.operations.desktop,
];

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isConsentRecord(record: unknown): record is ConsentRecord {
  if (!isPlainObject(record) || Object.keys(record).length !== 4) return false;
  const { consent } = telemetryContract;
  return (
    record.schema_version === consent.record_schema_version &&
    (consent.purposes as readonly unknown[]).includes(record.purpose) &&
    (consent.surfaces as readonly unknown[]).includes(record.surface) &&
    (consent.decisions as readonly unknown[]).includes(record.decision)
  );
}

/** The properties of an event from the sender's input, or undefined when refused. */
function validateEventProperties(event: EventRecord, input: unknown): Record<string, string> | undefined {
  const rules = Object.entries(event.properties);
  if (rules.length === 0) return input === undefined ? {} : undefined;
  if (!isPlainObject(input)) return undefined;
  const properties: Record<string, string> = {};
  for (const [name, rule] of rules) {
    const value = input[rule.input];
    if (value === undefined) {
      if (rule.required) return undefined;
      continue;
    }
    if (typeof value !== "string" || !rule.values.includes(value)) return undefined;
    properties[name] = value;
  }
  return properties;
}

/** One context's allowed fields, or undefined when an enumerated field is off its list. */
function filterContext(value: unknown, record: Pick<ContextRecord, "fields" | "enumerations">) {
  const filtered: Record<string, unknown> = {};
  if (!isPlainObject(value)) return filtered;
  for (const [field, fieldValue] of Object.entries(value)) {
    if (!record.fields.includes(field)) continue;
    const allowed = record.enumerations[field];
    if (allowed !== undefined) {
      if (typeof fieldValue !== "string" || !allowed.includes(fieldValue)) return undefined;
      filtered[field] = fieldValue;
    } else if (typeof fieldValue === "string") {
      if (isSafeContextText(fieldValue)) filtered[field] = fieldValue;
    } else if (typeof fieldValue === "number") {
      if (Number.isFinite(fieldValue) && fieldValue >= 0) filtered[field] = fieldValue;
    } else if (typeof fieldValue === "boolean") {
      filtered[field] = fieldValue;
    }
  }
  return filtered;
}

function validateContexts(contexts: unknown): Record<string, Record<string, unknown>> | undefined {
  if (contexts === undefined) return {};
  if (!isPlainObject(contexts)) return undefined;
  const known = telemetryContract.diagnostics.contexts;
  const result: Record<string, Record<string, unknown>> = {};
  for (const [name, value] of Object.entries(contexts)) {
    const record = Object.hasOwn(known, name) ? known[name] : undefined;
    if (record === undefined) return undefined;
    const filtered = filterContext(value, record);
    if (filtered === undefined) return undefined;
    result[name] = filtered;
  }
  return result;
}

function validateBreadcrumbs(breadcrumbs: unknown): Record<string, unknown>[] | undefined {
  if (breadcrumbs === undefined) return [];
  const { maximum, fields } = telemetryContract.diagnostics.breadcrumbs;
  if (!Array.isArray(breadcrumbs) || breadcrumbs.length > maximum) return undefined;
  return breadcrumbs.map((crumb) => filterContext(crumb, { fields, enumerations: {} }) ?? {});
}

interface PurposeState {
  desired: boolean;
  enabled: boolean;
  started: boolean;
  queue: Promise<unknown>;
}

export function createTelemetryClient(config: TelemetryClientConfig): TelemetryClient {
  const purposes: Record<Purpose, PurposeState> = {
    product_analytics: { desired: false, enabled: false, started: false, queue: Promise.resolve() },
    diagnostics: { desired: false, enabled: false, started: false, queue: Promise.resolve() },
  };
  const adapters: Record<Purpose, TelemetryAdapter> = {
    product_analytics: config.analyticsAdapter,
    diagnostics: config.diagnosticsAdapter,
  };
  const warningTimes = new Map<string, number>();

  // Steps of one purpose run one after another; a failed step fails only its own answer.
  function enqueue(purpose: Purpose, step: () => Promise<void>): Promise<void> {
    const state = purposes[purpose];
    const run = state.queue.then(step);
    state.queue = run.catch(() => {});
    return run;
  }

  function withdrawConsent(purpose: Purpose): Promise<void> {
    const state = purposes[purpose];
    state.desired = false;
    state.enabled = false;
    return enqueue(purpose, async () => {
      if (!state.started) return;
      const adapter = adapters[purpose];
      await adapter.discardPending();
      await adapter.stop();
      await adapter.clearLocalState();
      if (purpose === "diagnostics") warningTimes.clear();
      state.started = false;
    });
  }

  function grantConsent(purpose: Purpose): Promise<void> {
    const state = purposes[purpose];
    state.desired = true;
    return enqueue(purpose, async () => {
      if (!state.started) {
        await adapters[purpose].start();
        state.started = true;
      }
      state.enabled = state.desired;
    });
  }

  async function setConsent(record: unknown): Promise<void> {
    if (!isConsentRecord(record)) {
      await Promise.all([withdrawConsent("product_analytics"), withdrawConsent("diagnostics")]);
      return;
    }
    if (record.surface !== config.surface) return;
    if (record.decision === "refused") await withdrawConsent(record.purpose);
    else await grantConsent(record.purpose);
  }

  function dimensions(): Record<string, unknown> | undefined {
    if (!isSafeLabel(config.release, 80)) return undefined;
    if (config.build !== undefined && !isSafeLabel(config.build, 40)) return undefined;
    const built: Record<string, unknown> = {
      telemetry_schema_version: telemetryContract.schema_version,
      tallowbee_product: telemetryContract.dimensions.tallowbee_product.constant,
      tallowbee_surface: config.surface,
      tallowbee_runtime: config.runtime,
      tallowbee_environment: telemetryContract.dimensions.tallowbee_environment.constant,
      tallowbee_verification: config.verification,
      tallowbee_release: config.release,
    };
    if (config.build !== undefined) built.tallowbee_build = config.build;
    return built;
  }

  async function sendAnalytics(method: string, input: unknown): Promise<boolean> {
    if (!purposes.product_analytics.enabled) return false;
    const dims = dimensions();
    if (dims === undefined) return false;
    const event = telemetryContract.analytics.events.find(
      (candidate) =>
        candidate.method === method &&
        candidate.owner.surface === config.surface &&
        candidate.owner.runtime === config.runtime,
    );
    if (event === undefined || !event.enabled) return false;
    const properties = validateEventProperties(event, input);
    if (properties === undefined) return false;
    const distinctId = config.analyticsIdentity();
    const insertId = config.insertId();
    const now = config.now();
    if (!isSafeIdentifier(distinctId) || !isSafeIdentifier(insertId) || Number.isNaN(now.getTime())) return false;
    return config.analyticsAdapter.send({
      kind: "analytics",
      name: event.name,
      owner: { ...event.owner },
      distinct_id: distinctId,
      insert_id: insertId,
      timestamp: now.toISOString(),
      dimensions: dims,
      properties,
      process_person_profile: telemetryContract.analytics.protocol.process_person_profile,
    });
  }

  async function sendIssue(method: string, input: unknown): Promise<boolean> {
    if (!purposes.diagnostics.enabled || !isPlainObject(input)) return false;
    const found = telemetryContract.diagnostics.mechanisms.find(
      (candidate) => candidate.method === method && candidate.owners.includes(config.runtime),
    );
    if (found === undefined) return false;
    const contexts = validateContexts(input.contexts);
    const breadcrumbs = validateBreadcrumbs(input.breadcrumbs);
    const dims = dimensions();
    if (contexts === undefined || breadcrumbs === undefined || dims === undefined) return false;

    let fingerprint: string[];
    if (found.input_kind === "unhandled") {
      const { exceptionClass, topCodeOwnedFrame } = input;
      if (!isSafeContextText(exceptionClass) || !isSafeContextText(topCodeOwnedFrame)) return false;
      fingerprint = [config.runtime, found.name, exceptionClass, topCodeOwnedFrame];
      contexts.failure = {
        ...contexts.failure,
        mechanism: found.name,
        exception_class: exceptionClass,
        top_code_owned_frame: topCodeOwnedFrame,
        handled: false,
      };
    } else {
      const { operation, stableFailure } = input;
      if (typeof operation !== "string" || !allOperations.includes(operation)) return false;
      if (!isSafeContextText(stableFailure)) return false;
      fingerprint = [config.runtime, operation, stableFailure];
      contexts.failure = { ...contexts.failure, mechanism: found.name, handled: true };
      contexts.operation = { ...contexts.operation, operation, stable_code: stableFailure };
    }

    if (found.severity === "warning") {
      const key = fingerprint.join(":");
      const at = config.now().getTime();
      if (!Number.isFinite(at)) return false;
      const last = warningTimes.get(key);
      if (last !== undefined && at - last < warningRepeatMs) return false;
      warningTimes.set(key, at);
    }

    return config.diagnosticsAdapter.send({
      kind: "diagnostics",
      category: "issue",
      name: found.name,
      owner: { surface: config.surface, runtime: config.runtime },
      severity: found.severity,
      fingerprint,
      contexts,
      breadcrumbs,
      dimensions: dims,
    });
  }

  async function sendMeasurement(method: string, input: unknown): Promise<boolean> {
    if (!purposes.diagnostics.enabled || !isPlainObject(input)) return false;
    const { value } = input;
    if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return false;
    const found = telemetryContract.diagnostics.performance.find(
      (candidate) => candidate.method === method && candidate.owners.includes(config.runtime),
    );
    const dims = dimensions();
    if (found === undefined || dims === undefined) return false;
    return config.diagnosticsAdapter.send({
      kind: "diagnostics",
      category: "performance",
      name: found.name,
      owner: { surface: config.surface, runtime: config.runtime },
      value,
      unit: found.unit,
      sample_rate: telemetryContract.diagnostics.sampling.performance,
      dimensions: dims,
    });
  }

  const analytics: Record<string, Send> = {};
  for (const event of telemetryContract.analytics.events) {
    analytics[event.method] = (input?: unknown) => sendAnalytics(event.method, input);
  }
  const diagnostics: Record<string, Send> = {};
  for (const found of telemetryContract.diagnostics.mechanisms) {
    diagnostics[found.method] = (input?: unknown) => sendIssue(found.method, input);
  }
  for (const found of telemetryContract.diagnostics.performance) {
    diagnostics[found.method] = (input?: unknown) => sendMeasurement(found.method, input);
  }

  const isEnabled = (purpose: Purpose) => purposes[purpose].enabled;

  return { setConsent, withdrawConsent, isEnabled, analytics, diagnostics };
}
