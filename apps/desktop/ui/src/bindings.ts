// Generated from the command table by tallowbee-bindings; do not edit by hand.
// After changing a command or a wire type, run `ninja -C <build folder> bindings`.

import { Channel, invoke } from "./ipc";

/** The answer of a fallible command, as the page receives it. */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

/**
 * What a fallible command fails with: its `CommandError`, or the bare text of a call that
 * failed before the command ran (for example, arguments that could not be decoded).
 */
export type CommandRejection = CommandError | string;

async function envelope<T>(call: Promise<T>): Promise<Result<T, CommandRejection>> {
  try {
    return { status: "ok", data: await call };
  } catch (error) {
    // A script error belongs to the page, not to the command: it goes on up.
    if (error instanceof Error) throw error;
    return { status: "error", error: error as CommandRejection };
  }
}

/** One function per command of the back end, in registration order. */
export const commands = {
  async appInfo(): Promise<AppInfo> {
    return await invoke<AppInfo>("app_info");
  },
  async telemetryConsent(): Promise<Result<TelemetryConsentState, CommandRejection>> {
    return await envelope(invoke<TelemetryConsentState>("telemetry_consent"));
  },
  async setTelemetryConsent(request: TelemetryConsentRequest): Promise<Result<TelemetryConsentState, CommandRejection>> {
    return await envelope(invoke<TelemetryConsentState>("set_telemetry_consent", { request }));
  },
  /**
   * Completes the native analytics hand-over once the consented web-view adapter has started
   * and subscribed to the signals that the back end owns.
   */
  async nativeTelemetryReady(): Promise<Result<boolean, CommandRejection>> {
    return await envelope(invoke<boolean>("native_telemetry_ready"));
  },
  /**
   * Sanitized counters used by packaged acceptance. No event payload, local
   * content, identifier, or vendor state crosses this boundary.
   */
  async nativeTelemetryState(): Promise<Result<NativeTelemetrySnapshot, CommandRejection>> {
    return await envelope(invoke<NativeTelemetrySnapshot>("native_telemetry_state"));
  },
  async openPrivacyPage(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("open_privacy_page"));
  },
  async openDownloadPage(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("open_download_page"));
  },
  /**
   * Opens a second Tallowbee in Demo Mode beside this one. The new
   * process carries the Demo badge and keeps everything in memory; this process
   * stays open, so closing the demo window brings the user back to their real
   * Drives without a relaunch.
   */
  async openDemoMode(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("open_demo_mode"));
  },
  async elevatedRescan(request: ElevatedRescanRequest, onProgress: Channel<ElevatedRescanProgress>): Promise<Result<ElevatedRescanResult, CommandRejection>> {
    return await envelope(invoke<ElevatedRescanResult>("elevated_rescan", { request, onProgress }));
  },
  async getItemInspection(request: ItemRequest): Promise<Result<ItemInspection, CommandRejection>> {
    return await envelope(invoke<ItemInspection>("get_item_inspection", { request }));
  },
  async openItem(request: ItemRequest): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("open_item", { request }));
  },
  async revealItem(request: ItemRequest): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("reveal_item", { request }));
  },
  async showItemProperties(request: ItemRequest): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("show_item_properties", { request }));
  },
  async listDrives(): Promise<Result<DriveSummary[], CommandRejection>> {
    return await envelope(invoke<DriveSummary[]>("list_drives"));
  },
  async listPinnedFolders(): Promise<Result<PinnedFolderSummary[], CommandRejection>> {
    return await envelope(invoke<PinnedFolderSummary[]>("list_pinned_folders"));
  },
  /**
   * Pins a folder chosen by the user. The backend decides whether the path is a
   * folder it knows (Demo Mode: inside the demo trees; real mode: on disk). Drive
   * roots are refused: they are already on the overview.
   */
  async pinFolder(request: PinFolderRequest): Promise<Result<PinnedFolderSummary, CommandRejection>> {
    return await envelope(invoke<PinnedFolderSummary>("pin_folder", { request }));
  },
  async unpinFolder(pinId: number): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("unpin_folder", { pinId }));
  },
  /**
   * Forget results: drops the source's in-memory Scans and its persisted metadata.
   * Pins, preferences, and basket items stay.
   */
  async forgetResults(target: SourceRef): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("forget_results", { target }));
  },
  async openInFileExplorer(target: SourceRef): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("open_in_file_explorer", { target }));
  },
  /** Shows the Windows Properties sheet on the Shell integration's dedicated STA thread. */
  async showProperties(target: SourceRef): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("show_properties", { target }));
  },
  /**
   * Starts a Scan of a Drive or a Pinned Folder. Progress streams over the channel;
   * once the Scan completes, its metadata is recorded for the Drive Overview.
   */
  async startScan(request: StartScanRequest, onProgress: Channel<ScanProgress>): Promise<Result<StartScanResponse, CommandRejection>> {
    return await envelope(invoke<StartScanResponse>("start_scan", { request, onProgress }));
  },
  async rescanPath(request: RescanPathRequest, onProgress: Channel<ScanProgress>): Promise<Result<StartScanResponse, CommandRejection>> {
    return await envelope(invoke<StartScanResponse>("rescan_path", { request, onProgress }));
  },
  /**
   * Every Scan this app session knows (running or finished), oldest first, so the
   * Drive Overview can show Scanning rows and lead back into live or finished Scans.
   */
  async listScans(): Promise<Result<ScanListing[], CommandRejection>> {
    return await envelope(invoke<ScanListing[]>("list_scans"));
  },
  /**
   * Points a Scan's progress stream at a fresh channel and returns the latest snapshot.
   * Scans are owned by the backend, so a web view that was remounted or navigated
   * calls this to subscribe again instead of starting a new Scan.
   */
  async subscribeScanProgress(scanId: string, onProgress: Channel<ScanProgress>): Promise<Result<ScanProgress, CommandRejection>> {
    return await envelope(invoke<ScanProgress>("subscribe_scan_progress", { scanId, onProgress }));
  },
  async cancelScan(scanId: string): Promise<Result<boolean, CommandRejection>> {
    return await envelope(invoke<boolean>("cancel_scan", { scanId }));
  },
  async getScanResult(scanId: string, focusId: number | null): Promise<Result<ScanResult, CommandRejection>> {
    return await envelope(invoke<ScanResult>("get_scan_result", { scanId, focusId }));
  },
  async getFolderChildren(request: FolderChildrenRequest): Promise<Result<FolderChildrenPage, CommandRejection>> {
    return await envelope(invoke<FolderChildrenPage>("get_folder_children", { request }));
  },
  async updateState(): Promise<UpdateStatus> {
    return await invoke<UpdateStatus>("update_state");
  },
  async checkForUpdate(trigger: UpdateTrigger): Promise<Result<UpdateStatus, CommandRejection>> {
    return await envelope(invoke<UpdateStatus>("check_for_update", { trigger }));
  },
  async downloadUpdate(): Promise<Result<UpdateStatus, CommandRejection>> {
    return await envelope(invoke<UpdateStatus>("download_update"));
  },
  async updateInstallBlocker(): Promise<string | null> {
    return await invoke<string | null>("update_install_blocker");
  },
  async installUpdate(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("install_update"));
  },
  async subscribeUpdateProgress(onProgress: Channel<UpdateStatus>): Promise<UpdateStatus> {
    return await invoke<UpdateStatus>("subscribe_update_progress", { onProgress });
  },
  async getCleanupBasket(scanId: string): Promise<Result<CleanupBasket, CommandRejection>> {
    return await envelope(invoke<CleanupBasket>("get_cleanup_basket", { scanId }));
  },
  async addToCleanupBasket(request: BasketAddRequest): Promise<Result<BasketUpdate, CommandRejection>> {
    return await envelope(invoke<BasketUpdate>("add_to_cleanup_basket", { request }));
  },
  async removeFromCleanupBasket(request: BasketRemoveRequest): Promise<Result<CleanupBasket, CommandRejection>> {
    return await envelope(invoke<CleanupBasket>("remove_from_cleanup_basket", { request }));
  },
  async clearCleanupBasket(scanId: string): Promise<Result<CleanupBasket, CommandRejection>> {
    return await envelope(invoke<CleanupBasket>("clear_cleanup_basket", { scanId }));
  },
  async revealCleanupBasketItem(path: string): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("reveal_cleanup_basket_item", { path }));
  },
  async validateCleanupPlan(scanId: string, onProgress: Channel<CleanupProgress>): Promise<Result<CleanupPlan, CommandRejection>> {
    return await envelope(invoke<CleanupPlan>("validate_cleanup_plan", { scanId, onProgress }));
  },
  async moveToRecycleBin(request: DeletionRequest, onProgress: Channel<CleanupProgress>): Promise<Result<DeletionReport, CommandRejection>> {
    return await envelope(invoke<DeletionReport>("move_to_recycle_bin", { request, onProgress }));
  },
  async permanentlyDelete(request: DeletionRequest, onProgress: Channel<CleanupProgress>): Promise<Result<DeletionReport, CommandRejection>> {
    return await envelope(invoke<DeletionReport>("permanently_delete", { request, onProgress }));
  },
  /**
   * Opens a Windows Settings page. The section enum is the allowlist: no path or
   * URI from the webview reaches the shell.
   */
  async openWindowsSettings(section: SettingsSection): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("open_windows_settings", { section }));
  },
  async windowMinimize(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("window_minimize"));
  },
  /** Maximizes the window, or restores it when it is already maximized. */
  async windowToggleMaximize(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("window_toggle_maximize"));
  },
  async windowClose(): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("window_close"));
  },
  async windowIsMaximized(): Promise<Result<boolean, CommandRejection>> {
    return await envelope(invoke<boolean>("window_is_maximized"));
  },
  /**
   * Applies a view's window layout: resizability, maximizability, and the
   * per-view size. Home follows its measured content height. The resize is
   * animated over `window_layout::ANIMATION_MS` unless `animate` is false.
   */
  async windowApplyViewLayout(view: WindowView, animate: boolean, homeHeight: number | null): Promise<Result<null, CommandRejection>> {
    return await envelope(invoke<null>("window_apply_view_layout", { view, animate, homeHeight }));
  },
};

