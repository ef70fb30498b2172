import { afterEach, describe, expect, it } from "vitest";
import { liveVerificationEnabled, pathKind, recordVerificationRequest, sanitizeTelemetryValue } from "./verification";

const liveFlag = "__TALLOWBEE_OPERATOR_LIVE_VERIFICATION__";

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__tallowbeeTelemetryRequests;
});

describe("sanitizeTelemetryValue", () => {
  it.each([
    ["opened C:\\Users\\Olwen Penhallow\\Documents\\Budget.xlsx, then quit", "opened [Filtered path], then quit"],
    ["see (d:\\data\\x.txt)", "see ([Filtered path])"],
    ["copied \\\\nas\\home\\olwen\\Budget.xlsx, then quit", "copied [Filtered path], then quit"],
    ["at \\\\?\\UNC\\nas\\home\\olwen\\x.txt", "at [Filtered path]"],
    ["at \\\\?\\C:\\Users\\olwen\\x.txt", "at [Filtered path]"],
    ["an escaped \\\\ stays", "an escaped \\\\ stays"],
    ["log /home/olwen/.cache/x at 3", "log [Filtered path] at 3"],
    ["not a root /HOME/olwen", "not a root /HOME/olwen"],
    ["get https://example.org/a/b?token=1&x=2 done", "get https://example.org/a/b?[Query removed] done"],
    ["write to someone.else@mail.example.org now", "write to [Filtered email] now"],
    ["Authorization BEARER abc.def; next", "Authorization [Filtered secret]; next"],
    ["the Olwen Penhallow report", "the [Filtered sensitive value] report"],
    ["a BUDGET.XLSX copy", "a [Filtered sensitive value] copy"],
    ["scan_run", "scan_run"],
  ])("%s", (text, expected) => {
    expect(sanitizeTelemetryValue(text)).toBe(expected);
  });

  it("cuts texts, lists and objects to their limits", () => {
    expect(sanitizeTelemetryValue("x".repeat(2500))).toHaveLength(2000);
    expect(sanitizeTelemetryValue(Array.from({ length: 250 }, () => 1))).toHaveLength(200);
    const wide = Object.fromEntries(Array.from({ length: 160 }, (_, index) => [`k${index}`, index]));
    expect(Object.keys(sanitizeTelemetryValue(wide) as object)).toHaveLength(150);
  });

  it("truncates below twelve levels", () => {
    let deep: unknown = { leaf: 1 };
    for (let level = 0; level < 12; level += 1) deep = { next: deep };
    let walked = sanitizeTelemetryValue(deep) as Record<string, unknown>;
    for (let level = 0; level < 11; level += 1) walked = walked.next as Record<string, unknown>;
    expect(walked.next).toBe("[Truncated]");
  });

  it("drops forbidden and secret-looking keys and empty values", () => {
    expect(
      sanitizeTelemetryValue({
        Path: "x",
        file_name: "y",
        userPassword: "p",
        x_auth_TOKEN: "t",
        callback: () => {},
        missing: undefined,
        kept: null,
        count: 3,
        nested: [{ volume_serial: 1, ok: true }],
      }),
    ).toEqual({ kept: null, count: 3, nested: [{ ok: true }] });
  });
});

describe("pathKind", () => {
  it.each([
    ["/scan/abc?x=1", "/scan"],
    ["app://tallowbee/Scan", "/scan"],
    ["C:\\scan\\x", "/scan"],
    ["/scanner", "/"],
    ["/rescan/1", "/"],
    ["/", "/"],
  ])("%s is %s", (text, expected) => {
    expect(pathKind(text)).toBe(expected);
  });
});

describe("recordVerificationRequest", () => {
  it("keeps a text body and writes any other as JSON", () => {
    recordVerificationRequest("https://ingest.test/e", "raw");
    recordVerificationRequest("https://ingest.test/e", { a: 1 });
    expect((globalThis as Record<string, unknown>).__tallowbeeTelemetryRequests).toEqual([
      { transport: "verification", url: "https://ingest.test/e", body: "raw" },
      { transport: "verification", url: "https://ingest.test/e", body: '{"a":1}' },
    ]);
  });
});

describe("liveVerificationEnabled", () => {
  it("ignores a flag that a script could change later", () => {
    (globalThis as Record<string, unknown>)[liveFlag] = true;
    try {
      expect(liveVerificationEnabled()).toBe(false);
    } finally {
      delete (globalThis as Record<string, unknown>)[liveFlag];
    }
  });
});
