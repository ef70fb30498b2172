// The facade every screen calls: the generated commands grouped by area, each answer turned
// into its plain value or a thrown CommandFailure. Nothing here retries.
import { commands, type Result } from "../bindings";

/** A failed command: `message` is the back end's sentence, `detail` the value as received. */
export class CommandFailure extends Error {
  override readonly name = "CommandFailure";
  readonly detail: unknown;

  constructor(detail: unknown) {
    super(messageOf(detail));
    this.detail = detail;
  }
}

function messageOf(detail: unknown): string {
  if (typeof detail === "object" && detail !== null && "message" in detail) {
    const { message } = detail as { message: unknown };
    if (typeof message === "string") return message;
  }
  // A bare text (a refused invocation, arguments that did not decode) carries no sentence.
  return "";
}

/** The result of an envelope, or a thrown CommandFailure built from its error. */
export async function unwrapResult<T>(envelope: Promise<Result<T, unknown>>): Promise<T> {
  const answer = await envelope;
  if (answer.status === "ok") return answer.data;
  throw new CommandFailure(answer.error);
}

/** What a failure shows: the error's message, else the caller's fallback sentence. */
export function failureMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}

type Command = (typeof commands)[keyof typeof commands];
type Unwrapped<F extends Command> = F extends (...args: infer A) => Promise<Result<infer T, unknown>>
  ? (...args: A) => Promise<T>
  : never;

function unwrapped<F extends Command>(command: F): Unwrapped<F> {
  return ((...args: unknown[]) =>
    unwrapResult((command as (...a: unknown[]) => Promise<Result<unknown, unknown>>)(...args))) as Unwrapped<F>;
}

export const api = {
  appInfo: commands.appInfo,
  openDemoMode: unwrapped(commands.openDemoMode),
  telemetry: {
    consent: unwrapped(commands.telemetryConsent),
    setConsent: unwrapped(commands.setTelemetryConsent),
    nativeReady: unwrapped(commands.nativeTelemetryReady),
    nativeState: unwrapped(commands.nativeTelemetryState),
    openPrivacyPage: unwrapped(commands.openPrivacyPage),
  },
  drives: {
    list: unwrapped(commands.listDrives),
  },
  pins: {
    list: unwrapped(commands.listPinnedFolders),
    pin: unwrapped(commands.pinFolder),
    unpin: unwrapped(commands.unpinFolder),
  },
  sources: {
    forgetResults: unwrapped(commands.forgetResults),
    openInFileExplorer: unwrapped(commands.openInFileExplorer),
    showProperties: unwrapped(commands.showProperties),
  },
  items: {
    inspect: unwrapped(commands.getItemInspection),
    open: unwrapped(commands.openItem),
    reveal: unwrapped(commands.revealItem),
    showProperties: unwrapped(commands.showItemProperties),
  },
  scans: {
    start: unwrapped(commands.startScan),
    rescanPath: unwrapped(commands.rescanPath),
    list: unwrapped(commands.listScans),
    subscribeProgress: unwrapped(commands.subscribeScanProgress),
    cancel: unwrapped(commands.cancelScan),
    result: (scanId: string, focusId: number | null = null) =>
      unwrapResult(commands.getScanResult(scanId, focusId)),
    children: unwrapped(commands.getFolderChildren),
    elevated: unwrapped(commands.elevatedRescan),
  },
  basket: {
    get: unwrapped(commands.getCleanupBasket),
    add: unwrapped(commands.addToCleanupBasket),
    remove: unwrapped(commands.removeFromCleanupBasket),
    clear: unwrapped(commands.clearCleanupBasket),
    reveal: unwrapped(commands.revealCleanupBasketItem),
  },
  deletion: {
    validate: unwrapped(commands.validateCleanupPlan),
    recycle: unwrapped(commands.moveToRecycleBin),
    permanent: unwrapped(commands.permanentlyDelete),
  },
  guidance: {
    openWindowsSettings: unwrapped(commands.openWindowsSettings),
  },
  update: {
    state: commands.updateState,
    check: unwrapped(commands.checkForUpdate),
    download: unwrapped(commands.downloadUpdate),
    installBlocker: commands.updateInstallBlocker,
    install: unwrapped(commands.installUpdate),
    subscribeProgress: commands.subscribeUpdateProgress,
    openDownloadPage: unwrapped(commands.openDownloadPage),
  },
  window: {
    minimize: unwrapped(commands.windowMinimize),
    toggleMaximize: unwrapped(commands.windowToggleMaximize),
    close: unwrapped(commands.windowClose),
    isMaximized: unwrapped(commands.windowIsMaximized),
    applyViewLayout: unwrapped(commands.windowApplyViewLayout),
  },
};
