import { Button } from "../../components/ui/button";
import { Skeleton } from "../../components/ui/skeleton";
import { rowCardClass } from "./rows";

export function OverviewSkeleton({ count }: { count: number }) {
  return (
    <div aria-label="Loading" aria-busy="true" role="group">
      {Array.from({ length: count }, (_, index) => (
        <div key={index} className={rowCardClass}>
          <Skeleton className="size-10" />
          <div className="flex min-w-0 flex-1 flex-col gap-2">
            <Skeleton className="h-4 w-48" />
            <Skeleton className="h-1.5 w-full" />
            <Skeleton className="h-3 w-32" />
          </div>
          <Skeleton className="h-8 w-16" />
        </div>
      ))}
    </div>
  );
}

export function SectionLoadError({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div role="alert" className="flex items-center justify-between gap-3 rounded-card border p-3">
      <p className="text-body">{message}</p>
      <Button variant="outline" onClick={onRetry}>
        Try again
      </Button>
    </div>
  );
}
