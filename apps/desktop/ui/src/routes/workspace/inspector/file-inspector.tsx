// The File Inspector in the bottom third of the Details Panel: one item's preview, contained
// states and labelled values, with Open, Show in File Explorer, Copy Path and Properties.
import { useQuery } from "@tanstack/react-query";
import { Copy, ExternalLink, FolderOpen, SlidersHorizontal, X } from "lucide-react";
import { useState, type KeyboardEvent, type ReactNode } from "react";
import type { ItemInspection, ItemPreview, StorageItem } from "../../../bindings";
import { Alert, AlertDescription, AlertTitle } from "../../../components/ui/alert";
import { Badge } from "../../../components/ui/badge";
import { Button } from "../../../components/ui/button";
import { Collapsible, CollapsibleContent } from "../../../components/ui/collapsible";
import { Skeleton } from "../../../components/ui/skeleton";
import { Tooltip } from "../../../components/ui/tooltip";
import { api, failureMessage } from "../../../lib/api";
import { joinClasses } from "../../../lib/classes";
import { formatCount } from "../../../lib/format";
import { badgeToneClass, containedBadgesForItem } from "../shared/item-badges";
import { demoPreviewKind, inspectionQuery, metadataRows, previewUnavailableMessage } from "./inspection-model";

export interface InspectorPanelProps {
  scanId: string;
  item: StorageItem | null;
  onClose(): void;
}

export function InspectorPanel({ scanId, item, onClose }: InspectorPanelProps) {
  // While it closes, the panel keeps showing the item it had, in the scan it had it from: the
  // same id in another scan names another item.
  const [last, setLast] = useState<{ scanId: string; item: StorageItem } | null>(
    item === null ? null : { scanId, item },
  );
  if (item !== null && (item !== last?.item || scanId !== last.scanId)) setLast({ scanId, item });
  const shown = item !== null ? { scanId, item } : last;
  return (
    <Collapsible open={item !== null} className="contents">
      <CollapsibleContent
        className={joinClasses(
          "group/inspector h-[33.333333%] max-h-[33.333333%] shrink-0 overflow-hidden transition-[height,opacity] duration-300 ease-[cubic-bezier(0.16,1,0.3,1)]",
          "data-starting-style:h-0 data-starting-style:opacity-0 data-ending-style:h-0 data-ending-style:opacity-0 data-ending-style:duration-200",
          "motion-reduce:transition-none",
        )}
      >
        {shown !== null && (
          <FileInspector
            key={`${shown.scanId}:${shown.item.id}`}
            scanId={shown.scanId}
            item={shown.item}
            onClose={onClose}
            asking={item !== null}
          />
        )}
      </CollapsibleContent>
    </Collapsible>
  );
}

type PendingAction = "open" | "reveal" | "properties" | null;

const actionCalls = {
  open: api.items.open,
  reveal: api.items.reveal,
  properties: api.items.showProperties,
} as const;

export interface FileInspectorProps {
  scanId: string;
  item: StorageItem;
  onClose(): void;
  /** False while the panel closes: a renumbered tree may have given the item's id to another. */
  asking?: boolean;
}

export function FileInspector({ scanId, item, onClose, asking = true }: FileInspectorProps) {
  const query = useQuery({ ...inspectionQuery(scanId, item.id), enabled: asking });
  const [pending, setPending] = useState<PendingAction>(null);
  const [message, setMessage] = useState("");
  const inspection = query.data;
  const actionsEnabled = inspection !== undefined && inspection.demoMode === false && !query.isError && pending === null;

  const run = async (action: Exclude<PendingAction, null>) => {
    setPending(action);
    setMessage("");
    try {
      await actionCalls[action]({ scanId, nodeId: item.id });
    } catch (error) {
      const text = error instanceof Error ? error.message : "";
      setMessage(text !== "" ? text : "The action could not be completed");
    } finally {
      setPending(null);
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(inspection?.metadata.fullPath ?? item.path);
      setMessage("Path copied");
    } catch {
      setMessage("The path could not be copied");
    }
  };

  // Captured: an open tooltip inside takes the Escape for itself and stops it from bubbling.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    onClose();
  };

  return (
    <section
      aria-label={`Inspector for ${item.name}`}
      onKeyDownCapture={onKeyDown}
      className={joinClasses(
        "@container flex h-full min-h-0 flex-col gap-2 border-t border-glass-border pt-2 transition-[translate,filter] duration-300 ease-[cubic-bezier(0.16,1,0.3,1)]",
        "group-data-starting-style/inspector:translate-y-3 group-data-starting-style/inspector:blur-[2px]",
        "group-data-ending-style/inspector:translate-y-2 group-data-ending-style/inspector:blur-[2px] group-data-ending-style/inspector:duration-200 motion-reduce:transition-none",
      )}
    >
      <header className="flex items-center gap-1">
        <h2 className="min-w-0 flex-1 truncate text-body font-semibold">{item.name}</h2>
        <ActionButton label="Open" short="Open" disabled={!actionsEnabled} onClick={() => void run("open")}>
          <ExternalLink />
        </ActionButton>
        <ActionButton label="Show in File Explorer" short="Folder" disabled={!actionsEnabled} onClick={() => void run("reveal")}>
          <FolderOpen />
        </ActionButton>
        <ActionButton label="Copy Path" short="Copy" onClick={() => void copy()}>
          <Copy />
        </ActionButton>
        <ActionButton label="Properties" short="Properties" disabled={!actionsEnabled} onClick={() => void run("properties")}>
          <SlidersHorizontal />
        </ActionButton>
        <Tooltip label="Close the Inspector">
          <Button variant="ghost" size="icon-sm" aria-label="Close the inspector" onClick={onClose}>
            <X />
          </Button>
        </Tooltip>
      </header>
      <p role="status" aria-live="polite" className={joinClasses("text-caption text-muted-foreground", message === "" && "sr-only")}>
        {message}
      </p>
      {query.isError ? (
        <Alert variant="destructive">
          <AlertTitle>The item could not be inspected</AlertTitle>
          <AlertDescription>
            <p>{failureMessage(query.error, "")}</p>
            <Button variant="outline" size="sm" className="mt-2" onClick={() => void query.refetch()}>
              Try again
            </Button>
          </AlertDescription>
        </Alert>
      ) : inspection !== undefined ? (
        <InspectionDetails item={item} inspection={inspection} />
      ) : (
        <div role="status" aria-label="Loading the File Inspector" className="flex flex-col gap-2">
          <Skeleton className="h-24 w-full" />
          <Skeleton className="h-16 w-full" />
        </div>
      )}
    </section>
  );
}

