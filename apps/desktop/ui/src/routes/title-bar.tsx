import type { WindowView } from "../bindings";
import { appIconUrl } from "../components/app-icon";
import { Badge } from "../components/ui/badge";
import { useAppInfo } from "../lib/app-info";
import { useOfferedUpdateVersion } from "../lib/update";
import { MoreOptionsMenu } from "./more-options-menu";
import { WindowControls } from "./window-controls";

/** Marks an element whose own presses move the window. */
const dragRegion = { "data-tallowbee-drag-region": "true" } as const;

export function TitleBar({ view }: { view: WindowView }) {
  const info = useAppInfo();
  const offeredVersion = useOfferedUpdateVersion();
  return (
    <header {...dragRegion} className="flex h-[42px] shrink-0 items-center border-b border-glass-border select-none">
      <div {...dragRegion} className="flex h-full shrink-0 items-center gap-[7px] pr-[10.5px] pl-[14px]">
        <img
          {...dragRegion}
          data-slot="app-icon"
          src={appIconUrl}
          width={16}
          height={16}
          alt=""
          aria-hidden="true"
          draggable={false}
          className="pointer-events-none size-[14px]"
        />
        {view !== "scan" && (
          <>
            <span {...dragRegion} className="text-caption font-medium">
              Tallowbee
            </span>
            {info !== undefined && (
              <span {...dragRegion} className="text-caption text-muted-foreground">
                {info.version}
              </span>
            )}
          </>
        )}
        {info?.demoMode === true && (
          <Badge {...dragRegion} variant="secondary">
            Demo
          </Badge>
        )}
      </div>
      <div {...dragRegion} id="title-bar-center" className="flex h-full min-w-0 flex-1 items-center justify-start overflow-hidden" />
      <MoreOptionsMenu demoMode={info?.demoMode} version={info?.version} offeredVersion={offeredVersion} />
      <WindowControls maximizable={view === "scan"} />
    </header>
  );
}
