// The page's one telemetry facade, configured from the build settings. Every service key, host
// and address is a build setting that is empty by default; an adapter with an empty setting
// never creates its service client, so nothing is sent.
import { listen } from "../ipc";
import { api } from "../lib/api";
import { createTelemetryFacade, nativeAnalyticsEvent } from "./facade";
import { analyticsIdentityStore } from "./identity";
import { liveVerificationEnabled } from "./verification";

declare const __TALLOWBEE_BUILD_COMMIT__: string;
declare const __TALLOWBEE_TELEMETRY__: {
  analyticsKey: string;
  analyticsHost: string;
  analyticsUiHost: string;
  diagnosticsDsn: string;
  localSink: boolean;
};

export const buildCommit = __TALLOWBEE_BUILD_COMMIT__;
export const release = `tallowbee-desktop+${buildCommit}`;
const settings = __TALLOWBEE_TELEMETRY__;

export const telemetryFacade = createTelemetryFacade({
  release,
  build: buildCommit,
  verification: liveVerificationEnabled(),
  identity: analyticsIdentityStore,
  async loadAnalytics(analyticsIdentity) {
    const { createPostHogAdapter } = await import("./posthog-adapter");
    return createPostHogAdapter({
      apiKey: settings.analyticsKey,
      host: settings.analyticsHost,
      uiHost: settings.analyticsUiHost,
      analyticsIdentity,
      verification: settings.localSink,
    });
  },
  async loadDiagnostics() {
    const { createSentryAdapter } = await import("./sentry-adapter");
    return createSentryAdapter({
      dsn: settings.diagnosticsDsn,
      release,
      environment: "production",
      verification: settings.localSink,
    });
  },
  listenNative: (handler) => listen<unknown>(nativeAnalyticsEvent, { kind: "Any" }, ({ payload }) => handler(payload)),
  nativeReady: () => api.telemetry.nativeReady(),
});
