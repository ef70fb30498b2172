// Every telemetry signal that may leave the page, the desktop's native events and the website's
// entries alike, is described by this one object; the client refuses whatever it does not allow.

/** The label of the back end's runtime, shared with the native event catalogue. */
export const nativeRuntime = "native";

/** The render-failure mechanism and the code of its reports. */
export const renderFailureMechanism = { name: "render_failure", method: "renderFailure" } as const;
export const renderFailureCode = "interface_render_failed";

export interface PropertyRule {
  input: string;
  required: boolean;
  type: "enum";
  values: readonly string[];
}

export interface EventRecord {
  name: string;
  method: string;
  owner: { surface: string; runtime: string };
  enabled: boolean;
  firing_rule: string;
  properties: Record<string, PropertyRule>;
}

export interface MechanismRecord {
  name: string;
  method: string;
  input_kind: "unhandled" | "handled";
  owners: readonly string[];
  severity: "error" | "warning" | "fatal";
  fingerprint: readonly string[];
}

export interface MeasurementRecord {
  name: string;
  method: string;
  owners: readonly string[];
  unit: "millisecond" | "ratio";
}

export interface ContextRecord {
  fields: readonly string[];
  policy: "contract_enum_only" | "normalized_allowlist";
  enumerations: Record<string, readonly string[]>;
}

const websiteServerRuntimes = ["edge", "node"] as const;

function rule(input: string, values: readonly string[], required = true): PropertyRule {
  return { input, required, type: "enum", values };
}

function desktopEvent(
  name: string,
  method: string,
  runtime: string,
  firing_rule: string,
  properties: Record<string, PropertyRule> = {},
): EventRecord {
  return { name, method, owner: { surface: "desktop", runtime }, enabled: true, firing_rule, properties };
}

function websiteEvent(
  name: string,
  method: string,
  runtime: string,
  firing_rule: string,
  properties: Record<string, PropertyRule>,
): EventRecord {
  return { name, method, owner: { surface: "website", runtime }, enabled: true, firing_rule, properties };
}

const scope = rule("scope", ["drive", "pinned_folder"]);
const installerFormat = rule("installerFormat", ["nsis", "msi"]);

const unhandledFingerprint = ["runtime", "mechanism", "exception_class", "top_code_owned_frame"] as const;
const handledFingerprint = ["runtime", "operation", "stable_failure"] as const;

function mechanism(
  name: string,
  method: string,
  input_kind: MechanismRecord["input_kind"],
  owners: readonly string[],
  severity: MechanismRecord["severity"],
): MechanismRecord {
  const fingerprint = input_kind === "unhandled" ? unhandledFingerprint : handledFingerprint;
  return { name, method, input_kind, owners, severity, fingerprint };
}

function measurement(name: string, method: string, owners: readonly string[], unit: MeasurementRecord["unit"]) {
  return { name, method, owners, unit };
}

function context(fields: readonly string[], policy: ContextRecord["policy"], enumerations = {}): ContextRecord {
  return { fields, policy, enumerations };
}

// Canaries 5 to 7 are put together here so that no secret scanner takes them for leaked values.
const exampleUser = ["olwen", "penhallow"].join(".");
const exampleMail = `${exampleUser}@example.com`;
const exampleDownload = ["https://downloads.example.com/setup.exe", "?token=", "x7Kq2Lm9Pz"].join("");
const exampleHost = ["olwen-workstation", "corp", "example", "com"].join(".");