function ActionButton({
  label,
  short,
  disabled = false,
  onClick,
  children,
}: {
  label: string;
  short: string;
  disabled?: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  // The four labels with the close button take about 315 px; below 40rem they would leave the
  // name less than half the header, so the buttons show their icons only.
  return (
    <Tooltip label={label} disabled={disabled}>
      <Button variant="ghost" size="sm" aria-label={label} disabled={disabled} onClick={onClick} className="w-6 px-0 @[40rem]:w-auto @[40rem]:px-2">
        {children}
        <span className="hidden @[40rem]:inline">{short}</span>
      </Button>
    </Tooltip>
  );
}

export function InspectionDetails({ item, inspection }: { item: StorageItem; inspection: ItemInspection }) {
  const badges = containedBadgesForItem(item);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-1 *:shrink-0">
      <InspectionPreview preview={inspection.preview} name={item.name} />
      {badges.length > 0 && (
        <section aria-labelledby={`contains-${item.id}`}>
          <h3 id={`contains-${item.id}`} className="text-caption font-semibold text-muted-foreground">
            Contains
          </h3>
          <ul className="mt-1 flex flex-col gap-1">
            {badges.map((badge) => (
              <li key={badge.id} className="flex items-start gap-2 text-caption">
                <Badge variant="outline" className={badgeToneClass[badge.tone]}>
                  {badge.label}
                </Badge>
                <span className="text-muted-foreground">{badge.description}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-caption">
        {metadataRows(item, inspection).map((row) => (
          <div key={row.label} className="contents">
            <dt className="text-muted-foreground">{row.label}</dt>
            <dd className="text-right break-words">{row.value}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

const imageClasses = "max-h-48 max-w-full object-contain";

// Only the file's signature was checked: bytes the browser cannot decode say so instead of
// showing a broken picture.
function ImagePreview({ dataUrl, name }: { dataUrl: string; name: string }) {
  const [broken, setBroken] = useState(false);
  if (broken) return <p className="text-caption text-muted-foreground">{previewUnavailableMessage("invalidContent", null)}</p>;
  return (
    <div className="well flex max-h-52 justify-center rounded-control p-2">
      <img src={dataUrl} alt={`Preview of ${name}`} className={imageClasses} onError={() => setBroken(true)} />
    </div>
  );
}

export function InspectionPreview({ preview, name }: { preview: ItemPreview; name: string }) {
  switch (preview.kind) {
    case "text":
      return (
        <pre
          tabIndex={0}
          aria-label={`Text preview of ${name}`}
          className="well max-h-44 overflow-auto rounded-control border border-glass-border p-2 font-mono text-caption break-words whitespace-pre-wrap select-none"
        >
          {preview.content}
        </pre>
      );
    case "image":
      return <ImagePreview dataUrl={preview.dataUrl} name={name} />;
    case "pdf":
      return (
        <figure className="well flex max-h-52 flex-col items-center gap-1 rounded-control p-2">
          <img src={preview.dataUrl} alt={`First page preview of ${name}`} className="max-h-40 max-w-full object-contain" />
          <figcaption className="text-caption text-muted-foreground">{`Page 1 of ${formatCount(preview.pageCount)}`}</figcaption>
        </figure>
      );
    case "demoPlaceholder":
      return (
        <div className="text-caption text-muted-foreground">
          <p>{`${demoPreviewKind(preview)} preview is not available in Demo Mode.`}</p>
          <p>This generated item has no file on disk.</p>
        </div>
      );
    case "unavailable":
      return <p className="text-caption text-muted-foreground">{previewUnavailableMessage(preview.reason, preview.maxBytes)}</p>;
  }
}
