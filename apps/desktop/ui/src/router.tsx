// The page's routes: the drive overview at "/" and the scan workspace at "/scan/$scanId",
// each loaded from its own script module on first use.
import type { QueryClient } from "@tanstack/react-query";
import {
  createBrowserHistory,
  createRootRouteWithContext,
  createRoute,
  createRouter,
  parseSearchWith,
} from "@tanstack/react-router";
import { ensureProgressSubscription } from "./lib/scan-progress";
import { NotFoundView } from "./routes/error-views";
import { RootLayout } from "./routes/root-layout";

export interface ScanSearch {
  node?: number;
  review?: true;
}

/**
 * Keeps `node` only as a whole non-negative number and `review` only as true. A dropped key is
 * returned as undefined because the router lays the result over the raw search, where the bad
 * value would otherwise survive.
 */
export function validateScanSearch(search: Record<string, unknown>): ScanSearch {
  const { node, review } = search;
  return {
    node: typeof node === "number" && Number.isSafeInteger(node) && node >= 0 ? node : undefined,
    review: review === true ? true : undefined,
  };
}

/**
 * Reads the address's search as JSON values, but a number only in its plain written form: `1e3`
 * or a value rounded past 2^53 would otherwise pass as a different whole number.
 */
export const parseAppSearch = parseSearchWith((value) => {
  const parsed: unknown = JSON.parse(value);
  if (typeof parsed === "number" && String(parsed) !== value) throw new Error("not a plain number");
  return parsed;
});

function EmptyMain() {
  return null;
}

const rootRoute = createRootRouteWithContext<{ queryClient: QueryClient }>()({
  component: RootLayout,
  notFoundComponent: NotFoundView,
});

// Every start opens here: the frame paints at once, with the main area empty until the
// overview's script has loaded, instead of the whole page waiting for that script.
const indexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  pendingComponent: EmptyMain,
  pendingMs: 0,
  // Not held on screen once the overview is there (the router's default holds it 500 ms).
  pendingMinMs: 0,
}).lazy(() => import("./routes/drive-overview").then((module) => module.Route));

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
    parseSearch: parseAppSearch,
    defaultPreload: false,
    scrollRestoration: false,
  });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