export type AppInfo = {
  /** The product name for display. */
  name: string;
  /** The package version, for example 0.1.0. */
  version: string;
  /** Whether this process uses the deterministic Demo Mode back end. */
  demoMode: boolean;
};

export type TelemetryConsentState = {
  decided: boolean;
  productAnalytics: ConsentDecision;
  diagnostics: ConsentDecision;
  decidedAtEpochSeconds: number | null;
};

export type ConsentDecision =
  | "granted"
  | "refused";

/**
 * The one error shape that every fallible command returns across the bridge to the
 * front end. It is minimal for now: a `kind` discriminant may be added later, once the
 * classification of errors settles.
 */
export type CommandError = {
  message: string;
};

export type TelemetryConsentRequest = {
  productAnalytics: ConsentDecision;
  diagnostics: ConsentDecision;
};

export type NativeTelemetrySnapshot = {
  productAnalyticsGranted: boolean;
  diagnosticsGranted: boolean;
  diagnosticsAdapterActive: boolean;
  analyticsBridgeReady: boolean;
  analyticsSignalsSent: number;
  diagnosticsSignalsSent: number;
};

export type ElevatedRescanRequest = {
  scanId: string;
  scope: ElevatedRescanScope;
};

export type ElevatedRescanScope =
  | "restrictedTopUp"
  | "fullRoot";

