// The page's routes: the drive overview at "/" and the scan workspace at "/scan/$scanId",
// each loaded from its own script module on first use.
import type { QueryClient } from "@tanstack/react-query";
import { createBrowserHistory, createRootRouteWithContext, createRoute, createRouter } from "@tanstack/react-router";
import { ensureProgressSubscription } from "./lib/scan-progress";
import { NotFoundView } from "./routes/error-views";
import { RootLayout } from "./routes/root-layout";

export interface ScanSearch {
  node?: number;
  review?: true;
}

/** Keeps `node` only as a whole non-negative number and `review` only as true. */
export function validateScanSearch(search: Record<string, unknown>): ScanSearch {
  const result: ScanSearch = {};
  const { node, review } = search;
  if (typeof node === "number" && Number.isInteger(node) && node >= 0) result.node = node;
  if (review === true) result.review = true;
  return result;
}

const rootRoute = createRootRouteWithContext<{ queryClient: QueryClient }>()({
  component: RootLayout,
  notFoundComponent: NotFoundView,
});

const indexRoute = createRoute({ getParentRoute: () => rootRoute, path: "/" }).lazy(() =>
  import("./routes/drive-overview").then((module) => module.Route),
);

export const scanRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/scan/$scanId",
  validateSearch: validateScanSearch,
  loader: ({ context, params }) => ensureProgressSubscription(context.queryClient, params.scanId),
}).lazy(() => import("./routes/scan-workspace").then((module) => module.Route));

export const routeTree = rootRoute.addChildren([indexRoute, scanRoute]);

export function createAppRouter(queryClient: QueryClient, history = createBrowserHistory()) {
  return createRouter({
    routeTree,
    history,
    context: { queryClient },
    defaultPreload: false,
    scrollRestoration: false,
  });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
