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

// The frame index.html draws is to paint as soon as the style sheet is in. A deferred module
// keeps the document "loading" until the whole script has loaded and run, and the view paints
// nothing that small before then; so the style sheet is asked for first and the script, async,
// runs whenever it arrives. Should it run first, its render still waits for the style sheet.
function paintFrameFirst(): Plugin {
  return {
    name: "tallowbee-paint-frame-first",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const script = /\s*<script type="module" crossorigin src="[^"]+"><\/script>/.exec(html)?.[0];
        const sheet = /\s*<link rel="stylesheet" crossorigin href="[^"]+">/.exec(html)?.[0];
        if (script === undefined || sheet === undefined) throw new Error("index.html lost its script or style sheet");
        return html
          .replace(script, "")
          .replace(sheet, sheet + script.replace('type="module"', 'type="module" async'));
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), releaseStamp(), paintFrameFirst()],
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
    setupFiles: ["src/test/setup.ts"],
    // Far above any test's own time, for a machine the whole test command keeps busy.
    testTimeout: 30_000,
    restoreMocks: true,
  },
});