export type ElevatedRescanProgress = {
  targetIndex: number;
  currentPath: string;
  filesDiscovered: number;
  foldersDiscovered: number;
  bytesMeasured: number;
  inaccessibleItemCount: number;
  elapsedMillis: number;
  status: ElevatedProgressStatus;
};

export type ElevatedProgressStatus =
  | "queued"
  | "running"
  | "completed"
  | "cancelled"
  | "failed";

export type ElevatedRescanResult = {
  scanId: string;
  status: ElevatedRescanStatus;
  measuredPathCount: number;
  remainingRestrictedCount: number;
  includesAdministratorMeasurements: boolean;
};

export type ElevatedRescanStatus =
  | "declined"
  | "merged";

/**
 * Names one item through the back end's own scan state. File-system paths supplied by
 * the web view are never accepted by the inspector or by the shell commands.
 */
export type ItemRequest = {
  scanId: string;
  nodeId: number;
};

export type ItemInspection = {
  metadata: ItemMetadata;
  preview: ItemPreview;
  demoMode: boolean;
};

export type ItemMetadata = {
  fullPath: string;
  logicalBytes: number;
  sizeOnDiskBytes: number;
  createdAtEpochSeconds: number | null;
  modifiedAtEpochSeconds: number | null;
  accessedAtEpochSeconds: number | null;
  fileType: string;
  owner: string | null;
  access: AccessStatus;
  cloudState: CloudState;
  compressed: boolean;
  sparse: boolean;
  /** Omitted when the item is not a file or Windows could not report it. */
  hardLinkCount: number | null;
  /** Present only for recognized audio and video files. */
  media: MediaMetadata | null;
};

