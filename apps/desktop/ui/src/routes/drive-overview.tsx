// The home view: the machine's drives and the pinned folders, each with its space and last
// scan, and the folder picker and drop target that pin and scan a new folder.
import { createLazyRoute, useNavigate } from "@tanstack/react-router";
import { X } from "lucide-react";
import { useState } from "react";
import type { ScanListing, SourceRef } from "../bindings";
import { Button } from "../components/ui/button";
import { Tooltip } from "../components/ui/tooltip";
import { invoke } from "../ipc";
import { isFolderGone } from "../lib/folder-gone";
import { useScanProgress, useScanProgressStore } from "../lib/scan-progress-store";
import { FolderDropZone } from "./overview/folder-drop-zone";
import { bannerText, latestListing, latestResultsListing, rowScanState } from "./overview/model";
import {
  useCancelScan,
  useDrives,
  useForgetResults,
  useOpenInFileExplorer,
  usePinFolder,
  usePinnedFolders,
  useScanListings,
  useShowProperties,
  useStartScan,
  useUnpinFolder,
} from "./overview/queries";
import { DriveRow, PinnedFolderRow, type RowActions } from "./overview/rows";
import { OverviewSkeleton, SectionLoadError } from "./overview/skeletons";

export const Route = createLazyRoute("/")({ component: DriveOverview });

type DialogAnswer = string | string[] | null;

/** The scan of a pinned folder that its row shows as queued or running, if any. */
function runningScanOf(listings: ScanListing[], pinId: number): string | undefined {
  const latest = latestListing(listings, { pinId });
  if (latest === undefined) return undefined;
  const state = rowScanState(latest, useScanProgressStore.getState().scans.get(latest.scanId));
  return state?.kind === "scanning" ? state.scanId : undefined;
}

/** The latest listing's state with its live progress, for one row, and its earlier results. */
function useRowState(listings: ScanListing[], source: { driveId: string } | { pinId: number }) {
  const latest = latestListing(listings, source);
  const earlier = latestResultsListing(listings, source);
  const live = useScanProgress(latest?.scanId);
  const earlierLive = useScanProgress(earlier?.scanId);
  return rowScanState(latest, live, earlier === undefined ? undefined : { listing: earlier, live: earlierLive });
}

function DriveRowHost({ listings, ...props }: { listings: ScanListing[] } & Omit<Parameters<typeof DriveRow>[0], "state">) {
  const state = useRowState(listings, { driveId: props.drive.id });
  return <DriveRow {...props} state={state} />;
}

function PinRowHost({ listings, ...props }: { listings: ScanListing[] } & Omit<Parameters<typeof PinnedFolderRow>[0], "state">) {
  const state = useRowState(listings, { pinId: props.pin.pinId });
  return <PinnedFolderRow {...props} state={state} />;
}

