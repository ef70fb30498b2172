/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { defineConfig, type Plugin } from "vite";

// The commit the page is built from, as the back end records it: forty hex digits, else zeros.
function buildCommit(): string {
  let id = process.env.TALLOWBEE_BUILD_ID ?? "";
  if (id === "") {
    try {
      id = execFileSync("git", ["rev-parse", "HEAD"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    } catch {
      id = "";
    }
  }
  return /^[0-9a-f]{40}$/.test(id) ? id : "0".repeat(40);
}

const commit = buildCommit();

// The telemetry services' account values: build settings, all empty unless the builder sets them.
const telemetrySettings = {
  analyticsKey: process.env.TALLOWBEE_ANALYTICS_KEY ?? "",
  analyticsHost: process.env.TALLOWBEE_ANALYTICS_HOST ?? "",
  analyticsUiHost: process.env.TALLOWBEE_ANALYTICS_UI_HOST ?? "",
  diagnosticsDsn: process.env.TALLOWBEE_DIAGNOSTICS_DSN ?? "",
  localSink: process.env.TALLOWBEE_TELEMETRY_LOCAL_SINK === "1",
};

// Every script names the release and its own debug id, so crash reports match their source maps.
function releaseStamp(): Plugin {
  return {
    name: "tallowbee-release-stamp",
    apply: "build",
    renderChunk(code) {
      const release = JSON.stringify({ id: `tallowbee-desktop+${commit}` });
      const stamp =
        `globalThis.SENTRY_RELEASE=${release};` +
        `(globalThis._sentryDebugIds??={})[new Error().stack]=${JSON.stringify(randomUUID())};`;
      return { code: stamp + code, map: null };
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), releaseStamp()],
  define: {
    __TALLOWBEE_BUILD_COMMIT__: JSON.stringify(commit),
    __TALLOWBEE_TELEMETRY__: JSON.stringify(telemetrySettings),
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // The shell's policy allows fonts only from the page's own origin, so nothing becomes a
    // data address behind its back; the one inlined picture asks for it with `?inline`.
    assetsInlineLimit: 0,
    // The preload polyfill fetches scripts, which the policy's connect-src does not allow.
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    // Each test file still gets fresh modules and its own page, in a context of one worker
    // instead of a worker of its own: the files' start-up, most of the run, falls six-fold.
    pool: "vmThreads",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