export type AccessStatus =
  | "readable"
  | "restricted"
  | "unavailable";

export type CloudState =
  | "local"
  | "cloudOnly";

export type MediaMetadata =
  | { kind: "audio"; durationMillis: number | null; overallBitrateKbps: number | null; sampleRateHz: number | null; bitDepth: number | null; channels: number | null; title: string | null; artist: string | null; album: string | null }
  | { kind: "video"; durationMillis: number | null; widthPixels: number | null; heightPixels: number | null; author: string | null }
  | { kind: "demoPlaceholder"; mediaKind: MediaKind }
  | { kind: "unavailable"; mediaKind: MediaKind; reason: PreviewUnavailableReason; maxBytes: number | null };

export type MediaKind =
  | "audio"
  | "video";

export type PreviewUnavailableReason =
  | "unsupported"
  | "notAFile"
  | "tooLarge"
  | "restricted"
  | "cloudOnly"
  | "invalidContent"
  | "changed"
  | "unavailable";

export type ItemPreview =
  | { kind: "text"; content: string; bytesRead: number }
  | { kind: "image"; dataUrl: string; bytesRead: number }
  | { kind: "pdf"; dataUrl: string; bytesRead: number; pageCount: number; widthPixels: number; heightPixels: number }
  | { kind: "demoPlaceholder"; previewKind: PreviewKind }
  | { kind: "unavailable"; reason: PreviewUnavailableReason; maxBytes: number | null };

export type PreviewKind =
  | "image"
  | "text"
  | "pdf";

export type DriveSummary = {
  id: string;
  name: string;
  mountPath: string;
  fileSystem: FileSystem;
  driveType: DriveType;
  totalBytes: number;
  usedBytes: number;
  availableBytes: number;
  /**
   * False while the source cannot be reached, for example a disconnected network
   * drive.
   */
  online: boolean;
  /**
   * The last completed scan of the whole drive, from the persisted metadata; null
   * when there is none.
   */
  lastScan: ScanRecordSummary | null;
};

export type FileSystem =
  | "ntfs"
  | "refs"
  | "fat32"
  | "exFat"
  | "other";

/**
 * A category of storage hardware meant for the user. Fixed drives are refined with
 * Windows storage properties; the remaining values mirror the scanner's drive category.
 */
export type DriveType =
  | "hardDrive"
  | "ssd"
  | "nvme"
  | "removable"
  | "network"
  | "cdRom"
  | "ramDisk"
  | "unknown";

/**
 * The persisted metadata of a location's last completed scan: the front end's view of
 * one completed-scan record of the local store.
 */
export type ScanRecordSummary = {
  scannedAtEpochSeconds: number;
  measuredBytes: number;
  unknownBytes: number;
  fileCount: number;
  folderCount: number;
  restrictedCount: number;
};

export type PinnedFolderSummary = {
  pinId: number;
  /** The folder's own name, used as the row title. */
  name: string;
  /**
   * The folder's current absolute path, with the drive letter it has today; while
   * its source is not connected, the last known path.
   */
  path: string;
  /** The drive that currently hosts the folder; null while its source is absent. */
  driveId: string | null;
  available: boolean;
  lastScan: ScanRecordSummary | null;
};