function DriveOverview() {
  const navigate = useNavigate();
  const drives = useDrives();
  const pins = usePinnedFolders();
  const listings = useScanListings().data ?? [];
  const startScan = useStartScan();
  const cancelScan = useCancelScan();
  const forgetResults = useForgetResults();
  const pinFolder = usePinFolder();
  const unpinFolder = useUnpinFolder();
  const openInFileExplorer = useOpenInFileExplorer();
  const showProperties = useShowProperties();
  const [banner, setBanner] = useState<string | null>(null);
  // Pins whose folder a scan start found missing; the pin list itself cannot tell.
  const [gonePins, setGonePins] = useState<ReadonlySet<number>>(new Set());
  const busy = startScan.isPending || pinFolder.isPending;

  const failWith = (prefix: string) => (error: unknown) => setBanner(bannerText(prefix, error));

  const markGone = (pinId: number, gone: boolean) =>
    setGonePins((current) => {
      if (current.has(pinId) === gone) return current;
      const next = new Set(current);
      if (gone) next.add(pinId);
      else next.delete(pinId);
      return next;
    });

  const onScan = (target: SourceRef) => {
    setBanner(null);
    startScan.mutate(target, {
      onSuccess: ({ scanId }) => {
        if (target.kind === "pinnedFolder") markGone(target.pinId, false);
        void navigate({ to: "/scan/$scanId", params: { scanId }, search: {} });
      },
      onError: (error) => {
        if (target.kind === "pinnedFolder") markGone(target.pinId, isFolderGone(error));
        failWith("Could not start the Scan")(error);
      },
    });
  };
  const onOpenScan = (scanId: string) => void navigate({ to: "/scan/$scanId", params: { scanId }, search: {} });

  const pinAndScan = (path: string) => {
    setBanner(null);
    pinFolder.mutate(path, {
      // A folder pinned already whose scan still runs gets that scan, as its row's button gives
      // it, not a second scan beside it.
      onSuccess: ({ pinId }) => {
        const running = runningScanOf(listings, pinId);
        if (running === undefined) onScan({ kind: "pinnedFolder", pinId });
        else onOpenScan(running);
      },
      onError: failWith("Could not pin the folder"),
    });
  };

  const pickFolder = async () => {
    setBanner(null);
    let answer: DialogAnswer;
    try {
      answer = await invoke<DialogAnswer>("plugin:dialog|open", {
        options: { directory: true, multiple: false, title: "Choose a folder to scan" },
      });
    } catch (error) {
      failWith("Could not open the folder picker")(error);
      return;
    }
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (path != null && path !== "") pinAndScan(path);
  };

  const actionsFor = (target: SourceRef): RowActions => ({
    onScan: () => onScan(target),
    onOpenScan,
    onCancelScan: (scanId) => cancelScan.mutate(scanId, { onError: failWith("Could not cancel the Scan") }),
    onForgetResults: () => forgetResults.mutate(target, { onError: failWith("Could not forget the results") }),
    onOpenInFileExplorer: () => openInFileExplorer.mutate(target, { onError: failWith("File Explorer") }),
    onShowProperties: () => showProperties.mutate(target, { onError: failWith("Properties") }),
    ...(target.kind === "pinnedFolder"
      ? {
          onUnpin: () => {
            const running = runningScanOf(listings, target.pinId);
            unpinFolder.mutate(target.pinId, {
              // Without its row nothing can open or cancel that scan, and it would hold one of
              // the scan slots until it ends.
              onSuccess: () => {
                if (running !== undefined) cancelScan.mutate(running, { onError: failWith("Could not cancel the Scan") });
              },
              onError: failWith("Could not unpin the folder"),
            });
          },
        }
      : {}),
  });

  const pinsEmpty = pins.isSuccess && pins.data.length === 0;

  return (
    <div data-window-content="home" className="flex w-full flex-col gap-4 p-4">
      {banner !== null && (
        <div role="alert" className="flex items-start gap-2 rounded-card border border-critical/40 bg-critical/10 px-3 py-2 text-body">
          <p className="min-w-0 flex-1 break-words">{banner}</p>
          <Tooltip label="Dismiss">
            <Button variant="ghost" size="icon-xs" aria-label="Dismiss" onClick={() => setBanner(null)}>
              <X />
            </Button>
          </Tooltip>
        </div>
      )}

      <section aria-label="Drives">
        {drives.isPending ? (
          <OverviewSkeleton count={2} />
        ) : drives.isError ? (
          <SectionLoadError message={drives.error.message} onRetry={() => void drives.refetch()} />
        ) : drives.data.length === 0 ? (
          <p className="text-caption text-muted-foreground">No drives found. Plug in a drive or connect a network location.</p>
        ) : (
          <ul aria-label="Drives" className="flex flex-col">
            {drives.data.map((drive) => (
              <DriveRowHost
                key={drive.id}
                drive={drive}
                listings={listings}
                busy={busy}
                actions={actionsFor({ kind: "drive", driveId: drive.id })}
              />
            ))}
          </ul>
        )}
      </section>

      <section aria-labelledby="pinned-heading" className="flex flex-col gap-2">
        <h2 id="pinned-heading" className="text-caption font-medium text-muted-foreground">
          Pinned folders
        </h2>
        {pins.isPending ? (
          <OverviewSkeleton count={1} />
        ) : pins.isError ? (
          <SectionLoadError message={pins.error.message} onRetry={() => void pins.refetch()} />
        ) : pins.data.length === 0 ? null : (
          <ul aria-label="Pinned folders" className="flex flex-col">
            {pins.data.map((pin) => (
              <PinRowHost
                key={pin.pinId}
                pin={pin}
                gone={gonePins.has(pin.pinId)}
                listings={listings}
                busy={busy}
                actions={actionsFor({ kind: "pinnedFolder", pinId: pin.pinId })}
              />
            ))}
          </ul>
        )}
        <FolderDropZone
          disabled={busy}
          onPick={() => void pickFolder()}
          onDrop={pinAndScan}
          className={pinsEmpty ? "mt-0" : "mt-2"}
        />
      </section>
    </div>
  );
}
