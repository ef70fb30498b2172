import { Ellipsis, RefreshCw } from "lucide-react";
import type { DriveSummary, PinnedFolderSummary, ScanProgress } from "../../bindings";
import { drivePicture, folderPicture } from "../../components/drive-pictures";
import { Button } from "../../components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuGroup,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuTrigger,
} from "../../components/ui/dropdown-menu";
import { ShimmerButton } from "../../components/ui/shimmer-button";
import { Tooltip } from "../../components/ui/tooltip";
import { joinClasses } from "../../lib/classes";
import { folderGoneText } from "../../lib/folder-gone";
import { formatBytes, formatCount, formatRelativeTime } from "../../lib/format";
import {
  driveDisplayName,
  driveTypeLine,
  spaceUrgency,
  urgencyLabels,
  usedPercent,
  type RowScanState,
  type SpaceUrgency,
} from "./model";

/** What the screen lets every row do; Unpin only on pinned-folder rows. */
export interface RowActions {
  onScan(): void;
  onOpenScan(scanId: string): void;
  onCancelScan(scanId: string): void;
  onForgetResults(): void;
  onOpenInFileExplorer(): void;
  onShowProperties(): void;
  onUnpin?(): void;
}

interface RowProps {
  state: RowScanState;
  busy: boolean;
  actions: RowActions;
}

export const rowCardClass =
  "glass relative flex items-center gap-3 p-3 not-first:border-t-0 first:rounded-t-card last:rounded-b-card";

export function SourceImage({ picture }: { picture: string }) {
  return (
    <div className="well flex size-10 shrink-0 items-center justify-center rounded-control border border-glass-border">
      <img src={picture} alt="" aria-hidden="true" draggable={false} className="size-8" />
    </div>
  );
}

export function RowProgressLine({ progress }: { progress: ScanProgress }) {
  return (
    <p role="status" className="mt-1 flex items-center gap-1.5 text-caption font-medium text-brand tabular-nums">
      <RefreshCw aria-hidden="true" className="size-[14px] animate-spin" />
      {progress.status === "queued"
        ? "Scan queued"
        : `Scanning · ${formatCount(progress.filesDiscovered)} files · ${formatBytes(progress.bytesMeasured)}`}
    </p>
  );
}

const urgencyBarClass: Record<SpaceUrgency, string> = {
  unknown: "bg-muted-foreground/60",
  critical: "bg-critical",
  low: "bg-gauge-low",
  ample: "bg-gauge-ample",
};

/**
 * What a row says in place of its sizes: an offline drive is not reachable, and a connected one
 * without a total could not be measured (a share that did not answer in time), where 0 B free
 * would read as a full drive. Null when the sizes can be shown.
 */
function sizesUnavailableText(drive: DriveSummary): string | null {
  if (!drive.online) return "Not reachable";
  return drive.totalBytes > 0 ? null : "Size unknown";
}

export function SpaceGauge({ drive }: { drive: DriveSummary }) {
  const urgency = spaceUrgency(drive);
  // Reserved blocks are neither used nor free; the caption and the urgency count free of the
  // total, so the bar fills with everything that is not free.
  const usedBytes = Math.max(0, drive.totalBytes - drive.availableBytes);
  const percent = drive.online ? usedPercent(drive.totalBytes, usedBytes) : 0;
  const label = urgencyLabels[urgency];
  const valueText =
    sizesUnavailableText(drive) ??
    `${formatBytes(usedBytes)} used of ${formatBytes(drive.totalBytes)}${label === null ? "" : `, ${label.toLowerCase()}`}`;
  return (
    <div
      role="meter"
      aria-label="Used space"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-valuetext={valueText}
      data-urgency={urgency}
      className="well mt-2 h-1.5 w-full overflow-hidden rounded-full"
    >
      <div
        className={joinClasses("h-full rounded-full shadow-[inset_0_1px_0_#ffffff59] transition-[width] duration-500", urgencyBarClass[urgency])}
        style={{ width: `${percent}%` }}
      />
    </div>
  );
}

interface MenuProps {
  subject: string;
  hasResults: boolean;
  available: boolean;
  state: RowScanState;
  actions: RowActions;
}

