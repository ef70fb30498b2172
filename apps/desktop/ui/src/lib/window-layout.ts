// Tells the back end which window layout the current view needs: the scan view is resizable,
// the home view is as tall as the overview's content, or as an open modal dialog needs when
// that is taller (the compact home window would clip it).
import { useRouterState } from "@tanstack/react-router";
import { useEffect, type RefObject } from "react";
import type { WindowView } from "../bindings";
import { isInsideShell } from "../ipc";
import { api } from "./api";

export function viewForPath(pathname: string): WindowView {
  return pathname === "/scan" || pathname.startsWith("/scan/") ? "scan" : "home";
}

const homeContentSelector = '[data-window-content="home"]';

/** The home window's height: the title bar plus the overview's whole content, or null. */
export function measureHomeHeight(main: HTMLElement): number | null {
  const content = main.querySelector<HTMLElement>(homeContentSelector);
  if (content === null) return null;
  const height = main.getBoundingClientRect().top + content.scrollHeight;
  return Number.isFinite(height) && height > 0 ? Math.ceil(height) + 1 : null;
}

const modalSelector = '[role="dialog"][aria-modal="true"], [role="alertdialog"]';
// Every modal card of the page is at most min(88vh, 760px) high.
const modalHeightShare = 0.88;

function verticalPadding(element: Element): number {
  const style = getComputedStyle(element);
  return (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
}

/** The card's height with nothing scrolled away: its box plus what its scrolling parts hide. */
function unclippedHeight(card: HTMLElement): number {
  let height = card.offsetHeight;
  for (const element of [card, ...card.querySelectorAll<HTMLElement>("*")]) {
    const overflow = getComputedStyle(element).overflowY;
    if (overflow === "visible") continue;
    height += Math.max(0, element.scrollHeight - element.clientHeight);
  }
  return height;
}

/**
 * The window height at which every open modal dialog shows whole, or null when none is open:
 * the card within its share of the window's height, and within the padding of the overlay that
 * holds it.
 */
export function measureDialogHeight(root: ParentNode): number | null {
  let needed: number | null = null;
  for (const card of root.querySelectorAll<HTMLElement>(modalSelector)) {
    const height = unclippedHeight(card);
    if (!(height > 0)) continue;
    let margins = 0;
    for (let element = card.parentElement; element !== null; element = element.parentElement) {
      if (getComputedStyle(element).position === "fixed") margins += verticalPadding(element);
    }
    const fits = Math.ceil(Math.max(height / modalHeightShare, height + margins));
    if (Number.isFinite(fits)) needed = Math.max(needed ?? 0, fits);
  }
  return needed;
}

/** The home window's height: the content's, or an open dialog's when that is taller. */
function homeWindowHeight(main: HTMLElement): number | null {
  const content = measureHomeHeight(main);
  const dialog = measureDialogHeight(main.ownerDocument);
  if (dialog === null) return content;
  return content === null ? dialog : Math.max(content, dialog);
}

/** Reports the home height at once and whenever it changes; the answer stops watching. */
export function watchHomeHeight(main: HTMLElement, report: (height: number | null) => void): () => void {
  let observed: Element | null = null;
  let last: { value: number | null } | undefined;
  const resize = new ResizeObserver(() => check());
  const mutations = new MutationObserver(() => check());
  function check(): void {
    const content = main.querySelector(homeContentSelector);
    if (content !== observed) {
      if (observed !== null) resize.unobserve(observed);
      observed = content;
      if (content !== null) resize.observe(content);
    }
    const height = homeWindowHeight(main);
    if (last === undefined || last.value !== height) {
      last = { value: height };
      report(height);
    }
  }
  check();
  // Dialogs open beside `main` (the privacy choices) or in portals under the body.
  mutations.observe(main.ownerDocument.body, { childList: true, subtree: true });
  return () => {
    resize.disconnect();
    mutations.disconnect();
  };
}

function prefersMotion(): boolean {
  if (typeof window.matchMedia !== "function") return true;
  return !window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function applyLayout(view: WindowView, animate: boolean, homeHeight: number | null): void {
  api.window.applyViewLayout(view, animate, homeHeight).catch((error: unknown) => {
    console.error("[window] view layout failed", error);
  });
}

/** Sends the layout of the current view, and on home every change of the content's height. */
export function useWindowViewLayout(mainRef: RefObject<HTMLElement | null>): void {
  const view = useRouterState({ select: (state) => viewForPath(state.location.pathname) });
  useEffect(() => {
    if (!isInsideShell()) return;
    const animate = prefersMotion();
    const main = mainRef.current;
    if (view === "scan" || main === null) {
      applyLayout(view, animate, null);
      return;
    }
    return watchHomeHeight(main, (height) => applyLayout("home", animate, height));
  }, [view, mainRef]);
}
