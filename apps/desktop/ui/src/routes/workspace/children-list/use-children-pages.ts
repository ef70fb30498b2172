// The queries behind the children list: the focused folder's page (painted at once from the
// scan result for the default view), the further pages its rows take when the back end clamps
// a page short, and the Smaller Items members fetched page by page while the group is expanded.
import { useQueries, useQuery, type Query, type UseQueryResult } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useState } from "react";
import type { FolderChildrenPage, StorageItem } from "../../../bindings";
import { folderChildrenQuery, previousOfScan } from "../../../lib/query";
import type { UiTree } from "../../../lib/ui-tree";
import {
  childrenPageSize,
  childrenRequest,
  defaultChildrenQuery,
  hasSearch,
  joinedPageItems,
  nextPage,
  sameChildrenQuery,
  type ChildrenQuery,
} from "../children-query";
import { expansionPageCount, placeholderPageFromTree, smallerItemsMembers, type SmallerItemsExpansion } from "./model";

/** One value for the expanded listing's pages, kept while none of them changes. */
function combineExpandedPages(results: UseQueryResult<FolderChildrenPage>[]) {
  return {
    pages: results.map((result) => result.data),
    pending: results.some((result) => result.data === undefined && result.isPending),
    failed: results.some((result) => result.data === undefined && result.isError),
    retryFailed() {
      for (const result of results) if (result.data === undefined && result.isError) void result.refetch();
    },
  };
}

export function useChildrenPages(scanId: string, focus: StorageItem, tree: UiTree, query: ChildrenQuery) {
  const isDefaultQuery = sameChildrenQuery(query, defaultChildrenQuery);
  const placeholder = useMemo(
    () => (isDefaultQuery ? placeholderPageFromTree(tree, focus.id) : undefined),
    [isDefaultQuery, tree, focus.id],
  );
  const main = useQuery({
    ...folderChildrenQuery(childrenRequest(scanId, focus.id, query)),
    // The default view paints at once from the scan result; another query keeps the last page,
    // unless a renumbered tree discarded it: its ids may name other nodes now.
    placeholderData: (previous: FolderChildrenPage | undefined, previousQuery) =>
      isDefaultQuery ? placeholder : previousOfScan(scanId, previous, previousQuery as Query | undefined),
  });
  const page = main.data;
  const searching = hasSearch(query);

  // The list holds a page size's worth of rows, over as many clamped pages as that takes: a
  // search's matches, and a grouped listing whose restricted rows (never folded) outgrow a page.
  const listingKey = `${scanId}/${focus.id}/${JSON.stringify(query)}`;
  const [paging, setPaging] = useState({ key: listingKey, pages: 1 });
  const pageCount = paging.key === listingKey ? paging.pages : 1;
  const morePages = useQueries({
    queries: Array.from({ length: pageCount - 1 }, (_, index) =>
      folderChildrenQuery(childrenRequest(scanId, focus.id, query, { page: index + 1 })),
    ),
    combine: combineExpandedPages,
  });
  const heldPages = useMemo(
    () => (main.isPlaceholderData ? [] : [page, ...morePages.pages]),
    [main.isPlaceholderData, page, morePages.pages],
  );
  const nextListingPage = nextPage(heldPages, childrenPageSize);
  const matchesComplete = heldPages.length > 0 && nextListingPage === null && !heldPages.includes(undefined);
  useEffect(() => {
    if (nextListingPage !== null && nextListingPage >= pageCount) setPaging({ key: listingKey, pages: nextListingPage + 1 });
  }, [nextListingPage, pageCount, listingKey]);

  const items = useMemo(() => {
    if (heldPages.length <= 1) return page?.items;
    return joinedPageItems(heldPages, childrenPageSize);
  }, [heldPages, page]);
  const groupChild = items?.find((child) => child.kind === "smallerItems");

  const [expanded, setExpanded] = useState(false);
  // Each want of more members asks for a page size's worth of rows, over however many clamped
  // pages that takes, so one scroll to the end never finds only a clamped page's worth. The wants
  // belong to one listing: a new sort or filter starts again at its first page size of members.
  const [membersWanted, setMembersWanted] = useState({ key: listingKey, pages: 1, rows: childrenPageSize });
  const currentWants = membersWanted.key === listingKey;
  const wantedPages = currentWants ? membersWanted.pages : 1;
  const wantedRows = currentWants ? membersWanted.rows : childrenPageSize;
  const expandedPages = useQueries({
    queries: expanded
      ? Array.from({ length: wantedPages }, (_, index) =>
          folderChildrenQuery(childrenRequest(scanId, focus.id, query, { expandSmallerItems: true, page: index })),
        )
      : [],
    combine: combineExpandedPages,
  });

  const nextMemberPage = expanded ? nextPage(expandedPages.pages, wantedRows) : null;
  useEffect(() => {
    if (nextMemberPage !== null && nextMemberPage >= wantedPages) {
      setMembersWanted({ key: listingKey, pages: nextMemberPage + 1, rows: wantedRows });
    }
  }, [nextMemberPage, wantedPages, wantedRows, listingKey]);

  const expansion = useMemo<SmallerItemsExpansion | undefined>(() => {
    if (!expanded || groupChild === undefined || items === undefined) return undefined;
    const { pages } = expandedPages;
    return {
      members: smallerItemsMembers(items, pages),
      itemCount: groupChild.itemCount,
      loadedAll: pages.filter((p) => p !== undefined).length >= expansionPageCount(pages[0]),
      pending: expandedPages.pending,
      failed: expandedPages.failed,
    };
  }, [expanded, groupChild, items, expandedPages]);

  // More members may be asked for once every page asked so far has arrived.
  const membersPagingReady =
    expansion !== undefined &&
    !expansion.loadedAll &&
    !expansion.pending &&
    !expansion.failed &&
    nextMemberPage === null &&
    !expandedPages.pages.some((p) => p === undefined);
  const wantMoreMembers = useCallback(
    () =>
      setMembersWanted((wants) =>
        wants.key === listingKey
          ? { ...wants, rows: wants.rows + childrenPageSize }
          : { key: listingKey, pages: 1, rows: 2 * childrenPageSize },
      ),
    [listingKey],
  );
  const setMembersShown = useCallback(
    (next: boolean) => {
      setExpanded(next);
      setMembersWanted({ key: listingKey, pages: 1, rows: childrenPageSize });
    },
    [listingKey],
  );

  return {
    main,
    page,
    searching,
    matchesComplete,
    matchesFailed: morePages.failed,
    retryFailedMatches: morePages.retryFailed,
    items,
    expansion,
    membersPagingReady,
    wantMoreMembers,
    setMembersShown,
    retryFailedMembers: expandedPages.retryFailed,
  };
}
