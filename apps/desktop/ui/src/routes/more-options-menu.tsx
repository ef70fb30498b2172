import { useQueryClient } from "@tanstack/react-query";
import { Download, EllipsisVertical, Play, RefreshCw, ShieldCheck } from "lucide-react";
import { useRef, useState } from "react";
import { Button } from "../components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../components/ui/dropdown-menu";
import { toast } from "../components/ui/toast";
import { Tooltip } from "../components/ui/tooltip";
import { api, failureMessage } from "../lib/api";
import { storeBuild } from "../lib/app-info";
import { checkForUpdateManually, useUpdateDialogRequest } from "../lib/update";
import { UpdateDialog } from "./update-dialog";

/** The window event that opens the privacy choices from anywhere. */
export const telemetrySettingsEvent = "tallowbee:telemetry-settings";

export function UpdateDot() {
  return <span data-slot="update-dot" aria-hidden="true" className="size-[5.25px] shrink-0 rounded-full bg-brand" />;
}

export interface MoreOptionsMenuProps {
  demoMode: boolean | undefined;
  version: string | undefined;
  offeredVersion: string | null;
}

export function MoreOptionsMenu({ demoMode, version, offeredVersion }: MoreOptionsMenuProps) {
  const client = useQueryClient();
  const trigger = useRef<HTMLButtonElement>(null);
  const [checking, setChecking] = useState(false);
  const showUpdateDialog = useUpdateDialogRequest((state) => state.show);
  const updateDialog = useUpdateDialogRequest();
  const offered = offeredVersion !== null && !storeBuild ? offeredVersion : null;

  const openDemoMode = () => {
    api.openDemoMode().catch((error: unknown) => {
      toast.error("Could not open Demo Mode", { description: failureMessage(error, String(error)) });
    });
  };

  const checkForUpdates = async () => {
    setChecking(true);
    try {
      const status = await checkForUpdateManually(client);
      if (status.status === "upToDate") {
        toast.success(`Tallowbee${version === undefined ? "" : ` ${version}`} is up to date.`);
      } else if (status.status === "available" || status.status === "ready") {
        showUpdateDialog();
      }
    } catch (error) {
      toast.error("Could not check for updates", { description: failureMessage(error, String(error)) });
    } finally {
      setChecking(false);
    }
  };

  return (
    <div className="flex shrink-0 items-center">
      {offered !== null && (
        <Button
          variant="ghost"
          size="sm"
          className="max-w-[140px] text-brand"
          aria-label={`Update to ${offered} available`}
          onClick={(event) => showUpdateDialog(event.currentTarget)}
        >
          <span className="truncate">Update available</span>
        </Button>
      )}
      <DropdownMenu>
        <Tooltip label={offered !== null ? "Update available" : "More options"} side="bottom">
          <DropdownMenuTrigger
            render={
              <Button
                ref={trigger}
                variant="ghost"
                size="icon-sm"
                className="relative mr-[3.5px]"
                aria-label={offered !== null ? "More options. Update available" : "More options"}
              />
            }
          >
            <EllipsisVertical />
            {offered !== null && (
              <span className="absolute top-1 right-1 flex">
                <UpdateDot />
              </span>
            )}
          </DropdownMenuTrigger>
        </Tooltip>
        <DropdownMenuContent align="end" className="w-[182px]">
          <DropdownMenuItem
            onClick={() =>
              window.dispatchEvent(new CustomEvent(telemetrySettingsEvent, { detail: { returnFocusTo: trigger.current } }))
            }
          >
            <ShieldCheck />
            Privacy choices
          </DropdownMenuItem>
          {demoMode === false && (
            <DropdownMenuItem onClick={openDemoMode}>
              <Play />
              Open Demo Mode
            </DropdownMenuItem>
          )}
          {!storeBuild &&
            (offered !== null ? (
              <DropdownMenuItem onClick={() => showUpdateDialog(trigger.current)}>
                <Download />
                {`Update to ${offered}`}
                <span className="ml-auto flex">
                  <UpdateDot />
                </span>
              </DropdownMenuItem>
            ) : (
              <DropdownMenuItem disabled={checking} onClick={() => void checkForUpdates()}>
                <RefreshCw />
                Check for updates
              </DropdownMenuItem>
            ))}
        </DropdownMenuContent>
      </DropdownMenu>
      {!storeBuild && (
        <UpdateDialog open={updateDialog.open} onClose={updateDialog.hide} returnFocusTo={updateDialog.returnFocusTo} />
      )}
    </div>
  );
}
