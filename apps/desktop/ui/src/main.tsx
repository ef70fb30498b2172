// The page's boot: the cache, then the router, then the render into #root.
import "@fontsource-variable/inter";
import "./styles.css";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { queryClient } from "./lib/query";
import { createAppRouter } from "./router";
import { AppErrorBoundary } from "./routes/error-views";
import { telemetryFacade } from "./telemetry/instance";
import { PrivacyChoicesDialog } from "./telemetry/privacy-choices-dialog";

const router = createAppRouter(queryClient);

function render() {
  createRoot(document.getElementById("root") as HTMLElement).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <AppErrorBoundary onError={(error) => void telemetryFacade.reportRenderFailure(error).catch(() => {})}>
          <RouterProvider router={router} />
        </AppErrorBoundary>
        <PrivacyChoicesDialog />
      </QueryClientProvider>
    </StrictMode>,
  );
}

// The script loads async, so it may run before the parser has reached #root.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", render, { once: true });
else render();