export type PinFolderRequest = {
  path: string;
};

/**
 * A storage source as the front end refers to it: either a drive by its id or a pinned
 * folder by its pin id.
 */
export type SourceRef =
  | { kind: "drive"; driveId: string }
  | { kind: "pinnedFolder"; pinId: number };

export type StartScanRequest = {
  target: SourceRef;
};

export type ScanProgress = {
  scanId: string;
  currentPath: string;
  filesDiscovered: number;
  foldersDiscovered: number;
  bytesMeasured: number;
  inaccessibleItemCount: number;
  elapsedMillis: number;
  status: ScanStatus;
};

export type ScanStatus =
  | "queued"
  | "scanning"
  | "completed"
  | "cancelled"
  | "failed"
  | "stale";

export type StartScanResponse = {
  scanId: string;
  driveId: string;
};

export type RescanPathRequest = {
  scanId: string;
  nodeId: number;
};

/**
 * One scan that the program knows about in its current run, with its latest progress
 * snapshot.
 */
export type ScanListing = {
  scanId: string;
  source: ScanSource;
  /** Start order within the program's current run; a higher value is a newer scan. */
  sequence: number;
  progress: ScanProgress;
};

/**
 * Where a scan was started from, so that the drives overview can associate a running or
 * finished scan with its row again after the user navigates away and back, or after the
 * web view is mounted anew.
 */
export type ScanSource = {
  driveId: string;
  /** The scanned folder of a pinned-folder scan; null for a whole drive. */
  folderPath: string | null;
  /**
   * The pin the scan was started from, when the target was a pinned-folder row;
   * null otherwise.
   */
  pinId: number | null;
};

export type ScanResult = {
  revision?: number | null;
  status?: ScanStatus | null;
  scanId: string;
  rootId: number;
  nodes: HierarchyNode[];
  wholeScanStale: boolean;
  elevationAvailable: boolean;
  elevatedRescanOffer: ElevatedRescanOfferMetadata | null;
  includesAdministratorMeasurements: boolean;
};

export type HierarchyNode = {
  item: StorageItem;
  children: HierarchySegment[];
};

export type StorageItem = {
  id: number;
  parentId: number | null;
  name: string;
  path: string;
  itemType: ItemType;
  logicalBytes: number;
  sizeOnDiskBytes: number;
  /**
   * The risk of this path alone. The cleanup basket and the deletion review use the
   * highest risk in the subtree, which the back end applies on their own types.
   */
  risk: RiskLevel;
  childCount: number;
  modifiedAtEpochSeconds: number;
  /**
   * This and the flags that follow are the item's own status, like `risk`; a folder
   * does not inherit them from what it holds, which is what `contains` carries.
   */
  cloudOnly: boolean;
  compressed: boolean;
  sparse: boolean;
  hardLinked: boolean;
  stale: boolean;
  restricted: boolean;
  protected: boolean;
  contains: ContainedStatus;
  /**
   * Set when the item is, or sits inside, a known large-space location whose owner
   * should manage the space (Storage Sense, a launcher, a sync client); null
   * otherwise.
   */
  knownLocation: KnownLocation | null;
};

export type ItemType =
  | "drive"
  | "folder"
  | "file"
  | "restricted"
  | "symbolicLink"
  | "junction"
  | "volumeMountPoint"
  | "otherLink"
  | "unknownSpace";

export type RiskLevel =
  | "safe"
  | "caution"
  | "managed"
  | "protected";

/**
 * Statuses found somewhere below a folder, never on the folder itself. All five are false
 * for an item without children.
 */
export type ContainedStatus = {
  cloudOnly: boolean;
  stale: boolean;
  restricted: boolean;
  managed: boolean;
  protected: boolean;
};

/**
 * A known large-space Windows location whose owner explains and manages the space. It
 * mirrors the storage side's `KnownLocationKind` for the wire.
 */