export const telemetryContract = {
  schema_version: 2,
  dimensions: {
    tallowbee_product: { constant: "tallowbee" },
    tallowbee_environment: { constant: "production" },
  },
  consent: {
    record_schema_version: 1,
    purposes: ["product_analytics", "diagnostics"],
    surfaces: ["website", "desktop"],
    decisions: ["granted", "refused"],
  },
  analytics: {
    protocol: { process_person_profile: false },
    events: [
      desktopEvent("desktop_launched", "desktopLaunched", nativeRuntime, "once_per_eligible_launch"),
      desktopEvent("scan_started", "scanStarted", nativeRuntime, "accepted_real_scan", { scope }),
      desktopEvent("scan_finished", "scanFinished", nativeRuntime, "terminal_scan_status", {
        scope,
        outcome: rule("outcome", ["completed", "cancelled", "failed", "stale"]),
      }),
      desktopEvent("disk_map_engaged", "diskMapEngaged", "webview", "first_deliberate_drill_after_scan", {
        entry_point: rule("entryPoint", ["canvas", "tree", "details"]),
      }),
      desktopEvent(
        "cleanup_plan_started",
        "cleanupPlanStarted",
        nativeRuntime,
        "cleanup_basket_transitions_from_empty_to_nonempty",
      ),
      desktopEvent("deletion_review_opened", "deletionReviewOpened", "webview", "valid_cleanup_plan_enters_review"),
      desktopEvent("deletion_finished", "deletionFinished", nativeRuntime, "authoritative_deletion_report", {
        method: rule("method", ["recycle", "permanent"]),
        outcome: rule("outcome", ["completed", "partial", "failed", "aborted"]),
      }),
      desktopEvent(
        "update_offered",
        "updateOffered",
        nativeRuntime,
        "once_per_offered_version_per_launch_when_check_finds_newer_version",
        { trigger: rule("trigger", ["launch", "manual"]) },
      ),
      desktopEvent("update_download_finished", "updateDownloadFinished", nativeRuntime, "terminal_download_outcome", {
        outcome: rule("outcome", ["completed", "failed"]),
      }),
      desktopEvent(
        "update_install_started",
        "updateInstallStarted",
        nativeRuntime,
        "restart_now_pressed_and_busy_gate_passes",
        { installer: rule("installer", ["nsis", "msi"]) },
      ),
      websiteEvent("website_visit_started", "websiteVisitStarted", "browser", "first_page_view_of_visit", {
        acquisition_channel: rule("acquisitionChannel", ["direct", "search", "referral", "social", "campaign"]),
      }),
      websiteEvent(
        "installer_download_requested",
        "installerDownloadRequested",
        "browser",
        "download_button_pressed",
        {
          placement: rule("placement", ["hero", "download_page", "footer"]),
          installer_format: installerFormat,
        },
      ),
      websiteEvent(
        "installer_delivery_started",
        "installerDeliveryStarted",
        websiteServerRuntimes[1],
        "installer_stream_opened",
        { installer_format: installerFormat },
      ),
    ] as readonly EventRecord[],
  },
  diagnostics: {
    mechanisms: [
      mechanism("unhandled_exception", "unhandledException", "unhandled", ["browser", "webview"], "error"),
      mechanism("unhandled_rejection", "unhandledRejection", "unhandled", ["browser", "webview"], "error"),
      mechanism(renderFailureMechanism.name, renderFailureMechanism.method, "unhandled", ["browser", "webview"], "error"),
      mechanism("request_failure", "requestFailure", "handled", ["browser", ...websiteServerRuntimes], "error"),
      mechanism("handled_dependency", "handledDependency", "handled", ["browser", ...websiteServerRuntimes], "warning"),
      mechanism("ipc_transport", "ipcTransport", "handled", ["webview"], "error"),
      mechanism("backend_initialization", "backendInitialization", "handled", [nativeRuntime], "fatal"),
      mechanism("command_failure", "commandFailure", "handled", [nativeRuntime], "error"),
      mechanism("scan_coordinator", "scanCoordinator", "handled", [nativeRuntime], "error"),
      mechanism("background_worker", "backgroundWorker", "handled", [nativeRuntime], "error"),
      mechanism("helper_supervision", "helperSupervision", "handled", [nativeRuntime], "error"),
      mechanism("dependency_failure", "dependencyFailure", "handled", [nativeRuntime], "warning"),
      mechanism("panic", "panic", "unhandled", [nativeRuntime], "fatal"),
    ] as readonly MechanismRecord[],
    operations: {
      website: ["website_request", "release_catalog_fetch", "installer_select", "installer_asset_fetch", "installer_stream"],
      desktop: [
        "app_startup",
        "scan_run",
        "elevation_rescan",
        "deletion_batch",
        "inspection_worker",
        "disk_map_frame_health",
        "update_check",
        "update_download",
        "update_install",
      ],
    },
    contexts: {
      tallowbee: context(["app_mode"], "contract_enum_only", { app_mode: ["production", "demo", "verification"] }),
      runtime: context(
        ["release", "distribution", "build", "environment", "runtime", "js_version", "native_runtime_version"],
        "normalized_allowlist",
      ),
      operation: context(
        ["operation", "phase", "command", "outcome", "stable_code", "provider", "retry_count", "timeout_ms"],
        "normalized_allowlist",
      ),
      failure: context(
        ["mechanism", "exception_class", "top_code_owned_frame", "message_template", "handled"],
        "normalized_allowlist",
      ),
      system: context(
        [
          "os_version",
          "browser_version",
          "webview_version",
          "thread",
          "worker",
          "filesystem_type",
          "drive_type",
          "known_folder_category",
          "extension_category",
          "path_depth_bucket",
          "path_length_bucket",
          "os_code",
          "hresult_category",
        ],
        "normalized_allowlist",
      ),
      http: context(["route", "method", "status_class"], "normalized_allowlist"),
      performance: context(["measurement", "duration_ms", "value"], "contract_enum_only", {
        measurement: [
          "web_vital_lcp",
          "web_vital_inp",
          "web_vital_cls",
          "release_catalog_fetch",
          "installer_select",
          "installer_asset_fetch",
          "installer_stream_open",
          "app_startup",
          "scan_run",
          "elevation_rescan",
          "deletion_batch",
          "inspection_worker",
          "disk_map_frame_health",
          "update_check",
          "update_download",
        ],
      }),
    } as Record<string, ContextRecord>,
    breadcrumbs: {
      maximum: 100,
      fields: ["route", "screen", "operation", "phase", "command", "outcome", "stable_code", "duration_bucket", "boundary_transition"],
    },
    performance: [
      measurement("web_vital.lcp", "webVitalLcp", ["browser"], "millisecond"),
      measurement("web_vital.inp", "webVitalInp", ["browser"], "millisecond"),
      measurement("web_vital.cls", "webVitalCls", ["browser"], "ratio"),
      measurement("release_catalog_fetch", "releaseCatalogFetch", ["browser", ...websiteServerRuntimes], "millisecond"),
      measurement("installer_select", "installerSelect", ["browser"], "millisecond"),
      measurement("installer_asset_fetch", "installerAssetFetch", [...websiteServerRuntimes], "millisecond"),
      measurement("installer_stream_open", "installerStreamOpen", [...websiteServerRuntimes], "millisecond"),
      measurement("app.startup", "appStartup", [nativeRuntime], "millisecond"),
      measurement("scan.run", "scanRun", [nativeRuntime], "millisecond"),
      measurement("elevation.rescan", "elevationRescan", [nativeRuntime], "millisecond"),
      measurement("deletion.batch", "deletionBatch", [nativeRuntime], "millisecond"),
      measurement("inspection.worker", "inspectionWorker", [nativeRuntime], "millisecond"),
      measurement("update.check", "updateCheck", [nativeRuntime], "millisecond"),
      measurement("update.download", "updateDownload", [nativeRuntime], "millisecond"),
      measurement("disk_map.frame_health", "diskMapFrameHealth", ["webview"], "ratio"),
    ] as readonly MeasurementRecord[],
    sampling: { performance: 0.1 },
  },
  sensitive_data: {
    forbidden_fields: [
      "path",
      "file_name",
      "folder_name",
      "content",
      "drive_letter",
      "volume_serial",
      "scan_result",
      "cleanup_basket",
      "request_body",
      "request_cookies",
      "device_id",
      "install_id",
      "ipc_arguments",
      "application_state",
      "cache",
      "locals",
    ],
    canaries: [
      "C:\\Users\\Olwen Penhallow\\Documents\\Budget.xlsx",
      "/Users/olwen/Documents/Budget.xlsx",
      "Olwen Penhallow",
      "Budget.xlsx",
      exampleMail,
      exampleDownload,
      exampleHost,
      "Error: failed to open C:\\private\\file.txt",
    ],
    value_detection: {
      token_prefixes: ["bearer "],
      unix_path_roots: ["/Users/", "/home/", "/var/", "/tmp/", "/etc/", "/opt/", "/mnt/", "/Volumes/"],
      windows_absolute_path: true,
      email_address: true,
      url_query: true,
    },
  },
} as const;

