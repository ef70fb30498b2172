import { Link } from "@tanstack/react-router";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../components/ui/button";

/** Catches what fails outside the route tree; from then on shows only the problem view. */
export class AppErrorBoundary extends Component<
  { children: ReactNode; onError?: (error: unknown) => void },
  { failed: boolean }
> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    this.props.onError?.(error);
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <main className="ambient flex h-full items-center justify-center px-7 text-center">
        <div className="flex max-w-[28rem] flex-col items-center gap-3">
          <h1 className="text-title font-semibold">Tallowbee hit a problem</h1>
          <p className="text-body text-muted-foreground">
            Your Drive data stayed on this PC. Reload the interface to continue.
          </p>
          <Button onClick={() => window.location.reload()}>Reload Tallowbee</Button>
        </div>
      </main>
    );
  }
}

export function NotFoundView() {
  return (
    <div className="mx-auto max-w-[48rem] px-[21px] py-7">
      <h1 className="text-subtitle font-semibold">This view does not exist</h1>
      <p className="mt-2 text-body text-muted-foreground">
        The address does not match a view.{" "}
        <Link
          to="/"
          className="rounded-sm text-brand hover:underline focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
        >
          Go to Drives
        </Link>
        .
      </p>
    </div>
  );
}
