/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