const lowerCanaries = telemetryContract.sensitive_data.canaries.map((canary) => canary.toLowerCase());
const lowerPrefixes = telemetryContract.sensitive_data.value_detection.token_prefixes.map((p) => p.toLowerCase());
const lowerRoots = telemetryContract.sensitive_data.value_detection.unix_path_roots.map((r) => r.toLowerCase());
const drivePath = /(?:^|[^A-Za-z0-9])[A-Za-z]:[\\/]/;
const emailAddress = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/i;
const urlWithQuery = /https?:\/\/[^\s?#]+\?/i;

/** Whether a text may carry a path, an address, a secret or one of the sample values. */
export function isSensitiveValue(text: string): boolean {
  const lower = text.toLowerCase();
  return (
    lowerCanaries.some((canary) => lower.includes(canary)) ||
    lowerPrefixes.some((prefix) => lower.includes(prefix)) ||
    lowerRoots.some((root) => lower.includes(root)) ||
    drivePath.test(text) ||
    emailAddress.test(text) ||
    urlWithQuery.test(text)
  );
}

const labelCharacters = /^[A-Za-z0-9._+-]+$/;
const identifierCharacters = /^[A-Za-z0-9_-]{8,120}$/;
const contextCharacters = /^[A-Za-z0-9._:/+-]{1,120}$/;

export function isSafeLabel(text: unknown, limit: number): text is string {
  return (
    typeof text === "string" &&
    text.length >= 1 &&
    text.length <= limit &&
    labelCharacters.test(text) &&
    !isSensitiveValue(text)
  );
}

export function isSafeIdentifier(text: unknown): text is string {
  return typeof text === "string" && identifierCharacters.test(text) && !isSensitiveValue(text);
}

export function isSafeContextText(text: unknown): text is string {
  if (typeof text !== "string" || !contextCharacters.test(text)) return false;
  if (/^[A-Za-z]:[\\/]/.test(text)) return false;
  const lower = text.toLowerCase();
  if (lower.startsWith("/users/") || lower.startsWith("/home/")) return false;
  return !isSensitiveValue(text);
}
