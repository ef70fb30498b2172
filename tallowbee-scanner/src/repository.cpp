/*
 * Starts scans on background threads and answers questions about them, from a live view while one
 * exists and from the stored snapshot otherwise. A start hands over to register_and_spawn, whose
 * thread later stores the result or a failure in the maps of RepositoryState; the calls here find
 * a scan by its id in those maps. The maps have one reader-writer lock and each StoredScan has its
 * own: a query copies the shared pointer out, lets the map lock go and only then locks the scan.
 * The two polling queries turn a held lock into Busy where they can, while the other stored-scan
 * queries wait. When the last handle goes, ~Owner cancels what runs and stops the change tracking.
 */
#include "tallowbee/scanner/repository.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>

#include "repository_state.h"
#include "tallowbee/platform/large_block.h"

namespace tallowbee::scanner {

using storage::NodeKind;

// Aborting unwinds nothing: no destructor runs and no catch block, such as the one around the
// indexing thread, can swallow the broken invariant.
void stop_program(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

std::string RepositoryError::message() const {
  switch (kind_) {
    case Kind::ScanNotFound: return "Scan " + std::to_string(id_) + " does not exist";
    case Kind::ScanStillRunning: return "Scan " + std::to_string(id_) + " is still running";
    case Kind::NodeNotFound: return "node " + std::to_string(id_) + " does not exist";
    case Kind::StartFailed:
    case Kind::Operation: return text_;
  }
  return text_;
}

std::ostream& operator<<(std::ostream& out, const RepositoryError& error) {
  return out << error.message();
}

// Overwrites the four counts and leaves the id, path and state of `progress` alone. A tree of one
// drive, one folder, one restricted folder, three files and the unknown space gives 3 folders and
// 3 files.
void count_tree_into(ProgressSnapshot& progress, const storage::StorageTree& tree) {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  for (NodeId node = 0; node < tree.nodes.size(); ++node) {
    const NodeKind kind = tree.nodes.kind(node);
    if (kind == NodeKind::unknown_space()) continue;
    if (kind == NodeKind::drive() || kind == NodeKind::folder() || kind == NodeKind::restricted()) {
      ++folders;
      continue;
    }
    ++files;
    // A file without a measured size still counts as a file and adds no bytes.
    if (auto measured = tree.nodes.measured_size(node)) {
      // Unsigned addition wraps, so a sum below the old total means overflow and the total sticks
      // at the maximum. Adding 10 to the maximum gives 9, which is smaller, so the maximum stays
      // for the following files too.
      const std::uint64_t sum = bytes + measured->size_on_disk_bytes;
      bytes = sum < bytes ? std::numeric_limits<std::uint64_t>::max() : sum;
    }
  }
  progress.files_discovered = files;
  progress.folders_discovered = folders;
  progress.bytes_measured = bytes;
  progress.inaccessible_item_count = tree.restricted_count;
}

void deliver_progress(const ScanProgressSink& sink, ProgressSnapshot snapshot) {
  if (!sink) return;
  try {
    sink(std::move(snapshot));
  } catch (...) {
    // The back end's sink has no failure to report; the scan goes on regardless.
  }
}

// Both maps are read under one hold of the lock. A finishing scan is stored before it leaves
// `running`, so for a while it is in both, and asking `stored` first makes it readable at once.
// With two separate holds it could move in between and be reported as not found.
std::expected<std::shared_ptr<StoredScan>, RepositoryError> RepositoryState::lookup(ScanId id) {
  auto maps = lock_shared();
  if (auto found = maps->stored.find(id); found != maps->stored.end()) return found->second;
  if (maps->running.contains(id)) return std::unexpected(RepositoryError::scan_still_running(id));
  return std::unexpected(RepositoryError::scan_not_found(id));
}

ScanRepository::Owner::~Owner() {
  // Both lists are filled under the repository lock and used after it is released at the end of
  // the try block. The shared pointers keep the flags and scans valid even if a scan's thread
  // erases its entry in between.
  std::vector<CancelFlag> flags;
  std::vector<std::shared_ptr<StoredScan>> scans;
  try {
    auto maps = state->lock();
    for (const auto& [id, flag] : maps->running) flags.push_back(flag);
    for (const auto& [id, scan] : maps->stored) scans.push_back(scan);
  } catch (const ScanFault&) {
    return;  // a poisoned repository cannot be read any more
  }
  for (const auto& flag : flags) flag->store(true);
  for (const auto& scan : scans) scan->stop_staleness();
}

ScanRepository repository_with_seams(ScanManager manager, std::shared_ptr<DirectoryHost> host,
                                     RepositorySeams seams) {
  auto state = std::make_shared<RepositoryState>(std::move(manager), std::move(host), std::move(seams));
  return ScanRepository(std::make_shared<ScanRepository::Owner>(std::move(state)));
}

// The reference points into the Owner, so whoever needs the state beyond the repository's life
// must copy the shared pointer.
const SharedState& state_of(const ScanRepository& repository) { return repository.owner_->state; }

std::expected<ScanRepository, ScanManagerError> ScanRepository::create() {
  auto manager = ScanManager::create();
  if (!manager) return std::unexpected(manager.error());
  return create(std::move(*manager), host_directory_reader());
}

ScanRepository ScanRepository::create(ScanManager manager, std::shared_ptr<DirectoryHost> host) {
  return repository_with_seams(std::move(manager), std::move(host), {});
}

// ---- Scans --------------------------------------------------------------------------------

std::expected<ScanId, RepositoryError> ScanRepository::start_scan(ScanOptions options,
                                                                  ScanProgressSink sink) const {
  // Copied before `options` is moved away: one set drives the scan, the other is stored with its
  // result, where rescan_path later derives its own options from it.
  ScanOptions keep = options;
  return register_and_spawn(owner_->state, std::move(options), std::move(keep), std::move(sink),
                            FreshInstall{});
}

std::expected<ScanId, RepositoryError> ScanRepository::rescan_path(ScanId stored, NodeId node,
                                                                   ScanProgressSink sink) const {
  auto scan = owner_->state->lookup(stored);
  if (!scan) return std::unexpected(scan.error());
  // Filled inside the block below so that the stored scan's lock is gone before register_and_spawn
  // takes the repository lock; a stored scan's lock is only ever held alone.
  ScanOptions scan_options;
  ScanOptions base;
  std::uint64_t revision = 0;
  {
    auto fields = (*scan)->lock_shared();
    if (!fields) return std::unexpected(fields.error());
    const StoredScanFields& stored = **fields;
    const storage::StorageTree& tree = stored.snapshot.tree;
    if (!tree.nodes.contains(node)) return std::unexpected(RepositoryError::node_not_found(node));
    // A rescan of the root repeats the stored options as they are; for another node they are
    // narrowed to its path.
    scan_options = node == tree.root_id
                       ? stored.options
                       : ScanOptions::for_subpath(stored.options, tree.nodes.path(node));
    base = stored.options;
    // Read under the same lock as the node's path. If it is 7 here, a change applied to the target
    // as revision 8 while the rescan runs is booked again on the grafted copy, and revision 7 is
    // not.
    revision = stored.revision;
  }
  // The scan runs with the narrowed options but keeps the target's, because the result is grafted
  // into a copy of the whole target and stored under the new id.
  return register_and_spawn(owner_->state, std::move(scan_options), std::move(base), std::move(sink),
                            PathRescanInstall{stored, node, revision});
}

// True means the flag was set, not that the scan will end as cancelled: an entry stays in
// `running` until its thread is done, so the result may already be stored. The flag is a shared
// pointer and can be set after the lock is released.
bool ScanRepository::cancel(ScanId id) const {
  CancelFlag flag;
  {
    auto maps = owner_->state->lock_shared();
    auto found = maps->running.find(id);
    if (found == maps->running.end()) return false;
    flag = found->second;
  }
  flag->store(true);
  return true;
}

// Clears the id from all four maps in one hold. The scan's thread looks for its `running` entry
// before it keeps a failure or stores a result, so a scan forgotten midway leaves nothing behind.
// The answer is true when a live view or a stored scan was removed; a running or failure entry
// alone does not count.
bool ScanRepository::forget(ScanId id) const {
  CancelFlag flag;
  std::shared_ptr<StoredScan> scan;
  bool live_removed = false;
  {
    auto maps = owner_->state->lock();
    if (auto running = maps->running.extract(id)) flag = std::move(running.mapped());
    live_removed = maps->live.erase(id) > 0;
    // Extracted and moved out, not erased in place, so that a large tree is not freed while the
    // repository lock keeps everyone else waiting.
    if (auto stored = maps->stored.extract(id)) scan = std::move(stored.mapped());
    maps->failures.erase(id);
  }
  if (flag) flag->store(true);
  if (!scan) return live_removed;
  scan->stop_staleness();
  // Most of a scan's memory goes with its last holder, which is mostly this one.
  scan.reset();
  // Has to follow the reset: before it, the tree would still be in use and none of its memory
  // freed.
  platform::release_freed_heap_memory();
  return true;
}

// Empty for an id that is unknown, stored, forgotten or has not failed yet. A cancelled scan can
// have a record as well, with the status Cancelled.
std::optional<ScanFailure> ScanRepository::failure(ScanId id) const {
  auto maps = owner_->state->lock();
  auto found = maps->failures.find(id);
  if (found == maps->failures.end()) return std::nullopt;
  return found->second;
}

// ---- Polling queries ------------------------------------------------------------------------

namespace {

// The live view of `id` when no change held the repository lock; Busy when one did.
std::expected<std::optional<LiveScan>, ScanViewError> try_live_view(RepositoryState& state, ScanId id) {
  // A poisoned lock also counts as Busy here, since anything but Acquired does. An empty optional
  // means the lock was free but the id has no live view, as for a path rescan. The view is copied
  // out, so the caller queries it without the repository lock.
  auto attempt = state.maps.try_lock_shared();
  if (attempt.status != TryLockStatus::Acquired) return std::unexpected(ScanViewError::Busy);
  const RepositoryMaps& maps = **attempt.guard;
  auto found = maps.live.find(id);
  if (found == maps.live.end()) return std::optional<LiveScan>();
  return std::optional<LiveScan>(found->second);
}

}  // namespace

std::expected<NodeView, ScanViewError> ScanRepository::node_view(ScanId id, NodeId node,
                                                                 std::uint64_t offset,
                                                                 std::uint64_t limit) const {
  RepositoryState& state = *owner_->state;
  auto live = try_live_view(state, id);
  if (!live) return std::unexpected(live.error());
  if (*live) {
    auto answer = (*live)->node_with_children(node, offset, limit);
    // Only NotReady falls through to the stored scan. A page, or an error such as Busy, is the
    // final answer.
    if (answer || answer.error() != ScanViewError::NotReady) return answer;
  }

  std::shared_ptr<StoredScan> scan;
  {
    // Tried, not waited for, so a poll is turned away while the maps change. The lock was free in
    // between, so the scan may have been stored or forgotten since the live view was looked up;
    // this second look decides.
    auto attempt = state.maps.try_lock_shared();
    if (attempt.status != TryLockStatus::Acquired) return std::unexpected(ScanViewError::Busy);
    const RepositoryMaps& maps = **attempt.guard;
    auto found = maps.stored.find(id);
    if (found == maps.stored.end()) return std::unexpected(ScanViewError::NotReady);
    scan = found->second;
  }
  auto fields = scan->try_lock_shared();
  if (fields.status != TryLockStatus::Acquired) {
    return std::unexpected(ScanViewError::Busy);
  }
  const StoredScanFields& stored = **fields.guard;
  const storage::StorageTree& tree = stored.snapshot.tree;
  return LiveScan::node_summary(tree, node, offset, limit, stored.revision, tree.nodes.size(),
                                stored.final_progress.state);
}

std::expected<FolderChildrenView, ScanViewError> ScanRepository::folder_children(
    ScanId id, NodeId folder, const storage::ChildrenQuery& query) const {
  RepositoryState& state = *owner_->state;
  auto live = try_live_view(state, id);
  if (!live) return std::unexpected(live.error());
  if (*live) {
    auto answer = (*live)->children_page(folder, query);
    if (answer || answer.error() != ScanViewError::NotReady) return answer;
  }

  // Starts as an error only because the variable must outlive the try block. Unlike node_view,
  // this lookup waits for the map lock, and a poisoned one raises a ScanFault, which becomes Busy.
  std::expected<std::shared_ptr<StoredScan>, RepositoryError> scan =
      std::unexpected(RepositoryError::scan_not_found(id));
  try {
    scan = state.lookup(id);
  } catch (const ScanFault&) {
    return std::unexpected(ScanViewError::Busy);
  }
  // Still running and not found both become NotReady, as a poll does not tell them apart.
  if (!scan) return std::unexpected(ScanViewError::NotReady);
  auto fields = (*scan)->try_lock_shared();
  if (fields.status != TryLockStatus::Acquired) {
    return std::unexpected(ScanViewError::Busy);
  }
  const StoredScanFields& stored = **fields.guard;
  const storage::ScanSnapshot& snapshot = stored.snapshot;
  if (!snapshot.tree.nodes.contains(folder)) return std::unexpected(ScanViewError::UnknownNode);

  // The same clamp as a live page: the longer the folder's path, the fewer rows.
  storage::ChildrenQuery clamped = query;
  clamped.page_size = live_page_size(snapshot.tree.nodes.path_size(folder), query.page_size);
  // Taken from the clamped size, not the requested one, so the group limit never exceeds the page:
  // a clamped size of 40 gives at most 40, however many rows were asked for.
  std::uint64_t group_limit = std::min(clamped.page_size, LiveScan::kLiveGroupLimit);
  auto page = storage::folder_children_page(snapshot, folder, clamped, group_limit);
  if (!page) return std::unexpected(ScanViewError::UnknownNode);
  auto item = storage::storage_item_of_node(snapshot, folder);
  if (!item) return std::unexpected(ScanViewError::UnknownNode);
  // The page, the item, the revision and the state all come from one hold of the scan's lock, so
  // they describe the same moment.
  return FolderChildrenView{std::move(*page), std::move(*item), stored.revision,
                            stored.final_progress.state};
}

// ---- Stored-scan queries ---------------------------------------------------------------------

namespace {

// Looks the scan up and runs `query` on its fields, beside any other reader.
template <class Query>
auto with_stored_scan(RepositoryState& state, ScanId id, Query&& query)
    -> std::expected<std::invoke_result_t<Query, const StoredScanFields&>, RepositoryError> {
  // Declared before `fields` and so destroyed after it: even if forget drops the repository's
  // reference meanwhile, the guard is released before the scan can be freed.
  auto scan = state.lookup(id);
  if (!scan) return std::unexpected(scan.error());
  auto fields = (*scan)->lock_shared();
  if (!fields) return std::unexpected(fields.error());
  // The lock ends with this return, so a query must return values of its own, not references or
  // views into the fields.
  return query(**fields);
}

}  // namespace

std::expected<StoredScanSummary, RepositoryError> ScanRepository::scan_summary(ScanId id) const {
  return with_stored_scan(*owner_->state, id, [](const StoredScanFields& stored) {
    const storage::StorageTree& tree = stored.snapshot.tree;
    if (!tree.nodes.contains(tree.root_id)) stop_program("the root belongs to its tree");
    StoredScanSummary summary;
    for (NodeId node = 0; node < tree.nodes.size(); ++node) {
      NodeKind kind = tree.nodes.kind(node);
      // Narrower than count_tree_into: links and restricted folders are in neither count, and the
      // restricted ones are reported by their own number below.
      if (kind == NodeKind::file()) ++summary.file_count;
      if (kind == NodeKind::drive() || kind == NodeKind::folder()) ++summary.folder_count;
    }
    if (tree.unknown_space_id && tree.nodes.contains(*tree.unknown_space_id)) {
      summary.unknown_bytes = tree.nodes.accounted_size(*tree.unknown_space_id).size_on_disk_bytes;
    }
    std::uint64_t root_bytes = tree.nodes.accounted_size(tree.root_id).size_on_disk_bytes;
    // The root's size includes the unknown space, which is taken out here. A root of 100 with 30
    // unknown gives 70; a root of 20 with 30 unknown gives 0 instead of wrapping to a huge number.
    summary.measured_bytes = root_bytes > summary.unknown_bytes ? root_bytes - summary.unknown_bytes : 0;
    summary.restricted_count = tree.restricted_count;
    return summary;
  });
}

std::expected<storage::ScanOverview, RepositoryError> ScanRepository::scan_overview(
    ScanId id, std::uint64_t depth) const {
  auto overview = with_stored_scan(*owner_->state, id, [&](const StoredScanFields& stored) {
    return storage::scan_overview(stored.snapshot, depth);
  });
  // Two results are nested: the outer one fails when the scan cannot be looked up or locked, the
  // inner one when the storage query itself fails. The inner error is passed on as text only,
  // under the kind Operation; find_item does the same.
  if (!overview) return std::unexpected(overview.error());
  if (!*overview) return std::unexpected(RepositoryError::operation(overview->error().message()));
  return std::move(**overview);
}

std::expected<storage::SnapshotItem, RepositoryError> ScanRepository::find_item(ScanId id,
                                                                               NodeId node) const {
  auto item = with_stored_scan(*owner_->state, id, [&](const StoredScanFields& stored) {
    return storage::storage_item_of_node(stored.snapshot, node);
  });
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::unexpected(RepositoryError::operation(item->error().message()));
  return std::move(**item);
}

std::expected<FolderPagesView, RepositoryError> ScanRepository::largest_folder_pages(
    ScanId id, NodeId focus, const storage::ChildrenQuery& query,
    const storage::FolderPagesLimits& limits) const {
  // One hold of the lock covers all the pages, so they agree with each other and with the revision
  // returned. Separate folder_children calls could have an update between them.
  return with_stored_scan(*owner_->state, id, [&](const StoredScanFields& stored) {
    const storage::ScanSnapshot& snapshot = stored.snapshot;
    // Each page exactly as folder_children would answer the query for its folder.
    const auto page_of = [&](NodeId folder) {
      // Copied anew for each folder, because the clamp depends on the folder's path and must start
      // from the requested size, not from the size left by a longer path.
      storage::ChildrenQuery clamped = query;
      clamped.page_size = live_page_size(snapshot.tree.nodes.path_size(folder), query.page_size);
      return storage::folder_children_page(snapshot, folder, clamped,
                                           std::min(clamped.page_size, LiveScan::kLiveGroupLimit));
    };
    return FolderPagesView{storage::largest_folder_pages(snapshot, focus, limits, page_of),
                           stored.revision};
  });
}

// The basket calls leave the stored scan as it is: the records come from the caller and the
// resulting basket goes back to it. `id` picks the scan, while `scan_id_text` is passed on without
// being compared with it here.
std::expected<storage::CleanupBasket, RepositoryError> ScanRepository::basket_view(
    ScanId id, std::string_view scan_id_text, std::vector<storage::BasketRecord> records) const {
  return with_stored_scan(*owner_->state, id, [&](const StoredScanFields& stored) {
    return storage::snapshot_basket_view(stored.snapshot, scan_id_text, std::move(records));
  });
}

std::expected<storage::BasketAddResolution, RepositoryError> ScanRepository::resolve_basket_addition(
    ScanId id, std::string_view scan_id_text, storage::BasketAddition addition,
    std::vector<storage::BasketRecord> records) const {
  // Moving the captured arguments out is right only because with_stored_scan runs its query at
  // most once.
  return with_stored_scan(*owner_->state, id, [&](const StoredScanFields& stored) {
    return storage::snapshot_basket_add(stored.snapshot, scan_id_text, std::move(addition),
                                        std::move(records));
  });
}

std::expected<storage::CleanupBasket, RepositoryError> ScanRepository::resolve_basket_removal(
    ScanId id, std::string_view scan_id_text, std::string_view path,
    std::vector<storage::BasketRecord> records) const {
  return with_stored_scan(*owner_->state, id, [&](const StoredScanFields& stored) {
    return storage::snapshot_basket_remove(stored.snapshot, scan_id_text, path, std::move(records));
  });
}

// The lambda returns by value, so the whole tree is copied under the shared lock. Other readers
// carry on meanwhile, updates wait until it is done, and later updates do not reach the copy.
std::expected<storage::StorageTree, RepositoryError> ScanRepository::tree_copy(ScanId id) const {
  return with_stored_scan(*owner_->state, id,
                          [](const StoredScanFields& stored) { return stored.snapshot.tree; });
}

}  // namespace tallowbee::scanner
