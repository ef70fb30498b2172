// A small stand-in for the application shell, injected into the page before its script runs:
// the bridge object, a few drives, pins and scans, the folder dialog's queued answer and a
// scriptable window. Its state lives in session storage, so a reload keeps a running scan.
(() => {
  const storageKey = "tallowbee-fake-shell";
  const GiB = 1024 ** 3;
  const initial = {
    drives: [
      { id: "c", name: "", mountPath: "C:\\", fileSystem: "ntfs", driveType: "nvme", totalBytes: 512 * GiB, usedBytes: 430 * GiB, availableBytes: 82 * GiB, online: true, lastScan: { scannedAtEpochSeconds: Math.floor(Date.now() / 1000) - 7200, measuredBytes: 401 * GiB, unknownBytes: 0, fileCount: 1, folderCount: 1, restrictedCount: 0 } },
      { id: "d", name: "Archive", mountPath: "C:\\mnt\\archive", fileSystem: "exFat", driveType: "hardDrive", totalBytes: 2000 * GiB, usedBytes: 1990 * GiB, availableBytes: 10 * GiB, online: true, lastScan: null },
      { id: "n", name: "Team share", mountPath: "C:\\mnt\\team", fileSystem: "other", driveType: "network", totalBytes: 0, usedBytes: 0, availableBytes: 0, online: false, lastScan: null },
    ],
    pins: [],
    nextPinId: 1,
    scans: [],
    nextScanId: 1,
    dialogAnswers: [],
    maximized: false,
  };
  const load = () => JSON.parse(sessionStorage.getItem(storageKey) ?? "null") ?? structuredClone(initial);
  let state = load();
  const save = () => sessionStorage.setItem(storageKey, JSON.stringify(state));

  const receivers = new Map();
  const counters = new Map();
  let nextChannel = 1;
  const listeners = new Map();
  let nextListener = 1;
  const layoutRequests = [];

  const channelOf = (handle) => Number(String(handle).slice("__CHANNEL__:".length));
  const send = (handle, message) => {
    const id = channelOf(handle);
    const index = counters.get(id) ?? 0;
    counters.set(id, index + 1);
    setTimeout(() => receivers.get(id)?.(index, message), 0);
  };
  const emit = (event, payload) => {
    for (const [id, listener] of listeners) {
      if (listener.event === event) send(listener.handler, { event, id, payload });
    }
  };

  // A fake scan runs for a minute and counts files by elapsed time.
  const progressOf = (scan) => {
    const elapsedMillis = Date.now() - scan.startedAt;
    const running = elapsedMillis < 60_000 && !scan.cancelled;
    const files = Math.floor(elapsedMillis / 7);
    return {
      scanId: scan.scanId,
      currentPath: scan.folderPath ?? `${scan.driveId.toUpperCase()}:\\`,
      filesDiscovered: files,
      foldersDiscovered: Math.floor(files / 12),
      bytesMeasured: files * 48_213,
      inaccessibleItemCount: 0,
      elapsedMillis,
      status: scan.cancelled ? "cancelled" : running ? (elapsedMillis < 150 ? "queued" : "scanning") : "completed",
    };
  };
  const streams = new Map();
  const stream = (scan, handle) => {
    clearInterval(streams.get(scan.scanId));
    const tick = () => {
      const progress = progressOf(scan);
      send(handle, progress);
      if (progress.status !== "queued" && progress.status !== "scanning") clearInterval(streams.get(scan.scanId));
    };
    tick();
    streams.set(scan.scanId, setInterval(tick, 100));
  };
  const scanById = (scanId) => {
    const scan = state.scans.find((s) => s.scanId === scanId);
    if (scan === undefined) throw { message: "That Scan does not exist" };
    return scan;
  };

  const commands = {
    app_info: () => ({ name: "Tallowbee", version: "0.1.0", demoMode: false }),
    update_state: () => ({ status: "idle" }),
    check_for_update: () => ({ status: "upToDate" }),
    list_drives: () => state.drives,
    list_pinned_folders: () => state.pins,
    list_scans: () => state.scans.map((scan, index) => ({ scanId: scan.scanId, sequence: index + 1, source: { driveId: scan.driveId, folderPath: scan.folderPath, pinId: scan.pinId }, progress: progressOf(scan) })),
    pin_folder: ({ request }) => {
      const existing = state.pins.find((pin) => pin.path.toLowerCase() === request.path.toLowerCase());
      if (existing !== undefined) return existing;
      if (/^[a-z]:\\?$/i.test(request.path)) throw { message: "That is a drive root; it is already on the overview" };
      const pin = { pinId: state.nextPinId++, name: request.path.split("\\").filter(Boolean).pop(), path: request.path, driveId: "c", available: true, lastScan: null };
      state.pins.push(pin);
      save();
      return pin;
    },
    unpin_folder: ({ pinId }) => {
      state.pins = state.pins.filter((pin) => pin.pinId !== pinId);
      save();
      return null;
    },
    start_scan: ({ request, onProgress }) => {
      const { target } = request;
      const pin = target.kind === "pinnedFolder" ? state.pins.find((p) => p.pinId === target.pinId) : undefined;
      const scan = { scanId: String(state.nextScanId++), driveId: pin?.driveId ?? target.driveId, folderPath: pin?.path ?? null, pinId: pin?.pinId ?? null, startedAt: Date.now(), cancelled: false };
      state.scans.push(scan);
      save();
      stream(scan, onProgress);
      return { scanId: scan.scanId, driveId: scan.driveId };
    },
    subscribe_scan_progress: ({ scanId, onProgress }) => {
      const scan = scanById(scanId);
      stream(scan, onProgress);
      return progressOf(scan);
    },
    cancel_scan: ({ scanId }) => {
      const scan = scanById(scanId);
      scan.cancelled = true;
      save();
      return true;
    },
    get_scan_result: ({ scanId }) => {
      scanById(scanId);
      throw { message: "Scan results are not ready: NotReady" };
    },
    "plugin:dialog|open": () => state.dialogAnswers.shift() ?? null,
    "plugin:event|listen": ({ event, handler }) => {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return id;
    },
    "plugin:event|unlisten": ({ eventId }) => {
      listeners.delete(eventId);
      return null;
    },
    window_is_maximized: () => state.maximized,
    window_toggle_maximize: () => {
      state.maximized = !state.maximized;
      save();
      emit("tallowbee://resize", null);
      return null;
    },
    window_minimize: () => null,
    window_close: () => null,
    window_apply_view_layout: (args) => {
      layoutRequests.push(args);
      return null;
    },
  };

  globalThis.__TALLOWBEE_BRIDGE__ = {
    async invoke(command, args) {
      const body = commands[command];
      if (body === undefined) throw `The command ${command} is not allowed`;
      // Arguments cross the bridge as JSON, as they do in the shell.
      return body(JSON.parse(JSON.stringify(args ?? {})));
    },
    openChannel(receive) {
      const id = nextChannel++;
      receivers.set(id, receive);
      return id;
    },
  };

  // What a test drives from outside, as the real shell's test switch would.
  globalThis.__TALLOWBEE_FAKE_SHELL__ = {
    queueDialogAnswer(answer) {
      state.dialogAnswers.push(answer);
      save();
    },
    dropFolders(paths) {
      emit("tallowbee://drag-enter", { paths, position: { x: 10, y: 10 } });
      emit("tallowbee://drag-drop", { paths, position: { x: 10, y: 10 } });
    },
    layoutRequests: () => layoutRequests.slice(),
    maximizeFromOutside() {
      commands.window_toggle_maximize();
    },
  };
})();
