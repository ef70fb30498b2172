// Shared by both service adapters: the scrubber every outgoing value passes, the local request
// log that stands in for the network in verification builds, and the operator's live flag.
import { telemetryContract } from "./contract";

const maxDepth = 12;
const maxElements = 200;
const maxEntries = 150;
const maxText = 2000;

// A drive path, or a share or verbatim one (\\server\share\..., \\?\UNC\..., \\?\C:\...).
const windowsPath = /(?:\\\\[?.]\\[A-Za-z]:\\|\b[A-Za-z]:\\|\\\\[^\s,;:)\\/]+\\)[^\r\n,;:)]*/g;
const unixPath = new RegExp(
  `(?:${telemetryContract.sensitive_data.value_detection.unix_path_roots.map(escape).join("|")})[^\\s,;:)]*`,
  "g",
);
const urlQuery = /(https?:\/\/[^\s?#]*)\?[^\s#]*/gi;
const emailAddress = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/gi;
const tokens = new RegExp(
  `(?:${telemetryContract.sensitive_data.value_detection.token_prefixes.map(escape).join("|")})[^\\s,;:)]*`,
  "gi",
);
const canaries = new RegExp(telemetryContract.sensitive_data.canaries.map(escape).join("|"), "gi");
const forbidden: readonly string[] = telemetryContract.sensitive_data.forbidden_fields;
const secretKey = /authorization|cookie|credential|password|secret|token/i;

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

function scrubText(text: string): string {
  return text
    .slice(0, maxText)
    .replace(windowsPath, "[Filtered path]")
    .replace(unixPath, "[Filtered path]")
    .replace(urlQuery, "$1?[Query removed]")
    .replace(emailAddress, "[Filtered email]")
    .replace(tokens, "[Filtered secret]")
    .replace(canaries, "[Filtered sensitive value]");
}

function walk(value: unknown, depth: number): unknown {
  if (typeof value === "string") return scrubText(value);
  if (value === null || typeof value === "number" || typeof value === "boolean") return value;
  if (typeof value !== "object") return undefined;
  if (depth >= maxDepth) return "[Truncated]";
  if (Array.isArray(value)) return value.slice(0, maxElements).map((element) => walk(element, depth + 1));
  const kept: Record<string, unknown> = {};
  for (const [key, entry] of Object.entries(value).slice(0, maxEntries)) {
    if (forbidden.includes(key.toLowerCase()) || secretKey.test(key)) continue;
    const walked = walk(entry, depth + 1);
    if (walked !== undefined) kept[key] = walked;
  }
  return kept;
}

/** A copy with paths, addresses, secrets and sample values filtered out; undefined for none. */
export function sanitizeTelemetryValue(value: unknown): unknown {
  return walk(value, 0);
}

/**
 * "/scan" when "scan" stands in the text as a whole path segment, else "/": so addresses and
 * routes reach a service only as one of these fixed values.
 */
export function pathKind(text: string): "/scan" | "/" {
  return /(?:^|[/\\])scan(?:[/\\?]|$)/i.test(text) ? "/scan" : "/";
}

export interface VerificationRequest {
  transport: "verification";
  url: string;
  body: string;
}

/** Appends one outgoing request to the page's local request log instead of sending it. */
export function recordVerificationRequest(url: string, body: unknown): void {
  const page = globalThis as { __tallowbeeTelemetryRequests?: VerificationRequest[] };
  page.__tallowbeeTelemetryRequests ??= [];
  page.__tallowbeeTelemetryRequests.push({
    transport: "verification",
    url,
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
}

/** Only a locked-down flag counts, so no page script can switch live verification on later. */
export function liveVerificationEnabled(): boolean {
  const descriptor = Object.getOwnPropertyDescriptor(globalThis, "__TALLOWBEE_OPERATOR_LIVE_VERIFICATION__");
  return (
    descriptor !== undefined &&
    descriptor.value === true &&
    descriptor.writable === false &&
    descriptor.configurable === false
  );
}
