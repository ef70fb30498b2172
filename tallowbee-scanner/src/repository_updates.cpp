// Updates of stored scans outside the course of a scan: one-off measurements, the
// re-measuring of folders that held deleted items, and the two ways an elevated rescan's
// results come in. Each runs on its caller's thread; its scans are started and waited for
// with no lock held, and a stored scan's lock is held only to read it or to swap in its
// new snapshot.
#include <algorithm>

#include "repository_state.h"
#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::scanner {

namespace {

// A scan that no map knows of, waited for at once; its progress is not forwarded. Its callers
// hold the back end meanwhile, so it does not queue for a slot.
ScanOutcome run_one_off(const RepositoryState& state, ScanOptions options) {
  return state.manager.start_measurement(std::move(options)).wait();
}

// The text of `path` without its last component; none for a drive root or a single name.
std::optional<std::string> parent_text(std::string_view path) {
  if (!storage::parent_windows_path(storage::normalize_windows_path(path))) return std::nullopt;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string parent(path.substr(0, cut));
  if (parent.ends_with(':')) parent.push_back('\\');  // "C:" stands for the drive root "C:\"
  return parent;
}

std::size_t component_count(const storage::NormalizedWindowsPath& path) {
  const std::string& text = path.text();
  std::size_t count = 0;
  bool in_component = false;
  for (char c : text) {
    if (c == '\\') {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++count;
    }
  }
  return count;
}

struct Branch {
  std::string path;
  storage::NormalizedWindowsPath normalized;
};

// The outermost of the folders that held the deleted items, resolved on disk.
std::vector<Branch> affected_branches(DirectoryHost& host, const std::vector<std::string>& deleted) {
  std::vector<Branch> folders;
  for (const std::string& path : deleted) {
    auto parent = parent_text(path);
    if (!parent) continue;
    if (auto canonical = host.canonical_path(*parent)) parent = display_form(*canonical);
    auto normalized = storage::normalize_windows_path(*parent);
    folders.push_back(Branch{std::move(*parent), std::move(normalized)});
  }
  std::stable_sort(folders.begin(), folders.end(), [](const Branch& a, const Branch& b) {
    return component_count(a.normalized) < component_count(b.normalized);
  });
  std::vector<Branch> kept;
  for (Branch& folder : folders) {
    bool covered = std::any_of(kept.begin(), kept.end(), [&](const Branch& outer) {
      return storage::windows_path_is_within(folder.normalized, outer.normalized);
    });
    if (!covered) kept.push_back(std::move(folder));
  }
  return kept;
}

// A change of a stored scan worked out beside its readers and swapped in under a short hold.
// `work(snapshot, earlier)` makes the change; when the scan changed in between (every change of
// a snapshot raises its revision), it is worked out again in that hold, given what it made the
// first time. `swap` puts it in place and returns the progress to report, if any; whatever it
// leaves in `made` (the old snapshot) is let go after the hold.
template <class Made, class Work, class Swap>
std::expected<void, RepositoryError> change_beside_readers(
    StoredScan& scan, const std::function<void(ScanId)>& between, ScanId id, Work work, Swap swap) {
  std::optional<Made> made;
  std::uint64_t read_revision = 0;
  {
    auto fields = scan.lock_shared();
    if (!fields) return std::unexpected(fields.error());
    read_revision = (*fields)->revision;
    made = work((*fields)->snapshot, std::optional<Made>());
  }
  if (between) between(id);
  std::optional<ProgressSnapshot> report;
  ScanProgressSink sink;
  {
    auto fields = scan.lock();
    if (!fields) return std::unexpected(fields.error());
    StoredScanFields& stored = **fields;
    if (stored.revision != read_revision) made = work(stored.snapshot, std::move(made));
    report = swap(stored, *made);
    if (report) sink = stored.progress_sink;
  }
  if (report) deliver_progress(sink, std::move(*report));
  return {};
}

}  // namespace

std::expected<storage::StorageTree, RepositoryError> ScanRepository::measure_item(
    std::string_view path, storage::RiskRules rules) const {
  ScanOptions options;
  options.root = std::string(path);
  options.risk_rules = std::move(rules);
  ScanOutcome outcome = run_one_off(*owner_->state, std::move(options));
  if (auto* failed = std::get_if<ScanFailure>(&outcome)) {
    return std::unexpected(RepositoryError::operation(failed->message()));
  }
  return std::move(std::get<CompletedScan>(outcome).tree);
}

