// What the user chose in the details toolbar, and the children-page request the list builds
// from it.
import type { ChildrenFilter, ChildrenSort, FolderChild, FolderChildrenPage, FolderChildrenRequest, SortDirection } from "../../bindings";

export interface ChildrenQuery {
  sort: ChildrenSort;
  direction: SortDirection;
  filter: ChildrenFilter;
  minimumSizeOnDiskBytes: number | null;
  modifiedBeforeEpochSeconds: number | null;
  /** Never blank: a blank entry is stored as null. */
  search: string | null;
}

export const defaultChildrenQuery: ChildrenQuery = Object.freeze({
  sort: "size",
  direction: "descending",
  filter: "all",
  minimumSizeOnDiskBytes: null,
  modifiedBeforeEpochSeconds: null,
  search: null,
});

export function sameChildrenQuery(a: ChildrenQuery, b: ChildrenQuery): boolean {
  return (
    a.sort === b.sort &&
    a.direction === b.direction &&
    a.filter === b.filter &&
    a.minimumSizeOnDiskBytes === b.minimumSizeOnDiskBytes &&
    a.modifiedBeforeEpochSeconds === b.modifiedBeforeEpochSeconds &&
    a.search === b.search
  );
}

export function hasSearch(query: ChildrenQuery): boolean {
  return query.search !== null && query.search.trim() !== "";
}

export const childrenPageSize = 1000;

/**
 * The page to ask for next to hold `wanted` rows of a listing (or all, if fewer), or null when
 * the pages held suffice or one is still on its way. The back end may clamp a page short of the
 * size asked and places page k at k times that clamped size, so the next page starts right after
 * the rows held.
 */
export function nextPage(pages: readonly (FolderChildrenPage | undefined)[], wanted: number): number | null {
  if (pages.length === 0) return 0;
  let held = 0;
  for (const page of pages) {
    if (page === undefined) return null;
    held += page.items.length;
  }
  const last = pages[pages.length - 1]!;
  // An empty page means the listing shrank under us; asking further would never end.
  if (last.items.length === 0 || held >= Math.min(wanted, pages[0]!.totalItems)) return null;
  return pages.length;
}

/**
 * The rows of a listing's pages in order, at most `limit` of them. A live scan may shift rows
 * between pages, and a row listed twice would share a key: each item, and the group, comes once.
 */
export function joinedPageItems(pages: readonly (FolderChildrenPage | undefined)[], limit: number): FolderChild[] {
  const seen = new Set<number>();
  let group = false;
  const joined: FolderChild[] = [];
  for (const page of pages) {
    for (const child of page?.items ?? []) {
      if (joined.length >= limit) return joined;
      if (child.kind === "item") {
        if (seen.has(child.item.id)) continue;
        seen.add(child.item.id);
      } else {
        if (group) continue;
        group = true;
      }
      joined.push(child);
    }
  }
  return joined;
}

/** A search lists every match, so it never asks for the Smaller Items group. */
export function childrenRequest(
  scanId: string,
  nodeId: number,
  query: ChildrenQuery,
  options: { page?: number; expandSmallerItems?: boolean } = {},
): FolderChildrenRequest {
  return {
    scanId,
    nodeId,
    sort: query.sort,
    direction: query.direction,
    filter: query.filter,
    minimumSizeOnDiskBytes: query.minimumSizeOnDiskBytes,
    modifiedBeforeEpochSeconds: query.modifiedBeforeEpochSeconds,
    search: query.search,
    page: options.page ?? 0,
    pageSize: childrenPageSize,
    expandSmallerItems: options.expandSmallerItems ?? hasSearch(query),
  };
}

/** What an empty list says in a finished scan. */
export function emptyListMessage(query: ChildrenQuery): string {
  if (hasSearch(query)) return `No items match "${(query.search ?? "").trim()}".`;
  // A size or age bound may hide items of any kind, so the kind texts would claim too much.
  if (query.minimumSizeOnDiskBytes !== null || query.modifiedBeforeEpochSeconds !== null) {
    return "No items match the current filters.";
  }
  if (query.filter === "files") return "This folder contains no files.";
  if (query.filter === "folders") return "This folder contains no subfolders.";
  if (query.filter !== "all") return "No items match the current filters.";
  return "This folder is empty.";
}

/** A search typed before any folder was in focus: the folder that comes into focus takes it. */
export const nextFolder: unique symbol = Symbol("next folder");

/**
 * The workspace's stored query and the path of the folder its search was typed in. A path, not a
 * node id: a deletion renumbers the tree while the workspace stays, and the old id may then name
 * another folder.
 */
export interface QuerySetting {
  query: ChildrenQuery;
  searchFor: string | typeof nextFolder | null;
}

/** A search applies only in the folder where it was typed; elsewhere the query goes without it. */
export function effectiveQuery(setting: QuerySetting, focusPath: string | undefined): ChildrenQuery {
  const applies = setting.searchFor === nextFolder || setting.searchFor === focusPath;
  return setting.query.search !== null && !applies ? { ...setting.query, search: null } : setting.query;
}

/** Storing a query ties its search, if any, to the folder in focus. */
export function storeQuery(query: ChildrenQuery, focusPath: string | undefined): QuerySetting {
  return { query, searchFor: query.search !== null ? (focusPath ?? nextFolder) : null };
}

/** The setting with a search typed before the focus was known tied to the folder now in focus. */
export function settleSearchFolder(setting: QuerySetting, focusPath: string | undefined): QuerySetting {
  return setting.searchFor === nextFolder && focusPath !== undefined ? { ...setting, searchFor: focusPath } : setting;
}
