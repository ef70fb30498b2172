// The update dialog: the offered version's download and install steps, following the cached
// status as the progress channel updates it. While a ready update is shown it polls what
// blocks an install once a second; only its own buttons close it.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import {
  AlertDialog,
  AlertDialogBody,
  AlertDialogContent,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../components/ui/alert-dialog";
import type { UpdateStatus } from "../bindings";
import { Button } from "../components/ui/button";
import { ProgressBar } from "../components/ui/progress-bar";
import { api, failureMessage } from "../lib/api";
import { queryKeys } from "../lib/query";
import {
  applyUpdateResult,
  downloadProgressText,
  offeredUpdateVersion,
  updateFailureText,
  useUpdateRecord,
} from "../lib/update";

const readyText = "Ready to install. Tallowbee closes and reopens by itself.";
const installFailedText = "The update could not be installed.";

export interface UpdateDialogProps {
  open: boolean;
  onClose: () => void;
  returnFocusTo: HTMLElement | null;
}

interface InstallFailure {
  message: string;
  at: number;
}

export function UpdateDialog({ open, onClose, returnFocusTo }: UpdateDialogProps) {
  const record = useUpdateRecord();
  const version = offeredUpdateVersion(record);
  const status = record?.status;
  const [installFailure, setInstallFailure] = useState<InstallFailure | null>(null);

  const blocker = useQuery({
    queryKey: queryKeys.update.installBlocker,
    queryFn: () => api.update.installBlocker(),
    enabled: open && status?.status === "ready",
    refetchInterval: 1000,
    staleTime: 0,
  });

  useEffect(() => {
    if (!open) setInstallFailure(null);
  }, [open]);
  // A refusal that no longer holds goes away with the next poll that finds nothing blocking.
  useEffect(() => {
    if (installFailure !== null && blocker.data === null && blocker.dataUpdatedAt > installFailure.at) {
      setInstallFailure(null);
    }
  }, [blocker.data, blocker.dataUpdatedAt, installFailure]);

  const visible = open && status !== undefined && version !== null;
  return (
    <AlertDialog open={visible}>
      {visible && (
        <AlertDialogContent data-slot="update-dialog" finalFocus={() => returnFocusTo ?? true}>
          <AlertDialogHeader>
            <AlertDialogTitle>{`Update to Tallowbee ${version}`}</AlertDialogTitle>
          </AlertDialogHeader>
          <UpdateDialogSteps
            status={status}
            blocker={blocker.data}
            installFailure={installFailure}
            setInstallFailure={setInstallFailure}
            onClose={onClose}
          />
        </AlertDialogContent>
      )}
    </AlertDialog>
  );
}

function UpdateDialogSteps({
  status,
  blocker,
  installFailure,
  setInstallFailure,
  onClose,
}: {
  status: UpdateStatus;
  blocker: string | null | undefined;
  installFailure: InstallFailure | null;
  setInstallFailure: (failure: InstallFailure | null) => void;
  onClose: () => void;
}) {
  const client = useQueryClient();
  const blockerText = status.status === "ready" && typeof blocker === "string" ? blocker : null;
  const statusLine = blockerText ?? installFailure?.message ?? null;

  const download = () => {
    applyUpdateResult(client, api.update.download()).catch(() => {});
  };
  const install = () => {
    setInstallFailure(null);
    api.update.install().catch((error: unknown) => {
      const message = failureMessage(error, "") || installFailedText;
      setInstallFailure({ message, at: Date.now() });
    });
  };
  const openDownloadPage = () => {
    api.update.openDownloadPage().catch(() => {});
  };

  const line =
    statusLine === null ? null : (
      <p role="status" className="text-caption text-muted-foreground">
        {statusLine}
      </p>
    );

  let body;
  let primary;
  let dismissText = "Not now";
  if (status.status === "failed" && status.stage !== "check") {
    body = <p className="text-body text-muted-foreground">{updateFailureText(status)}</p>;
    primary = <Button onClick={openDownloadPage}>Download from the website</Button>;
  } else if (status.status === "ready" || status.status === "installing") {
    dismissText = "Later";
    body = (
      <>
        <p className="text-body text-muted-foreground">{readyText}</p>
        {status.status === "ready" && status.installer === "msi" && (
          <p className="text-caption text-muted-foreground">Windows will ask for permission to install.</p>
        )}
        {line}
      </>
    );
    primary = (
      <Button disabled={status.status === "installing" || statusLine !== null} onClick={install}>
        Restart now
      </Button>
    );
  } else if (status.status === "downloading") {
    body = (
      <>
        <p className="text-body text-muted-foreground">{downloadProgressText(status.received, status.total)}</p>
        <ProgressBar
          label="Downloading the update"
          value={status.total === null ? null : status.received}
          max={status.total ?? undefined}
        />
      </>
    );
    primary = <Button disabled>Download</Button>;
  } else {
    body = (
      <p className="text-body text-muted-foreground">
        Tallowbee downloads the update now and restarts to finish. Your Cleanup Basket and Pinned Folders stay as
        they are.
      </p>
    );
    primary = <Button onClick={download}>Download</Button>;
  }

  return (
    <>
      <AlertDialogBody className="flex flex-col gap-3">{body}</AlertDialogBody>
      <AlertDialogFooter>
        <Button variant="ghost" onClick={onClose}>
          {dismissText}
        </Button>
        {primary}
      </AlertDialogFooter>
    </>
  );
}