export type KnownLocation =
  | "downloads"
  | "recycleBin"
  | "windowsUpdateCache"
  | "componentStore"
  | "previousWindowsInstallation"
  | "temporaryFiles"
  | "systemRestore"
  | "oneDrive"
  | "cloudSyncFolder"
  | "dockerData"
  | "wslDistribution"
  | "hyperV"
  | "virtualMachines"
  | "steamLibrary"
  | "epicGamesLibrary"
  | "xboxGames"
  | "storeApps"
  | "deviceBackups"
  | "appCache";

export type HierarchySegment =
  | { kind: "item"; nodeId: number }
  | { kind: "smallerItems"; parentId: number; itemCount: number; logicalBytes: number; sizeOnDiskBytes: number };

export type ElevatedRescanOfferMetadata = {
  restrictedCount: number;
  unknownBytes: number;
};

export type FolderChildrenRequest = {
  scanId: string;
  nodeId: number;
  sort: ChildrenSort;
  direction: SortDirection;
  filter: ChildrenFilter;
  minimumSizeOnDiskBytes: number | null;
  modifiedBeforeEpochSeconds: number | null;
  search: string | null;
  page: number;
  pageSize: number;
  expandSmallerItems: boolean;
};

export type ChildrenSort =
  | "size"
  | "name"
  | "itemType"
  | "modified";

export type SortDirection =
  | "ascending"
  | "descending";

export type ChildrenFilter =
  | "all"
  | "files"
  | "folders"
  | "images"
  | "audio"
  | "videos"
  | "documents"
  | "archives"
  | "other";

export type FolderChildrenPage = {
  parentItem?: StorageItem | null;
  revision?: number | null;
  status?: ScanStatus | null;
  scanId: string;
  parentId: number;
  page: number;
  pageSize: number;
  totalItems: number;
  items: FolderChild[];
};

export type FolderChild =
  | { kind: "item"; item: StorageItem }
  | { kind: "smallerItems"; parentId: number; itemCount: number; logicalBytes: number; sizeOnDiskBytes: number };

export type UpdateStatus =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "upToDate" }
  | { status: "available"; version: string }
  | { status: "downloading"; received: number; total: number | null }
  | { status: "ready"; version: string; installer: UpdateInstaller }
  | { status: "installing" }
  | { status: "failed"; stage: UpdateStage; reason: UpdateFailureReason; message: string };

export type UpdateInstaller =
  | "nsis"
  | "msi";

export type UpdateStage =
  | "check"
  | "download"
  | "install";

export type UpdateFailureReason =
  | "endpointUnreachable"
  | "manifestInvalid"
  | "platformMissing"
  | "signatureInvalid"
  | "installerLaunchFailed"
  | "other";

export type UpdateTrigger =
  | "launch"
  | "manual";

export type CleanupBasket = {
  scanId: string;
  items: CleanupBasketItem[];
  totalLogicalBytes: number;
  totalSizeOnDiskBytes: number;
};

export type CleanupBasketItem = {
  pendingVerification?: boolean;
  nodeId: number | null;
  parentId: number | null;
  path: string;
  logicalBytes: number;
  sizeOnDiskBytes: number;
  risk: RiskLevel;
  existence: BasketExistenceState;
  protected: boolean;
  cloudOnly: boolean;
  hardLinked: boolean;
  overlapState: BasketOverlapState;
  modifiedAtEpochSeconds: number;
  volumeSerial: number | null;
  fileId: string | null;
};

export type BasketExistenceState =
  | "exists"
  | "outsideScan"
  | "missing";

export type BasketOverlapState =
  | "noOverlap";

export type BasketAddRequest =
  | { kind: "item"; scanId: string; nodeId: number }
  | { kind: "smallerItems"; scanId: string; parentId: number };

export type BasketUpdate = {
  status: BasketUpdateStatus;
  candidatePath: string | null;
  absorbedPaths: string[];
  ancestorPath: string | null;
  basket: CleanupBasket;
};

export type BasketUpdateStatus =
  | "added"
  | "alreadyPresent"
  | "alreadyIncluded";

export type BasketRemoveRequest = {
  scanId: string;
  path: string;
};