export function SourceActionsMenu({ subject, hasResults, available, state, actions }: MenuProps) {
  const scanning = state?.kind === "scanning";
  return (
    <DropdownMenu>
      <Tooltip label="More actions">
        <DropdownMenuTrigger
          render={<Button variant="outline" size="icon-sm" aria-label={`More actions for ${subject}`} className="relative z-10" />}
        >
          <Ellipsis />
        </DropdownMenuTrigger>
      </Tooltip>
      <DropdownMenuContent align="end" className="w-[240px]">
        <DropdownMenuGroup>
          <DropdownMenuItem disabled={!available || hasResults || scanning} onClick={actions.onScan}>
            Scan
          </DropdownMenuItem>
          <DropdownMenuItem disabled={!available || !hasResults || scanning} onClick={actions.onScan}>
            Rescan
          </DropdownMenuItem>
          {state?.kind === "scanning" && (
            <DropdownMenuItem onClick={() => actions.onCancelScan(state.scanId)}>Cancel Scan</DropdownMenuItem>
          )}
          <DropdownMenuItem disabled>
            Scan as administrator
            <DropdownMenuShortcut>Not yet</DropdownMenuShortcut>
          </DropdownMenuItem>
        </DropdownMenuGroup>
        <DropdownMenuSeparator />
        <DropdownMenuGroup>
          <DropdownMenuItem disabled={!hasResults} onClick={actions.onForgetResults}>
            Forget results
          </DropdownMenuItem>
          {actions.onUnpin !== undefined && <DropdownMenuItem onClick={actions.onUnpin}>Unpin</DropdownMenuItem>}
        </DropdownMenuGroup>
        <DropdownMenuSeparator />
        <DropdownMenuGroup>
          <DropdownMenuItem disabled={!available} onClick={actions.onOpenInFileExplorer}>
            Open in File Explorer
          </DropdownMenuItem>
          <DropdownMenuItem disabled={!available} onClick={actions.onShowProperties}>
            Properties
          </DropdownMenuItem>
        </DropdownMenuGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** The button over the whole card that leads into a running or finished scan. */
function OpenRowButton({ state, subject, actions }: { state: RowScanState; subject: string; actions: RowActions }) {
  if (state === null) return null;
  return (
    <button
      type="button"
      aria-label={state.kind === "scanning" ? `Open the running Scan of ${subject}` : `Open the results of ${subject}`}
      onClick={() => actions.onOpenScan(state.scanId)}
      className="absolute inset-0 z-0 rounded-[inherit] outline-none hover:bg-glass-hover focus-visible:ring-[3px] focus-visible:ring-ring/50"
    />
  );
}

export function DriveRow({ drive, state, busy, actions }: RowProps & { drive: DriveSummary }) {
  const name = driveDisplayName(drive);
  const hasResults = drive.lastScan !== null;
  const urgency = spaceUrgency(drive);
  const label = urgencyLabels[urgency];
  return (
    <li className={rowCardClass}>
      <OpenRowButton state={state} subject={name} actions={actions} />
      <SourceImage picture={drivePicture(drive.driveType)} />
      <div className="pointer-events-none relative min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="truncate text-body-lg font-semibold">{name}</span>
          <span className="shrink-0 text-caption text-muted-foreground">{driveTypeLine(drive)}</span>
        </div>
        <SpaceGauge drive={drive} />
        <p className="mt-1 text-caption text-muted-foreground tabular-nums">
          {sizesUnavailableText(drive) ?? `${formatBytes(drive.availableBytes)} free of ${formatBytes(drive.totalBytes)}`}
          {label !== null && (
            <>
              {" · "}
              <span className={joinClasses("font-medium", urgency === "critical" ? "text-critical" : "text-status-stale")}>
                {label}
              </span>
            </>
          )}
          {drive.lastScan !== null && ` · Last scanned ${formatRelativeTime(drive.lastScan.scannedAtEpochSeconds)}`}
        </p>
        {state?.kind === "scanning" && <RowProgressLine progress={state.progress} />}
      </div>
      <div className="relative z-10 flex shrink-0 items-center gap-2">
        {state?.kind === "scanning" ? (
          <ShimmerButton onClick={() => actions.onOpenScan(state.scanId)}>Open Scan</ShimmerButton>
        ) : (
          <ShimmerButton
            aria-label={`${hasResults ? "Rescan" : "Scan"} ${name}`}
            disabled={busy || !drive.online}
            onClick={actions.onScan}
          >
            {hasResults ? "Rescan" : "Scan"}
          </ShimmerButton>
        )}
        <SourceActionsMenu subject={name} hasResults={hasResults} available={drive.online} state={state} actions={actions} />
      </div>
    </li>
  );
}

export function pinStatusLine(pin: PinnedFolderSummary, gone: boolean): string {
  if (!pin.available) return "Drive not connected";
  // The old measure and date would describe a folder that is no longer there.
  if (gone) return folderGoneText;
  if (pin.lastScan !== null) {
    return `${formatBytes(pin.lastScan.measuredBytes)} measured, last scanned ${formatRelativeTime(pin.lastScan.scannedAtEpochSeconds)}`;
  }
  return "Not scanned yet";
}

export function PinnedFolderRow({ pin, gone = false, state, busy, actions }: RowProps & { pin: PinnedFolderSummary; gone?: boolean }) {
  const hasResults = pin.lastScan !== null;
  return (
    <li className={rowCardClass}>
      <OpenRowButton state={state} subject={pin.name} actions={actions} />
      <SourceImage picture={folderPicture} />
      <div className="pointer-events-none relative min-w-0 flex-1">
        <p className="truncate text-body font-medium">{pin.name}</p>
        {/* The path takes the pointer for its hover title, so a click on it opens the row too. */}
        <p
          className="pointer-events-auto truncate text-caption text-muted-foreground"
          title={pin.path}
          onClick={state === null ? undefined : () => actions.onOpenScan(state.scanId)}
        >
          {pin.path}
        </p>
        <p className="text-caption text-muted-foreground tabular-nums">{pinStatusLine(pin, gone)}</p>
        {state?.kind === "scanning" && <RowProgressLine progress={state.progress} />}
      </div>
      <div className="relative z-10 flex shrink-0 items-center gap-2">
        {state?.kind === "scanning" ? (
          <Button variant="outline" onClick={() => actions.onOpenScan(state.scanId)}>
            Open Scan
          </Button>
        ) : (
          <Button
            variant="outline"
            aria-label={`${hasResults ? "Rescan" : "Scan"} ${pin.name}`}
            disabled={busy || !pin.available}
            onClick={actions.onScan}
          >
            {hasResults ? "Rescan" : "Scan"}
          </Button>
        )}
        <SourceActionsMenu subject={pin.name} hasResults={hasResults} available={pin.available} state={state} actions={actions} />
      </div>
    </li>
  );
}
