import { queryOptions, useQuery } from "@tanstack/react-query";
import { api } from "./api";
import { queryKeys } from "./query";

/** The program's name, version and demo flag, fetched once per page load. */
export const appInfoQuery = queryOptions({
  queryKey: queryKeys.app.info,
  queryFn: () => api.appInfo(),
  staleTime: Number.POSITIVE_INFINITY,
});

export function useAppInfo() {
  return useQuery(appInfoQuery).data;
}

/** Store builds hide every update control; only the value true counts. Read once at load. */
export const storeBuild: boolean =
  (globalThis as { __TALLOWBEE_STORE__?: unknown }).__TALLOWBEE_STORE__ === true;