/**
 * Live progress while Deletion Review re-validates the Cleanup Basket and while Windows
 * deletes it. Every event reports work that has actually happened: an item the back end
 * has re-read from disk, or an item Windows has finished with. The final `CleanupPlan` or
 * `DeletionReport` remains the authoritative answer.
 */
export type CleanupProgress =
  /** The back end has started re-reading this item from disk. */
  | { kind: "checking"; path: string; checked: number; total: number }
  /** This item's identity, size and risk have been re-read. */
  | { kind: "checked"; path: string; checked: number; total: number }
  /** Windows has started deleting this item. */
  | { kind: "deleting"; path: string }
  /** Windows has reported this item's result; the bytes freed are 0 when it failed. */
  | { kind: "deleted"; path: string; status: DeletionStatus; disposition: DeletionDisposition | null; recoveredSizeOnDiskBytes: number };

export type DeletionStatus =
  | "deleted"
  | "failed";

export type DeletionDisposition =
  | "recycled"
  | "destroyed";

export type CleanupPlan = {
  scanId: string;
  items: CleanupPlanItem[];
  expectedRecoveryLogicalBytes: number;
  expectedRecoverySizeOnDiskBytes: number;
};

export type CleanupPlanItem = {
  item: CleanupBasketItem;
  reviewState: CleanupReviewState;
  changeReasons: CleanupReviewChange[];
  currentLogicalBytes: number;
  currentSizeOnDiskBytes: number;
  recycleBestEffort: boolean;
  deletionWillFail: boolean;
  failureReason: string | null;
  reviewFingerprint: CleanupReviewFingerprint | null;
  knownLocation: KnownLocation | null;
};

export type CleanupReviewState =
  | "ready"
  | "changed"
  | "missing"
  | "protected";

export type CleanupReviewChange =
  | "identity"
  | "size"
  | "modified"
  | "access"
  | "risk"
  | "hardLinks";

export type CleanupReviewFingerprint = {
  volumeSerial: number | null;
  fileId: string | null;
  logicalBytes: number;
  sizeOnDiskBytes: number;
  modifiedAtEpochSeconds: number;
  risk: RiskLevel;
  hardLinked: boolean;
};

export type DeletionRequest = {
  scanId: string;
  approvals: DeletionApproval[];
};

export type DeletionApproval = {
  path: string;
  fingerprint: CleanupReviewFingerprint;
};

export type DeletionReport = {
  scanId: string;
  outcomes: DeletionOutcome[];
  recoveredLogicalBytes: number;
  recoveredSizeOnDiskBytes: number;
  operationsAborted: boolean;
  followUpWarning: string | null;
};

export type DeletionOutcome = {
  nodeId: number | null;
  path: string;
  status: DeletionStatus;
  disposition: DeletionDisposition | null;
  recoveredLogicalBytes: number;
  recoveredSizeOnDiskBytes: number;
  hresult: number | null;
  failureReason: string | null;
};

/**
 * A Windows Settings page that the application hands off to. Every value maps to a
 * documented `ms-settings:` URI; the storage pages carry the Storage Sense hand-off.
 */
export type SettingsSection =
  /** The storage overview, with Storage Sense and the temporary-files entry. */
  | "storageSense"
  /** The Storage Sense configuration: cadence and the Downloads and Recycle Bin rules. */
  | "storagePolicies"
  /** Cleanup recommendations, including previous Windows installations. */
  | "storageRecommendations"
  /** Where new content is saved, including new Xbox game installs. */
  | "saveLocations"
  /** Installed apps, for uninstalling Store apps and launchers. */
  | "appsFeatures"
  /** Optional features, where Hyper-V and WSL are turned on and off. */
  | "optionalFeatures"
  /** Windows Update, the owner of the update download cache. */
  | "windowsUpdate"
  /** Power and sleep, where hibernation (the hibernation file) is controlled. */
  | "powerSleep";

/** The two window layouts that the shell can apply, keyed by the front end's route. */
export type WindowView =
  /** The drive overview: compact, fixed size, neither resizable nor maximisable. */
  | "home"
  /** The scan view: a large working size, resizable and maximisable. */
  | "scan";