// Every branch is measured before the first is grafted, and all are grafted at once: the
// grafts are worked out beside the scan's readers and swapped in under one hold of it (worked
// out again in that hold when the scan changed meanwhile), so a path rescan of this scan copies
// its tree from before the outcome or with all of it, never with some deleted items gone and
// others still shown, and the page's reads of the scan are not turned away while a large tree
// is copied.
std::expected<void, RepositoryError> ScanRepository::apply_deletion_outcomes(
    ScanId id, const std::vector<std::string>& deleted_paths) const {
  RepositoryState& state = *owner_->state;
  if (deleted_paths.empty()) return {};
  ScanOptions scan_options;
  std::optional<storage::NormalizedWindowsPath> root;
  std::string root_text;
  {
    auto scan = state.lookup(id);
    if (!scan) return std::unexpected(scan.error());
    auto fields = (*scan)->lock_shared();
    if (!fields) return std::unexpected(fields.error());
    const StoredScanFields& stored = **fields;
    root_text = storage::snapshot_root_path(stored.snapshot);
    root = storage::normalize_windows_path(root_text);
    scan_options = stored.options;
  }
  // The basket serves every scan, so a deletion may hold items another scan collected: apart
  // from its root or a folder above it, this scan never held them, and measuring their
  // folders would only fail its own grafts. The root itself or a folder above it gone, the
  // root is the branch: the folder above it is no part of the scan (for a folder below a
  // drive root, the whole drive) and could never be grafted.
  std::vector<std::string> in_scan;
  bool root_deleted = false;
  for (const std::string& path : deleted_paths) {
    const auto normalized = storage::normalize_windows_path(path);
    if (storage::windows_path_is_within(*root, normalized)) {
      root_deleted = root_deleted || storage::parent_windows_path(normalized).has_value();
    } else if (storage::windows_path_is_within(normalized, *root)) {
      in_scan.push_back(path);
    }
  }
  const std::vector<Branch> branches = root_deleted ? std::vector<Branch>{Branch{root_text, *root}}
                                                    : affected_branches(*state.host, in_scan);
  if (branches.empty()) return {};
  std::vector<ScanOptions> options;
  for (const Branch& branch : branches) {
    options.push_back(branch.normalized == *root
                          ? scan_options
                          : ScanOptions::for_subpath(scan_options, branch.path));
  }

  struct Measured {
    const Branch* branch;
    storage::ScanSnapshot fresh;
  };
  std::vector<Measured> measured;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    ScanOutcome outcome = run_one_off(state, std::move(options[i]));
    if (auto* failed = std::get_if<ScanFailure>(&outcome)) {
      failures.push_back(failed->message());
      continue;
    }
    auto& completed = std::get<CompletedScan>(outcome);
    measured.push_back({&branches[i], storage::build_scan_snapshot(std::move(completed.tree),
                                                                   std::move(completed.modified_times))});
  }

  if (!measured.empty()) {
    // The measured branches grafted one after another into `current`; a branch that cannot
    // be grafted ends the run, the ones before it stay grafted.
    struct Grafts {
      std::optional<storage::ScanSnapshot> snapshot;
      std::uint64_t count = 0;
      std::expected<void, RepositoryError> outcome;
    };
    const auto graft_all = [&measured](const storage::ScanSnapshot& current) {
      Grafts grafts;
      for (const Measured& branch : measured) {
        const storage::ScanSnapshot& into = grafts.snapshot ? *grafts.snapshot : current;
        const std::string& path = branch.branch->path;
        auto node = storage::find_node_by_path(into.tree, path);
        if (!node) {
          grafts.outcome = std::unexpected(RepositoryError::operation(
              "The affected branch " + path + " is no longer in the Scan"));
          break;
        }
        auto grafted = storage::graft_subtree(into, *node, branch.fresh);
        if (!grafted) {
          grafts.outcome = std::unexpected(RepositoryError::operation(grafted.error().message()));
          break;
        }
        grafts.snapshot = std::move(*grafted);
        grafts.count += 1;
      }
      return grafts;
    };

    // Looked up again: the scan may have been forgotten while the branches were measured.
    auto scan = state.lookup(id);
    if (!scan) return std::unexpected(scan.error());
    std::expected<void, RepositoryError> outcome;
    auto changed = change_beside_readers<Grafts>(
        **scan, state.seams.before_graft_swap, id,
        [&](const storage::ScanSnapshot& current, std::optional<Grafts>) {
          return graft_all(current);
        },
        [&](StoredScanFields& stored, Grafts& grafts) -> std::optional<ProgressSnapshot> {
          outcome = grafts.outcome;
          if (grafts.count == 0) return std::nullopt;
          std::swap(stored.snapshot, *grafts.snapshot);
          stored.revision += grafts.count;
          return settle_stale_status(stored);
        });
    if (!changed) return changed;
    if (!outcome) return outcome;
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const std::string& failure : failures) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(failure);
  }
  return std::unexpected(RepositoryError::operation(std::move(joined)));
}

