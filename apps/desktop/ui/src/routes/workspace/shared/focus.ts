/** Puts keyboard focus back on a panel's active row (role "treeitem", tabindex 0) without scrolling. */
export function focusActiveTreeItem(container: ParentNode | null | undefined): void {
  container?.querySelector<HTMLElement>('[role="treeitem"][tabindex="0"]')?.focus({ preventScroll: true });
}
