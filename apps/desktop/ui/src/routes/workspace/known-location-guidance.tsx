// The card above the Disk Map when the focused folder is a location that Windows or another
// app manages: what it is, how to free its space safely, and the Settings page for it.
import { Info } from "lucide-react";
import { useRef, useState } from "react";
import type { KnownLocation, SettingsSection, StorageItem } from "../../bindings";
import { Button } from "../../components/ui/button";
import { api } from "../../lib/api";
import { joinClasses } from "../../lib/classes";

export interface SettingsHandOff {
  section: SettingsSection;
  label: string;
}

export interface GuidanceRow {
  title: string;
  explanation: string;
  settings?: SettingsHandOff;
}

// The section names follow the Settings pages they open, not the button texts.
const storageSense: SettingsHandOff = { section: "storagePolicies", label: "Open Storage Sense settings" };
const installedApps: SettingsHandOff = { section: "appsFeatures", label: "Open Installed apps" };

export const knownLocationGuidance: Readonly<Record<KnownLocation, GuidanceRow>> = {
  downloads: {
    title: "Your Downloads folder",
    explanation:
      "Files you downloaded and may still need. Review them yourself, or let Storage Sense remove downloads you have not opened in a while.",
    settings: storageSense,
  },
  recycleBin: {
    title: "The Windows Recycle Bin",
    explanation:
      "Items already deleted and waiting here. Empty the Recycle Bin from File Explorer, or let Storage Sense empty it on a schedule.",
    settings: storageSense,
  },
  windowsUpdateCache: {
    title: "Windows Update cache",
    explanation:
      "Update downloads Windows keeps while installing. Windows cleans this up itself; deleting the files can interrupt updates.",
    settings: { section: "windowsUpdate", label: "Open Windows Update settings" },
  },
  componentStore: {
    title: "Windows component store",
    explanation:
      "The Windows component store (WinSxS). Hard links make it look larger than it is, and Windows needs it to stay reliable. Windows services it on its own.",
  },
  previousWindowsInstallation: {
    title: "Previous Windows installation",
    explanation:
      "Your previous Windows installation, kept so you can roll back. Windows removes it about ten days after an upgrade; Cleanup recommendations can remove it sooner.",
    settings: { section: "storageRecommendations", label: "Open Cleanup recommendations" },
  },
  temporaryFiles: {
    title: "Temporary files",
    explanation: "Temporary files that apps and Windows create while working. Storage Sense clears the ones no longer in use.",
    settings: { section: "storageSense", label: "Open Storage settings" },
  },
  systemRestore: {
    title: "System Restore data",
    explanation: "Restore points and shadow copies. Manage them through System Protection; deleting this folder can break restore.",
  },
  oneDrive: {
    title: "OneDrive sync folder",
    explanation:
      "A OneDrive folder. Deleting files here also removes them from the cloud on the next sync. To recover local space, use Free up space in OneDrive, or let Storage Sense make unused content online-only.",
    settings: storageSense,
  },
  cloudSyncFolder: {
    title: "Cloud sync folder",
    explanation:
      "A cloud sync folder. Deleting files here also removes them from the cloud on the next sync. Use the sync app's online-only option to recover local space.",
  },
  dockerData: {
    title: "Docker Desktop data",
    explanation:
      "Docker Desktop's data disk. It only shrinks through Docker itself: run docker system prune, or use Clean up data in Docker Desktop.",
  },
  wslDistribution: {
    title: "WSL virtual disk",
    explanation:
      "A WSL distribution's virtual disk. Deleting it destroys that Linux system. Free space from inside the distribution, or compact the disk while WSL is shut down.",
  },
  hyperV: {
    title: "Hyper-V data",
    explanation:
      "Hyper-V virtual machines and disks. Remove checkpoints and machines in Hyper-V Manager; deleting the files directly can break the machines.",
  },
  virtualMachines: {
    title: "Virtual machine files",
    explanation:
      "Virtual machine disks. Delete snapshots and machines through the app that made them; the files are not safe to remove by hand.",
  },
  steamLibrary: {
    title: "Steam library",
    explanation: "A Steam library. Uninstall or move games from Steam's storage settings so Steam keeps its records straight.",
  },
  epicGamesLibrary: {
    title: "Epic Games library",
    explanation: "An Epic Games library. Uninstall games from the launcher's library so it keeps its records straight.",
  },
  xboxGames: {
    title: "Xbox game installs",
    explanation: "Games installed by the Xbox app. Uninstall, move, or repair them in the Xbox app.",
    settings: installedApps,
  },
  storeApps: {
    title: "Microsoft Store apps",
    explanation: "Microsoft Store app packages. Windows protects this folder; uninstall apps from Settings instead.",
    settings: installedApps,
  },
  deviceBackups: {
    title: "Device backups",
    explanation:
      "Phone or device backups. Delete old backups from the app that made them, so the remaining backups stay usable.",
  },
  appCache: {
    title: "App cache",
    explanation:
      "A cache another app maintains. Clearing it from inside that app is safest; deleting it while the app runs can cause errors.",
  },
};

export function guidanceFor(item: StorageItem | null | undefined): GuidanceRow | undefined {
  if (item?.knownLocation == null) return undefined;
  return knownLocationGuidance[item.knownLocation];
}

type RequestState = "idle" | "pending" | "failed";

// The workspace keeps the card mounted as the focus moves; each focused folder gets a card of
// its own, so a request made for one never shows on, or holds up, the next.
export function KnownLocationGuidance({ item, className }: { item: StorageItem; className?: string }) {
  return <GuidanceCard key={item.path} item={item} className={className} />;
}

function GuidanceCard({ item, className }: { item: StorageItem; className?: string }) {
  const row = guidanceFor(item);
  const [state, setState] = useState<RequestState>("idle");
  // One request at a time, even for two clicks before the disabled state renders.
  const inFlight = useRef(false);
  if (row === undefined) return null;

  const open = async (section: SettingsSection) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setState("pending");
    try {
      await api.guidance.openWindowsSettings(section);
      setState("idle");
    } catch {
      setState("failed");
    } finally {
      inFlight.current = false;
    }
  };

  return (
    <div className={joinClasses("well flex flex-wrap items-start gap-3 rounded-card px-3 py-2.5", className)}>
      <Info aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <p className="text-body font-medium">{row.title}</p>
        <p className="text-caption text-muted-foreground">{row.explanation}</p>
        {state === "failed" && (
          <p role="alert" className="text-caption text-destructive">
            Windows Settings could not be opened.
          </p>
        )}
      </div>
      {row.settings !== undefined && (
        <Button
          variant="outline"
          size="sm"
          className="shrink-0"
          disabled={state === "pending"}
          onClick={() => row.settings !== undefined && void open(row.settings.section)}
        >
          {row.settings.label}
        </Button>
      )}
    </div>
  );
}
