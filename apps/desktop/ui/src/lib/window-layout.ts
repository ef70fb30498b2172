// Tells the back end which window layout the current view needs: the scan view is resizable,
// the home view is as tall as the overview's content.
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
    const height = measureHomeHeight(main);
    if (last === undefined || last.value !== height) {
      last = { value: height };
      report(height);
    }
  }
  check();
  mutations.observe(main, { childList: true, subtree: true });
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
