import { afterEach, describe, expect, it, vi } from "vitest";
import { buildDesktopPostHogConfig, createPostHogAdapter } from "./posthog-adapter";
import { buildDesktopSentryConfig, createSentryAdapter, createSentryTransportGate } from "./sentry-adapter";

const documentsPath = "C:\\Users\\Ana\\Documents\\plan.docx";

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__tallowbeeTelemetryRequests;
});

type BeforeSend = (event: Record<string, unknown> | null) => Record<string, unknown> | null;

describe("the analytics service's before_send", () => {
  const beforeSend = buildDesktopPostHogConfig("https://ingest.test", "", "identity-1", false).before_send as BeforeSend;

  it("reduces addresses and routes to their path kinds and filters paths", () => {
    const sent = beforeSend({
      event: "$pageview",
      properties: {
        $current_url: "app://tallowbee/scan/8f2?focus=12",
        $pathname: "/scan/8f2",
        $referrer: "https://elsewhere.test/a",
        $route: "/",
        label: `opened ${documentsPath}, twice`,
        token: "project-key",
        $set: { path: "x" },
      },
    });
    expect(sent?.properties).toEqual({
      $current_url: "app://tallowbee/scan",
      $pathname: "/scan",
      $referrer: "app://tallowbee/",
      $route: "/",
      label: "opened [Filtered path], twice",
      token: "project-key",
      $set: {},
      $process_person_profile: false,
    });
  });

  it("drops a missing event", () => {
    expect(beforeSend(null)).toBeNull();
  });

  it("logs and drops the event with the local sink on", () => {
    const sink = buildDesktopPostHogConfig("https://ingest.test", "", undefined, true).before_send as BeforeSend;
    expect(sink({ event: "x", properties: {} })).toBeNull();
    expect((globalThis as unknown as Record<string, unknown[]>).__tallowbeeTelemetryRequests).toHaveLength(1);
  });
});

describe("the analytics adapter", () => {
  it("creates no client and sends nothing without a project key", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const adapter = createPostHogAdapter({ apiKey: "", host: "https://ingest.test", analyticsIdentity: () => "identity-1", verification: false });
    expect(await adapter.start()).toBe(false);
    expect(await adapter.send({ kind: "analytics", name: "desktop_launched" })).toBe(false);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe("the crash-report service's scrubbing", () => {
  const gate = createSentryTransportGate(vi.fn());
  const config = buildDesktopSentryConfig({ dsn: "", release: "r", environment: "production", verification: false }, gate);

  it("keeps a fetch breadcrumb's method and status and names its category", () => {
    const crumb = config.beforeBreadcrumb({
      category: "fetch",
      message: `GET ${documentsPath}`,
      data: { url: "https://ingest.test/x?y=1", method: "GET", status_code: 200, route: "/scan/1", body: {} },
    });
    expect(crumb).toEqual({
      category: "fetch",
      message: "[Filtered fetch breadcrumb]",
      data: { method: "GET", status_code: 200, route: "/scan" },
    });
  });

  it("filters messages, exception texts and the request, keeping the page's mechanism names", () => {
    const event = config.beforeSend({
      type: undefined,
      message: "ipc_transport",
      logentry: { message: documentsPath },
      exception: { values: [{ type: "Error", value: `cannot read ${documentsPath}` }] },
      request: { url: "app://tallowbee/scan/1" },
      user: { id: "1" },
      transaction: "/scan/1",
      tags: { note: `at ${documentsPath}` },
    });
    expect(event).toMatchObject({
      message: "ipc_transport",
      logentry: { message: "[Filtered diagnostic message]", formatted: "[Filtered diagnostic message]" },
      exception: { values: [{ type: "Error", value: "[Filtered exception message]" }] },
      transaction: "/scan",
      tags: { note: "at [Filtered path]" },
    });
    expect(event).not.toHaveProperty("request");
    expect(event).not.toHaveProperty("user");
    expect(config.beforeSend({ type: undefined, message: "disk at C:\\x" }).message).toBe("[Filtered diagnostic message]");
  });

  it("empties the data of every span of a transaction, its root span's too", () => {
    // The library describes page elements by their labels, which hold the names of folders and files.
    const element = 'div.row > button[aria-label="Scan Olwen tax papers"]';
    const event = config.beforeSendTransaction({
      type: "transaction",
      transaction: "/",
      contexts: { trace: { trace_id: "t", span_id: "s", op: "pageload", data: { "lcp.element": element, "cls.source.1": element } } },
      spans: [{ span_id: "c", trace_id: "t", start_timestamp: 0, description: "Scan Olwen tax papers", data: { element } }],
    } as never);
    expect(JSON.stringify(event)).not.toContain("Olwen");
    expect(event?.contexts?.trace).toMatchObject({ op: "pageload", data: {} });
  });
});

describe("the transport gate", () => {
  it("sends nothing while off, logs with the sink, and aborts on disable", async () => {
    const pageFetch = vi.fn(async (_input: RequestInfo | URL, init?: RequestInit) => {
      await new Promise((resolve) => setTimeout(resolve, 5));
      if (init?.signal?.aborted) throw new DOMException("aborted", "AbortError");
      return new Response("{}", { status: 200 });
    });
    const gate = createSentryTransportGate(pageFetch as typeof fetch);
    expect((await gate.fetch("https://ingest.test/e", { method: "POST", body: "a" })).status).toBe(202);
    expect(pageFetch).not.toHaveBeenCalled();

    gate.enable(true);
    await gate.fetch("https://ingest.test/e", { method: "POST", body: "b" });
    expect(pageFetch).not.toHaveBeenCalled();
    expect((globalThis as unknown as Record<string, unknown[]>).__tallowbeeTelemetryRequests).toEqual([
      { transport: "verification", url: "https://ingest.test/e", body: "b" },
    ]);
    gate.disable();

    gate.enable(false);
    const inFlight = gate.fetch("https://ingest.test/e", { method: "POST", body: "c" });
    gate.disable();
    await expect(inFlight).rejects.toThrow("aborted");
  });

  it("keeps the crash-report adapter off without a client address", async () => {
    const adapter = createSentryAdapter({ dsn: "", release: "r", environment: "production", verification: false });
    expect(await adapter.start()).toBe(false);
    expect(await adapter.send({ kind: "diagnostics", category: "issue", name: "ipc_transport" })).toBe(false);
  });
});
