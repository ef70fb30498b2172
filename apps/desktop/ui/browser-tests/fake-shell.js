// A small stand-in for the application shell, injected into the page before its script runs:
// the bridge object, a few drives, pins and scans, the stored privacy choices, the folder
// dialog's queued answer and a scriptable window. Its state lives in session storage, so a
// reload keeps a running scan.
(() => {
  const storageKey = "tallowbee-fake-shell";
  const MiB = 1024 ** 2;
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
    // Decided by default, so the first-run dialog stays out of tests about other things.
    consent: { decided: true, productAnalytics: "refused", diagnostics: "refused", decidedAtEpochSeconds: 1_700_000_000 },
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

  // A fake scan runs for ten minutes, unless made with another duration, and counts files by
  // elapsed time: a test that watches it run may take a minute on a loaded machine. A stale
  // path, once reported, is the scan's current path.
  const progressOf = (scan) => {
    const elapsedMillis = Date.now() - scan.startedAt;
    const running = elapsedMillis < (scan.durationMs ?? 600_000) && !scan.cancelled;
    const files = Math.floor(elapsedMillis / 7);
    return {
      scanId: scan.scanId,
      currentPath: scan.folderPath ?? `${scan.driveId.toUpperCase()}:\\`,
      filesDiscovered: files,
      foldersDiscovered: Math.floor(files / 12),
      bytesMeasured: files * 48_213,
      inaccessibleItemCount: 0,
      elapsedMillis,
      status: scan.cancelled ? "cancelled" : running ? (elapsedMillis < 150 ? "queued" : "scanning") : scan.failure ? "failed" : "completed",
      ...(scan.stalePaths?.length && !running && !scan.cancelled ? { status: "stale", currentPath: scan.stalePaths.at(-1) } : {}),
    };
  };
  const streams = new Map();
  const handles = new Map();
  const stream = (scan, handle) => {
    clearInterval(streams.get(scan.scanId));
    handles.set(scan.scanId, handle);
    const tick = () => {
      const progress = progressOf(scan);
      send(handle, progress);
      if (progress.status !== "queued" && progress.status !== "scanning") clearInterval(streams.get(scan.scanId));
    };
    tick();
    streams.set(scan.scanId, setInterval(tick, 100));
  };

  // The scanned tree of a fake scan: a few named folders, a chain five folders deep, and
  // "Many", a folder of 100,000 files. Built once per scan and page.
  const trees = new Map();
  const nowSeconds = Math.floor(Date.now() / 1000);
  const joinPath = (parent, name) => (parent.endsWith("\\") ? parent + name : `${parent}\\${name}`);
  const noContains = () => ({ cloudOnly: false, stale: false, restricted: false, managed: false, protected: false });
  const buildTree = (scan) => {
    const nodes = [];
    const add = (parentId, name, itemType, extra = {}) => {
      const parent = parentId === null ? null : nodes[parentId];
      const node = {
        id: nodes.length,
        parentId,
        name,
        path: parent === null ? name : joinPath(parent.path, name),
        itemType,
        logicalBytes: 0,
        sizeOnDiskBytes: 0,
        risk: "safe",
        childCount: 0,
        modifiedAtEpochSeconds: nowSeconds - 86_400 * 3,
        cloudOnly: false,
        compressed: false,
        sparse: false,
        hardLinked: false,
        stale: false,
        restricted: false,
        protected: false,
        contains: noContains(),
        knownLocation: null,
        ...extra,
        children: [],
      };
      nodes.push(node);
      if (parent !== null) parent.children.push(node.id);
      return node.id;
    };
    const file = (parentId, name, bytes, extra = {}) => add(parentId, name, "file", { logicalBytes: bytes, sizeOnDiskBytes: bytes, ...extra });
    const rootPath = scan.folderPath ?? `${scan.driveId.toUpperCase()}:\\`;
    const root = add(null, rootPath, scan.folderPath === null ? "drive" : "folder");
    nodes[root].name = scan.folderPath === null ? `${scan.driveId.toUpperCase()}:` : rootPath.split("\\").filter(Boolean).pop();
    const downloads = add(root, "Downloads", "folder", { knownLocation: "downloads", risk: "caution" });
    file(downloads, "setup.exe", 900 * MiB, { knownLocation: "downloads", risk: "caution" });
    file(downloads, "photo.png", 6 * MiB, { knownLocation: "downloads", risk: "caution" });
    file(downloads, "song.mp3", 9 * MiB, { knownLocation: "downloads", risk: "caution" });
    // Folders too small to show on their own: the smallest are Smaller Items of Packages.
    if (scan.packages) {
      const packages = add(root, "Packages", "folder");
      for (let i = 0; i < 70; i += 1) file(add(packages, `pkg-${String(i).padStart(2, "0")}`, "folder"), "index.js", (70 - i) * 64 * 1024);
    }
    let chain = add(root, "Projects", "folder");
    for (const name of ["alpha", "beta", "gamma", "delta", "epsilon"]) {
      file(chain, `${name}-readme.txt`, 40 * 1024);
      chain = add(chain, name, "folder");
    }
    file(chain, "report.pdf", 3 * MiB);
    const many = add(root, "Many", "folder");
    const extensions = ["bin", "bin", "png", "bin", "txt", "bin", "mp4", "bin", "zip", "bin"];
    for (let i = 1; i <= 100_000; i += 1) {
      const bytes = 4096 * (1 + (Math.imul(i, 2654435761) >>> 0) % 5000);
      file(many, `file-${String(i).padStart(6, "0")}.${extensions[i % 10]}`, bytes, { modifiedAtEpochSeconds: nowSeconds - i * 600 });
    }
    add(root, "System Volume Information", "restricted", { restricted: true });
    const windows = add(root, "Windows", "folder", { protected: true, risk: "protected" });
    file(windows, "notepad.exe", 300 * 1024, { protected: true, risk: "protected" });
    const steam = add(root, "Steam", "folder", { knownLocation: "steamLibrary", risk: "managed" });
    file(steam, "game.pak", 2 * GiB, { knownLocation: "steamLibrary", risk: "managed" });
    const games = add(root, "XboxGames", "folder", { knownLocation: "xboxGames", risk: "managed" });
    file(games, "title.pak", 1.5 * GiB, { knownLocation: "xboxGames", risk: "managed" });
    file(root, "notes.txt", 12 * 1024);
    file(root, "locked.txt", 8 * 1024);
    file(root, "old-video.mp4", 700 * MiB, { modifiedAtEpochSeconds: nowSeconds - 86_400 * 800 });
    add(root, "Empty", "folder");
    // What the map shows apart: space no folder accounts for, and a folder partly measured.
    if (scan.mapExtras) {
      add(root, "Unknown Space", "unknownSpace", { logicalBytes: 400 * GiB, sizeOnDiskBytes: 400 * GiB });
      add(root, "Locked", "restricted", { restricted: true, logicalBytes: 200 * GiB, sizeOnDiskBytes: 200 * GiB });
    }
    // A balanced library of large files that fills all five rings of the map, for its speed.
    if (scan.mapBench) {
      let seed = 7;
      const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0);
      const fanOut = [8, 5, 4, 4, 3];
      const grow = (parentId, level) => {
        for (let f = 0; f < 12; f += 1) file(parentId, `part-${level}-${f}.bin`, GiB * (1 + (next() % 48)));
        if (level === fanOut.length) return;
        for (let d = 0; d < fanOut[level]; d += 1) grow(add(parentId, `shelf-${level}-${d}`, "folder"), level + 1);
      };
      grow(add(root, "Library", "folder"), 0);
    }
    // Sizes, counts and what lies below, from the leaves up (children always follow parents).
    for (let id = nodes.length - 1; id >= 0; id -= 1) {
      const node = nodes[id];
      node.childCount = node.children.length;
      for (const childId of node.children) {
        const child = nodes[childId];
        node.logicalBytes += child.logicalBytes;
        node.sizeOnDiskBytes += child.sizeOnDiskBytes;
        for (const flag of ["restricted", "stale", "protected"]) {
          if (child[flag] || child.contains[flag]) node.contains[flag] = true;
        }
        if (child.risk === "managed" || child.contains.managed) node.contains.managed = true;
      }
    }
    for (const path of scan.stalePaths ?? []) markStalePath(nodes, path);
    return { nodes, orders: new Map() };
  };
  const markStalePath = (nodes, path) => {
    const node = nodes.find((n) => n.path.toLowerCase() === path.toLowerCase());
    if (node === undefined) return;
    node.stale = true;
    for (let up = node.parentId; up !== null; up = nodes[up].parentId) nodes[up].contains.stale = true;
  };
  // After a deletion the back end renumbers the tree depth first without the deleted branches,
  // so ids after them shift and a deleted node's id names another one.
  const withoutPaths = (tree, paths) => {
    const gone = new Set(paths.map((path) => path.toLowerCase()));
    const nodes = [];
    const copy = (old, parentId) => {
      const node = { ...old, id: nodes.length, parentId, contains: { ...old.contains }, children: [] };
      nodes.push(node);
      for (const childId of old.children) {
        const child = tree.nodes[childId];
        if (!gone.has(child.path.toLowerCase())) node.children.push(copy(child, node.id));
      }
      return node.id;
    };
    copy(tree.nodes[0], null);
    for (let id = nodes.length - 1; id >= 0; id -= 1) {
      const node = nodes[id];
      if (node.childCount === 0 && node.children.length === 0) continue;
      node.childCount = node.children.length;
      node.logicalBytes = 0;
      node.sizeOnDiskBytes = 0;
      for (const childId of node.children) {
        node.logicalBytes += nodes[childId].logicalBytes;
        node.sizeOnDiskBytes += nodes[childId].sizeOnDiskBytes;
      }
    }
    return { nodes, orders: new Map() };
  };
  const treeOf = (scan) => {
    if (!trees.has(scan.scanId)) trees.set(scan.scanId, buildTree(scan));
    return trees.get(scan.scanId);
  };
  const itemOf = (node) => {
    const { children, ...item } = node;
    return item;
  };
  const revisionOf = (scan) => {
    const progress = progressOf(scan);
    return progress.status === "queued" || progress.status === "scanning"
      ? Math.floor(progress.elapsedMillis / 500)
      : 1_000_000 + (scan.stalePaths?.length ?? 0);
  };

  const categories = { images: ["png", "jpg"], audio: ["mp3"], videos: ["mp4"], documents: ["txt", "pdf"], archives: ["zip"] };
  const known = new Set(Object.values(categories).flat());
  const extensionOf = (name) => (name.includes(".") ? name.split(".").pop().toLowerCase() : "");
  const isContainer = (node) => node.itemType === "drive" || node.itemType === "folder";
  const isFileLike = (node) => !isContainer(node) && node.itemType !== "restricted" && node.itemType !== "unknownSpace";
  const passes = (node, request) => {
    const { filter } = request;
    if (filter === "folders" && !isContainer(node)) return false;
    if (filter === "files" && !isFileLike(node)) return false;
    if (filter in categories && !(isFileLike(node) && categories[filter].includes(extensionOf(node.name)))) return false;
    if (filter === "other" && !(isFileLike(node) && !known.has(extensionOf(node.name)))) return false;
    if (request.minimumSizeOnDiskBytes !== null && node.sizeOnDiskBytes < request.minimumSizeOnDiskBytes) return false;
    const bound = request.modifiedBeforeEpochSeconds;
    if (bound !== null && !(node.modifiedAtEpochSeconds >= 1 && node.modifiedAtEpochSeconds <= bound)) return false;
    return true;
  };
  const typeRank = { drive: 0, folder: 1, restricted: 2, file: 3, symbolicLink: 4, junction: 4, volumeMountPoint: 4, otherLink: 4, unknownSpace: 5 };
  const compare = (sort, direction) => {
    const sign = direction === "ascending" ? 1 : -1;
    const key = {
      size: (n) => n.sizeOnDiskBytes,
      name: (n) => n.name.toLowerCase(),
      itemType: (n) => typeRank[n.itemType],
      modified: (n) => n.modifiedAtEpochSeconds,
    }[sort];
    return (a, b) => {
      const ka = key(a);
      const kb = key(b);
      if (ka !== kb) return (ka < kb ? -1 : 1) * sign;
      const pa = a.path.toLowerCase();
      const pb = b.path.toLowerCase();
      return pa < pb ? -1 : pa > pb ? 1 : 0;
    };
  };
  // Folders of more than 60 children show their 50 largest and fold the rest into a group.
  // Items are listed as their nodes; a page makes the items of its own slice, as the back end
  // does not make 100,000 items to answer for 1000 of them.
  const foldAbove = 60;
  const keepVisible = 50;
  const listChildren = (tree, node, request) => {
    const orderKey = `${node.id}:${request.sort}:${request.direction}`;
    if (!tree.orders.has(orderKey)) {
      tree.orders.set(orderKey, node.children.map((id) => tree.nodes[id]).sort(compare(request.sort, request.direction)));
    }
    const needle = request.search === null ? "" : request.search.trim().toLowerCase();
    const kept = tree.orders.get(orderKey).filter((child) => passes(child, request) && (needle === "" || child.name.toLowerCase().includes(needle)));
    if (request.expandSmallerItems || kept.length <= foldAbove) return kept;
    const bySize = [...kept].sort(compare("size", "descending"));
    const visible = new Set(bySize.slice(0, keepVisible));
    const folded = bySize.slice(keepVisible);
    const group = {
      kind: "smallerItems",
      parentId: node.id,
      itemCount: folded.length,
      logicalBytes: folded.reduce((sum, child) => sum + child.logicalBytes, 0),
      sizeOnDiskBytes: folded.reduce((sum, child) => sum + child.sizeOnDiskBytes, 0),
    };
    const entries = kept.filter((child) => visible.has(child));
    if (request.sort === "size") {
      const at = entries.findIndex((child) => (child.sizeOnDiskBytes < group.sizeOnDiskBytes) === (request.direction === "descending"));
      entries.splice(at < 0 ? entries.length : at, 0, group);
    } else {
      entries.push(group);
    }
    return entries;
  };
  const listedChild = (entry) => (entry.kind === "smallerItems" ? entry : { kind: "item", item: itemOf(entry) });
  const defaultListing = { sort: "size", direction: "descending", filter: "all", minimumSizeOnDiskBytes: null, modifiedBeforeEpochSeconds: null, search: null, expandSmallerItems: false };
  const hierarchyNode = (tree, node) => ({
    item: itemOf(node),
    children: listChildren(tree, node, defaultListing).map((entry) => (entry.kind === "smallerItems" ? entry : { kind: "item", nodeId: entry.id })),
  });
  const readyScan = (scanId) => {
    const scan = scanById(scanId);
    const status = progressOf(scan).status;
    if (status === "queued" || (status === "cancelled" && scan.cancelledEarly)) throw { message: "Scan results are not ready: NotReady" };
    // A scan that failed before it read anything answers why, as the back end does.
    if (status === "failed") throw { message: scan.failure };
    return scan;
  };
  const scanById = (scanId) => {
    const scan = state.scans.find((s) => s.scanId === scanId);
    if (scan === undefined) throw { message: "That Scan does not exist" };
    return scan;
  };

  // Updates follow a script a test may set before the page loads (__TALLOWBEE_FAKE_UPDATE__):
  // the status at launch, a manual check's answer, how a download streams and ends, the
  // install blocker, and an install that fails as it does on this host.
  let update;
  const updateScript = () => {
    update ??= {
      status: { status: "idle" },
      check: { status: "upToDate" },
      download: { total: 4 * 1024 * 1024, chunks: 4, end: { status: "ready", version: "1.2.0", installer: "nsis" } },
      blocker: null,
      installFailure: "Installing an update package is not supported on this system",
      ...(globalThis.__TALLOWBEE_FAKE_UPDATE__ ?? {}),
    };
    return update;
  };
  const updateSubscribers = [];
  // A download moves on one chunk per advanceDownload() from the test, so no timing matters.
  const downloadWaiters = [];
  // The Smaller Items pages asked for while held, answered when the test lets them go.
  let heldMemberPages = null;
  let downloadCredit = 0;
  const nextChunk = () =>
    new Promise((resolve) => {
      if (downloadCredit > 0) {
        downloadCredit -= 1;
        resolve();
      } else {
        downloadWaiters.push(resolve);
      }
    });
  const publishUpdate = (status) => {
    updateScript().status = status;
    for (const handle of updateSubscribers) send(handle, status);
  };

  const commands = {
    app_info: () => ({ name: "Tallowbee", version: "0.1.0", demoMode: false }),
    telemetry_consent: () => state.consent,
    set_telemetry_consent: ({ request }) => {
      state.consent = { decided: true, ...request, decidedAtEpochSeconds: Math.floor(Date.now() / 1000) };
      save();
      return state.consent;
    },
    native_telemetry_ready: () => false,
    open_privacy_page: () => null,
    update_state: () => updateScript().status,
    subscribe_update_progress: ({ onProgress }) => {
      updateSubscribers.push(onProgress);
      send(onProgress, updateScript().status);
      return updateScript().status;
    },
    check_for_update: () => {
      publishUpdate({ status: "checking" });
      publishUpdate(updateScript().check);
      if (updateScript().check.status === "failed") throw { message: updateScript().check.message };
      return updateScript().check;
    },
    download_update: async () => {
      const { total, chunks, end } = updateScript().download;
      const size = total ?? 3 * 1024 * 1024;
      publishUpdate({ status: "downloading", received: 0, total: null });
      for (let chunk = 1; chunk <= chunks; chunk++) {
        await nextChunk();
        publishUpdate({ status: "downloading", received: Math.round((size * chunk) / chunks), total });
      }
      await nextChunk();
      publishUpdate(end);
      if (end.status === "failed") throw { message: end.message };
      return end;
    },
    update_install_blocker: () => updateScript().blocker,
    install_update: () => {
      const script = updateScript();
      if (script.blocker !== null) throw { message: script.blocker };
      if (script.status.status !== "ready") throw { message: "The update is not ready to install" };
      publishUpdate({ status: "installing" });
      const message = script.installFailure;
      publishUpdate({ status: "failed", stage: "install", reason: "installerLaunchFailed", message });
      throw { message };
    },
    open_download_page: () => null,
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
      // A scan cancelled while queued never produced results.
      if (progressOf(scan).status === "queued") scan.cancelledEarly = true;
      const stop = () => {
        scan.cancelled = true;
        save();
      };
      // A scan whose last listing takes a while (a slow network folder) stops that much later.
      if (scan.stopMs > 0) setTimeout(stop, scan.stopMs);
      else stop();
      return true;
    },
    get_scan_result: ({ scanId, focusId }) => {
      const scan = readyScan(scanId);
      const tree = treeOf(scan);
      const listed = new Map();
      const list = (node) => {
        if (listed.has(node.id)) return;
        const entry = hierarchyNode(tree, node);
        listed.set(node.id, entry);
        for (const segment of entry.children) {
          if (segment.kind === "item" && !listed.has(segment.nodeId)) listed.set(segment.nodeId, { item: itemOf(tree.nodes[segment.nodeId]), children: [] });
        }
      };
      const root = tree.nodes[0];
      list(root);
      // The focus's branch, each node with its listed children.
      for (let id = focusId ?? null; id !== null && tree.nodes[id] !== undefined; id = tree.nodes[id].parentId) {
        listed.delete(id);
        list(tree.nodes[id]);
      }
      const progress = progressOf(scan);
      return {
        revision: revisionOf(scan),
        status: progress.status,
        scanId,
        rootId: 0,
        nodes: [...listed.values()],
        wholeScanStale: false,
        elevationAvailable: false,
        elevatedRescanOffer: null,
        includesAdministratorMeasurements: false,
      };
    },
    get_folder_children: ({ request }) => {
      const scan = readyScan(request.scanId);
      const tree = treeOf(scan);
      const node = tree.nodes[request.nodeId];
      if (node === undefined || !isContainer(node) || request.pageSize < 1 || request.pageSize > 1000) {
        throw { message: "Scan results are not ready: UnknownNode" };
      }
      if (state.failingFolders?.includes(node.path)) throw { message: `Could not read ${node.path}` };
      if (request.search !== null && state.failingSearchPages?.includes(request.page)) {
        state.failingSearchPages = state.failingSearchPages.filter((page) => page !== request.page);
        save();
        throw { message: "The children page could not be read" };
      }
      const entries = listChildren(tree, node, request);
      // The back end may clamp a page short of the size asked; page k then starts at k times that.
      const pageSize = Math.min(request.pageSize, scan.pageClamp ?? request.pageSize);
      const from = Math.min(request.page * pageSize, entries.length);
      const progress = progressOf(scan);
      const page = {
        parentItem: itemOf(node),
        revision: revisionOf(scan),
        status: progress.status,
        scanId: request.scanId,
        parentId: node.id,
        page: request.page,
        pageSize,
        totalItems: entries.length,
        items: entries.slice(from, Math.min(entries.length, from + pageSize)).map(listedChild),
      };
      if (!request.expandSmallerItems || request.search !== null || heldMemberPages === null) return page;
      return new Promise((resolve) => heldMemberPages.push(() => resolve(page)));
    },
    rescan_path: ({ request, onProgress }) => {
      if (state.refusedRescans > 0) {
        state.refusedRescans -= 1;
        save();
        throw { message: "The Rescan was refused" };
      }
      const old = scanById(request.scanId);
      const durationMs = old.rescanDurationMs ?? old.durationMs;
      const scan = { ...old, scanId: String(state.nextScanId++), startedAt: Date.now(), durationMs, cancelled: false, stalePaths: [] };
      state.scans.push(scan);
      save();
      stream(scan, onProgress);
      return { scanId: scan.scanId, driveId: scan.driveId };
    },
    open_item: (args) => itemAction("open", args),
    reveal_item: (args) => itemAction("reveal", args),
    show_item_properties: (args) => itemAction("properties", args),
    get_cleanup_basket: ({ scanId }) => basketOf(scanId),
    add_to_cleanup_basket: ({ request }) => {
      const scan = readyScan(request.scanId);
      const tree = treeOf(scan);
      const node = request.kind === "item" ? tree.nodes[request.nodeId] : tree.nodes[request.parentId];
      if (node === undefined) throw { message: "The item does not exist in this Scan" };
      if (node.protected || node.risk === "protected" || node.contains.protected) throw { message: "Protected items cannot be added" };
      const path = request.kind === "item" ? node.path : `${node.path}\Smaller Items`;
      const basket = (state.baskets ??= {})[request.scanId] ??= [];
      const status = basket.includes(path) ? "alreadyPresent" : "added";
      if (status === "added") basket.push(path);
      save();
      return { status, candidatePath: path, absorbedPaths: [], ancestorPath: null, basket: basketOf(request.scanId) };
    },
    remove_from_cleanup_basket: ({ request }) => {
      const basket = (state.baskets ??= {})[request.scanId] ??= [];
      state.baskets[request.scanId] = basket.filter((path) => path.toLowerCase() !== request.path.toLowerCase());
      save();
      return basketOf(request.scanId);
    },
    clear_cleanup_basket: ({ scanId }) => {
      (state.baskets ??= {})[scanId] = [];
      save();
      return basketOf(scanId);
    },
    reveal_cleanup_basket_item: ({ path }) => {
      itemActions.push({ action: "revealBasketItem", path });
      return null;
    },
    // The review re-reads each basket item: two progress messages each, then the plan.
    validate_cleanup_plan: ({ scanId, onProgress }) => {
      const items = basketOf(scanId).items;
      items.forEach((item, index) => {
        send(onProgress, { kind: "checking", path: item.path, checked: index, total: items.length });
        send(onProgress, { kind: "checked", path: item.path, checked: index + 1, total: items.length });
      });
      const plan = {
        scanId,
        items: items.map((item) => ({
          item,
          reviewState: item.protected ? "protected" : "ready",
          changeReasons: [],
          currentLogicalBytes: item.logicalBytes,
          currentSizeOnDiskBytes: item.sizeOnDiskBytes,
          recycleBestEffort: false,
          deletionWillFail: false,
          failureReason: null,
          reviewFingerprint: { volumeSerial: 1, fileId: String(item.nodeId), logicalBytes: item.logicalBytes, sizeOnDiskBytes: item.sizeOnDiskBytes, modifiedAtEpochSeconds: item.modifiedAtEpochSeconds, risk: item.risk, hardLinked: false },
          knownLocation: null,
        })),
        expectedRecoveryLogicalBytes: 0,
        expectedRecoverySizeOnDiskBytes: 0,
      };
      return new Promise((resolve) => setTimeout(() => resolve(plan), 20));
    },
    move_to_recycle_bin: ({ request, onProgress }) => deleteApproved(request, onProgress, "recycled"),
    permanently_delete: ({ request, onProgress }) => deleteApproved(request, onProgress, "destroyed"),
    get_item_inspection: ({ request }) => {
      const scan = readyScan(request.scanId);
      const node = treeOf(scan).nodes[request.nodeId];
      if (node === undefined) throw { message: "Scan results are not ready: UnknownNode" };
      const isFile = node.itemType === "file";
      const preview = !isFile
        ? { kind: "unavailable", reason: "notAFile", maxBytes: null }
        : node.name.endsWith(".txt")
          ? { kind: "text", content: `Contents of ${node.name}\nSecond line`, bytesRead: 30 }
          : { kind: "unavailable", reason: "unsupported", maxBytes: null };
      return {
        metadata: {
          fullPath: node.path,
          logicalBytes: node.logicalBytes,
          sizeOnDiskBytes: node.sizeOnDiskBytes,
          createdAtEpochSeconds: node.modifiedAtEpochSeconds,
          modifiedAtEpochSeconds: node.modifiedAtEpochSeconds,
          accessedAtEpochSeconds: null,
          fileType: isFile ? "File" : "File folder",
          owner: "tester",
          access: "readable",
          cloudState: "local",
          compressed: false,
          sparse: false,
          hardLinkCount: isFile ? 1 : null,
          media: null,
        },
        preview,
        demoMode: false,
      };
    },
    // This host has no Settings pages; the shell answers after a moment, as a real hand-off would.
    open_windows_settings: () =>
      new Promise((_, reject) =>
        setTimeout(() => reject({ message: "Could not open Windows Settings: Windows Settings pages are not available on this system" }), 200),
      ),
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

  const itemActions = [];
  const itemAction = (action, { request }) => {
    const scan = readyScan(request.scanId);
    const node = treeOf(scan).nodes[request.nodeId];
    if (node === undefined) throw { message: "Scan results are not ready: UnknownNode" };
    itemActions.push({ action, path: node.path });
    if (node.name.startsWith("locked")) throw { message: `Could not open ${node.path}: Access is denied.` };
    return null;
  };
  const basketOf = (scanId) => {
    const scan = scanById(scanId);
    const nodes = progressOf(scan).status === "queued" ? [] : treeOf(scan).nodes;
    const items = (state.baskets?.[scanId] ?? []).map((path) => {
      const node = nodes.find((n) => n.path === path);
      return {
        pendingVerification: false,
        nodeId: node?.id ?? null,
        parentId: node?.parentId ?? null,
        path,
        logicalBytes: node?.logicalBytes ?? 0,
        sizeOnDiskBytes: node?.sizeOnDiskBytes ?? 0,
        risk: node?.risk ?? "safe",
        existence: node === undefined ? "outsideScan" : "exists",
        protected: node?.protected ?? false,
        cloudOnly: false,
        hardLinked: false,
        overlapState: "noOverlap",
        modifiedAtEpochSeconds: node?.modifiedAtEpochSeconds ?? 0,
        volumeSerial: null,
        fileId: null,
      };
    });
    const total = items.reduce((sum, item) => sum + item.sizeOnDiskBytes, 0);
    return { scanId, items, totalLogicalBytes: total, totalSizeOnDiskBytes: total };
  };
  // A deletion takes each approved path in turn; one changed since its review is refused.
  const deleteApproved = (request, onProgress, disposition) => {
    const removed = (state.removed ??= { recycled: [], destroyed: [] });
    const changed = state.changedAfterReview ?? [];
    const outcomes = request.approvals.map(({ path }) => {
      send(onProgress, { kind: "deleting", path });
      const refused = changed.includes(path.toLowerCase());
      const bytes = refused ? 0 : (basketOf(request.scanId).items.find((item) => item.path === path)?.sizeOnDiskBytes ?? 0);
      send(onProgress, { kind: "deleted", path, status: refused ? "failed" : "deleted", disposition: refused ? null : disposition, recoveredSizeOnDiskBytes: bytes });
      if (!refused) removed[disposition].push(path);
      return {
        nodeId: null,
        path,
        status: refused ? "failed" : "deleted",
        disposition: refused ? null : disposition,
        recoveredLogicalBytes: bytes,
        recoveredSizeOnDiskBytes: bytes,
        hresult: null,
        failureReason: refused ? "The item changed after review and was not deleted" : null,
      };
    });
    const done = new Set(outcomes.filter((o) => o.status === "deleted").map((o) => o.path));
    if (done.size > 0) trees.set(request.scanId, withoutPaths(treeOf(scanById(request.scanId)), [...done]));
    state.baskets[request.scanId] = (state.baskets[request.scanId] ?? []).filter((path) => !done.has(path));
    save();
    const recovered = outcomes.reduce((sum, o) => sum + o.recoveredSizeOnDiskBytes, 0);
    const report = { scanId: request.scanId, outcomes, recoveredLogicalBytes: recovered, recoveredSizeOnDiskBytes: recovered, operationsAborted: false, followUpWarning: null };
    return new Promise((resolve) => setTimeout(() => resolve(report), 20));
  };
  const invocations = [];
  // The shell's answers arrive as messages, each in a task of its own; answering within the
  // caller's task instead would run whole chains of requests without a frame between them.
  const nextTask = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });

  globalThis.__TALLOWBEE_BRIDGE__ = {
    async invoke(command, args) {
      const body = commands[command];
      if (body === undefined) throw `The command ${command} is not allowed`;
      invocations.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      // Arguments cross the bridge as JSON, as they do in the shell.
      const answer = body(JSON.parse(JSON.stringify(args ?? {})));
      await nextTask();
      return answer;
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
    forgetConsent() {
      state.consent = { decided: false, productAnalytics: "refused", diagnostics: "refused", decidedAtEpochSeconds: null };
      save();
    },
    /** Only these drives stay attached, from the next load on. */
    keepDrives(ids) {
      state.drives = state.drives.filter((drive) => ids.includes(drive.id));
      save();
    },
    maximizeFromOutside() {
      commands.window_toggle_maximize();
    },
    /**
     * A scan of a folder (null: the drive) that ends after the given time, its rescans after
     * `rescanDurationMs` (else the same time); `pageClamp` caps its children pages; with
     * `failure`, it ends failed before reading anything, for that reason; `stopMs` after a cancel
     * it goes on that long before it stops.
     */
    createScan({ folderPath = "C:\\Work", durationMs = 0, rescanDurationMs = undefined, mapExtras = false, mapBench = false, packages = false, pageClamp = null, failure = null, stopMs = 0 } = {}) {
      const scan = { scanId: String(state.nextScanId++), driveId: "c", folderPath, pinId: null, startedAt: Date.now(), durationMs, rescanDurationMs, cancelled: false, stalePaths: [], mapExtras, mapBench, packages, pageClamp, failure, stopMs };
      state.scans.push(scan);
      save();
      return scan.scanId;
    },
    /** Ends a running scan now, as if its last folder was just measured. */
    finishScan(scanId) {
      const scan = scanById(scanId);
      scan.durationMs = Date.now() - scan.startedAt;
      save();
    },
    /** A file under the scanned folder changed: the scan reports "stale" and marks the path. */
    changeOnDisk(scanId, path) {
      const scan = scanById(scanId);
      scan.stalePaths.push(path);
      save();
      const tree = trees.get(scanId);
      if (tree !== undefined) markStalePath(tree.nodes, path);
      const handle = handles.get(scanId);
      if (handle !== undefined) send(handle, progressOf(scan));
    },
    /** The next Rescan is refused when asked for, with "The Rescan was refused". */
    refuseNextRescan() {
      state.refusedRescans = (state.refusedRescans ?? 0) + 1;
      save();
    },
    /** The next search of any folder fails once on this page. */
    failSearchPageOnce(page) {
      (state.failingSearchPages ??= []).push(page);
      save();
    },
    /** Smaller Items pages wait from now on until `releaseMemberPages`. */
    holdMemberPages() {
      heldMemberPages ??= [];
    },
    releaseMemberPages() {
      const held = heldMemberPages ?? [];
      heldMemberPages = null;
      for (const answer of held) answer();
      return held.length;
    },
    failFolder(path) {
      (state.failingFolders ??= []).push(path);
      save();
    },
    /** A basket item changes on disk after its review: its deletion is refused. */
    changeAfterReview(path) {
      (state.changedAfterReview ??= []).push(path.toLowerCase());
      save();
    },
    /** The paths deleted so far, by where they went. */
    removed: () => state.removed ?? { recycled: [], destroyed: [] },
    itemActions: () => itemActions.slice(),
    invocations: (command) => invocations.filter((call) => command === undefined || call.command === command),
    publishUpdate,
    advanceDownload() {
      const waiter = downloadWaiters.shift();
      if (waiter === undefined) downloadCredit += 1;
      else waiter();
    },
    setInstallBlocker(text) {
      updateScript().blocker = text;
    },
  };
})();
