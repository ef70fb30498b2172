import { useEffect, useRef, useState } from "react";
import { isInsideShell, listen, mainWindow } from "../../ipc";
import { joinClasses } from "../../lib/classes";

interface DropPayload {
  paths?: string[];
}

const dragEvents = ["tallowbee://drag-enter", "tallowbee://drag-over", "tallowbee://drag-drop", "tallowbee://drag-leave"] as const;

/**
 * Follows the shell's drag-and-drop notifications while mounted. The handlers read the latest
 * disabled state and drop action, not those of the moment of subscription.
 */
function useNativeDrop(disabled: boolean, onDrop: (path: string) => void): boolean {
  const [dragging, setDragging] = useState(false);
  const latest = useRef({ disabled, onDrop });
  latest.current = { disabled, onDrop };

  useEffect(() => {
    if (!isInsideShell()) return;
    let mounted = true;
    const stops: Array<() => Promise<void>> = [];
    const stop = (unlisten: () => Promise<void>) => {
      unlisten().catch((error: unknown) => console.error("[drop] unsubscribe failed", error));
    };
    for (const event of dragEvents) {
      if (event === "tallowbee://drag-over") continue;
      listen<DropPayload | null>(event, mainWindow, ({ payload }) => {
        const { disabled: off, onDrop: drop } = latest.current;
        setDragging(event === "tallowbee://drag-enter" && !off);
        if (event !== "tallowbee://drag-drop" || off) return;
        const first = payload?.paths?.[0];
        if (first !== undefined && first !== "") drop(first);
      }).then(
        (unlisten) => (mounted ? stops.push(unlisten) : stop(unlisten)),
        (error: unknown) => console.error("[drop] subscribe failed", error),
      );
    }
    return () => {
      mounted = false;
      stops.forEach(stop);
    };
  }, []);
  return dragging && !disabled;
}

export function FolderDropZone({
  disabled,
  onPick,
  onDrop,
  className,
}: {
  disabled: boolean;
  onPick: () => void;
  onDrop: (path: string) => void;
  className?: string;
}) {
  const dragging = useNativeDrop(disabled, onDrop);
  return (
    <button
      type="button"
      aria-label="Scan a folder"
      disabled={disabled}
      data-dragging={dragging ? "" : undefined}
      onClick={onPick}
      className={joinClasses(
        "group glass flex w-full flex-col items-center gap-1 rounded-card border-2 border-dashed border-brand/40 px-4 py-5 outline-none",
        "bg-brand/10 transition-colors duration-200 ease-out hover:border-brand/70 focus-visible:ring-[3px] focus-visible:ring-ring/50",
        "data-dragging:border-brand data-dragging:bg-brand/15 disabled:pointer-events-none disabled:opacity-50",
        className,
      )}
    >
      <span className="text-body font-medium">Scan a folder</span>
      <span className="text-body text-muted-foreground transition-colors duration-200 ease-out group-data-dragging:text-brand">
        or drop a folder here
      </span>
    </button>
  );
}