std::expected<void, RepositoryError> ScanRepository::refresh_paths(
    ScanId id, storage::StorageTree merged, const std::vector<std::string>& refreshed_paths,
    const std::vector<storage::KnownModifiedTime>& modified_times) const {
  RepositoryState& state = *owner_->state;
  auto scan = state.lookup(id);
  if (!scan) return std::unexpected(scan.error());
  // Worked out again on the tree already built when the scan changed meanwhile.
  return change_beside_readers<storage::ScanSnapshot>(
      **scan, state.seams.before_refresh_swap, id,
      [&](const storage::ScanSnapshot& current, std::optional<storage::ScanSnapshot> earlier) {
        return storage::refresh_snapshot_for_paths(
            current, earlier ? std::move(earlier->tree) : std::move(merged), refreshed_paths,
            modified_times);
      },
      [](StoredScanFields& stored,
         storage::ScanSnapshot& refreshed) -> std::optional<ProgressSnapshot> {
        stored.revision += 1;
        std::swap(stored.snapshot, refreshed);
        // The scan's line counts what it now holds, the measured folders included.
        count_tree_into(stored.final_progress, stored.snapshot.tree);
        return stored.final_progress;
      });
}

std::expected<InstallReceipt, RepositoryError> ScanRepository::install_elevated_tree(
    ScanId id, storage::StorageTree merged,
    const std::vector<storage::KnownModifiedTime>& modified_times) const {
  const SharedState& state = owner_->state;
  const ScanId new_id = state->manager.next_scan_id();
  if (!merged.nodes.contains(merged.root_id))
    stop_program("a StorageTree always contains its root");
  std::string root_path = merged.nodes.path(merged.root_id);

  auto old = state->lookup(id);
  if (!old) return std::unexpected(old.error());
  ScanOptions options;
  ProgressSnapshot final_progress;
  ScanProgressSink sink;
  std::vector<std::optional<std::string>> changed;
  {
    auto fields = (*old)->lock();
    if (!fields) return std::unexpected(fields.error());
    (*old)->stop_staleness();  // the new scan supersedes it
    options = (*fields)->options;
    final_progress = (*fields)->final_progress;
    sink = (*fields)->progress_sink;
    // The merged tree holds what was measured from before these changes on, and the new
    // scan's watch starts only now: what the old scan saw is looked at again.
    for (const AppliedChange& change : (*fields)->applied_changes) {
      if (change.path) changed.push_back(change.path);
    }
  }
  final_progress.scan_id = new_id;
  final_progress.current_path = std::move(root_path);
  final_progress.state = ScanState::Completed;
  count_tree_into(final_progress, merged);  // what was measured, not the old scan's counts

  storage::ScanSnapshot snapshot = storage::new_scan_snapshot(std::move(merged), modified_times);
  book_changes_again(snapshot, changed);
  ProgressSnapshot record = final_progress;
  if (auto branch = storage::stale_branch_to_refresh(snapshot)) {
    record.state = ScanState::Stale;
    record.current_path = std::move(*branch);
  }
  auto armed = arm_staleness(state, new_id, std::move(snapshot), std::move(options),
                             std::move(record), sink, false);
  // Read when delivered: deletions applied to the new scan before then may have settled it.
  auto still_stale = [state, new_id]() -> std::optional<ProgressSnapshot> {
    auto scan = state->lookup(new_id);
    if (!scan) return std::nullopt;
    auto fields = (*scan)->lock_shared();
    if (!fields || (*fields)->final_progress.state != ScanState::Stale) return std::nullopt;
    return (*fields)->final_progress;
  };
  return InstallReceipt(std::move(std::get<Armed>(armed).start_signal), std::move(final_progress),
                        std::move(still_stale), std::move(sink), new_id);
}

void InstallReceipt::deliver() && {
  deliver_progress(sink_, std::move(progress_));
  // The page learns which branch is still stale as it would from the watcher, after the end.
  if (still_stale_) {
    if (auto stale = still_stale_()) deliver_progress(sink_, std::move(*stale));
  }
  release_start_signal(start_);
  sink_ = nullptr;
  still_stale_ = nullptr;
}

}  // namespace tallowbee::scanner
