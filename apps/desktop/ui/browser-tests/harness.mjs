// Where the browser tests run the page, and the browser that drives it. Today the target is
// the built page under `vite preview` with the fake shell injected; a target of the real
// program only has to give a base address and prepare a fresh page the same way.
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { preview } from "vite";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
export const artifacts = join(ui, "test-results");

/** How long a test waits for the page: generous, as the browser tests share the machine
 * with the other tests of the build. */
export const timeout = 30_000;

/** The speed measurements take a minute or more, so the test command leaves them out. */
export const benchSkip = process.env.TALLOWBEE_PAGE_BENCH === "1" ? false : "set TALLOWBEE_PAGE_BENCH=1 to measure";

// Headless mode itself comes from the launch option, which passes "--headless".
const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The built page served on a loopback port, with the fake shell in every page. */
export async function startFakeShellTarget() {
  const server = await preview({
    root: ui,
    logLevel: "silent",
    preview: { host: "127.0.0.1", port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address();
  return {
    baseUrl: `http://127.0.0.1:${address.port}`,
    async preparePage(page) {
      await page.addInitScript({ path: join(ui, "browser-tests/fake-shell.js") });
    },
    async stop() {
      await new Promise((resolve) => server.httpServer.close(resolve));
    },
  };
}

/** Debian's Chromium with a fresh profile that is removed afterwards. */
export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "tallowbee-browser-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TALLOWBEE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags,
    viewport: { width: 720, height: 560 },
  });
  await mkdir(artifacts, { recursive: true });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
