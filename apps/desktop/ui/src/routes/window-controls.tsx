import { useEffect, useState } from "react";
import { isInsideShell, listen, mainWindow } from "../ipc";
import { api } from "../lib/api";
import { joinClasses } from "../lib/classes";

function controlFailed(error: unknown): void {
  console.error("[window] control failed", error);
}

/** Follows the window's maximised state through its resize event; false until known. */
function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!isInsideShell()) return;
    let active = true;
    const ask = () => {
      api.window.isMaximized().then((answer) => active && setMaximized(answer), controlFailed);
    };
    ask();
    let unlisten: (() => Promise<void>) | undefined;
    listen<unknown>("tallowbee://resize", mainWindow, ask).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop().catch(controlFailed);
      },
      controlFailed,
    );
    return () => {
      active = false;
      unlisten?.().catch(controlFailed);
    };
  }, []);
  return maximized;
}

const controlClass =
  "inline-flex h-full w-[46px] items-center justify-center text-foreground/80 outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset";

function Glyph({ children }: { children: React.ReactNode }) {
  return (
    <svg viewBox="0 0 10 10" className="size-[8.75px]" fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
      {children}
    </svg>
  );
}

export function WindowControls({ maximizable = true }: { maximizable?: boolean }) {
  const maximized = useMaximized();
  const run = (command: () => Promise<unknown>) => () => {
    command().catch(controlFailed);
  };
  return (
    <div role="group" aria-label="Window controls" data-no-drag="" className="flex h-full shrink-0">
      <button type="button" aria-label="Minimize" className={controlClass} onClick={run(api.window.minimize)}>
        <Glyph>
          <path d="M0 5h10" />
        </Glyph>
      </button>
      {maximizable && (
        <button
          type="button"
          aria-label={maximized ? "Restore" : "Maximize"}
          className={controlClass}
          onClick={run(api.window.toggleMaximize)}
        >
          <Glyph>
            {maximized ? (
              <>
                <path d="M2.5 2.5V0.5h7v7h-2" />
                <rect x="0.5" y="2.5" width="7" height="7" />
              </>
            ) : (
              <rect x="0.5" y="0.5" width="9" height="9" />
            )}
          </Glyph>
        </button>
      )}
      <button
        type="button"
        aria-label="Close"
        className={joinClasses(controlClass, "hover:bg-close-red hover:text-white")}
        onClick={run(api.window.close)}
      >
        <Glyph>
          <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
        </Glyph>
      </button>
    </div>
  );
}
