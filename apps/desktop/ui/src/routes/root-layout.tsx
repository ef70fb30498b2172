import { useQueryClient } from "@tanstack/react-query";
import { Outlet, useRouterState } from "@tanstack/react-router";
import { useRef } from "react";
import { TooltipProvider } from "../components/ui/tooltip";
import { useUpdateProgressSubscription } from "../lib/update";
import { useWindowViewLayout, viewForPath } from "../lib/window-layout";
import { AppToaster } from "./app-toaster";
import { TitleBar } from "./title-bar";

export function RootLayout() {
  const main = useRef<HTMLElement>(null);
  const view = useRouterState({ select: (state) => viewForPath(state.location.pathname) });
  useWindowViewLayout(main);
  useUpdateProgressSubscription(useQueryClient());
  return (
    <TooltipProvider delay={400}>
      <div className="ambient flex h-full flex-col">
        <TitleBar view={view} />
        <main ref={main} className="min-h-0 flex-1 overflow-auto">
          <Outlet />
        </main>
      </div>
      <AppToaster />
    </TooltipProvider>
  );
}
