// A directory job on a pool thread: one read_directory turned into the messages its
// coordinator merges.
#include "scan_run.h"

#include <exception>
#include <utility>

namespace tallowbee::scanner::detail {
namespace {

using storage::NodeKind;

storage::NodeKind tree_kind_of(const DirectoryEntry& entry) {
  switch (entry.kind) {
    case DirectoryEntryKind::File: return NodeKind::file();
    case DirectoryEntryKind::Folder: return NodeKind::folder();
    case DirectoryEntryKind::Link: return NodeKind::name_surrogate(entry.link_kind);
  }
  return NodeKind::file();
}

// Turns read_directory's sink calls into batches, holding back the last buffer of a
// directory other than the root so it travels with the outcome.
class JobListener final : public DirectoryListener {
 public:
  explicit JobListener(DirectoryJob& job) : job_(job) {}

  void progress(std::string_view path, std::uint64_t files, std::uint64_t folders,
                std::uint64_t bytes) override {
    job_.reporter->add_batch(path, files, folders, bytes);
  }

  bool sink(DirectoryMessage message) override {
    if (auto* volume = std::get_if<VolumeMessage>(&message)) {
      return job_.sender.send(BatchPart{job_.node, *volume});
    }
    PreparedEntries prepared = prepare(std::get<EntriesMessage>(message));
    if (job_.node == kRootNode) return job_.sender.send(BatchPart{job_.node, std::move(prepared)});
    bool open = true;
    if (held_) open = job_.sender.send(BatchPart{job_.node, std::move(*held_)});
    held_ = std::move(prepared);
    return open;
  }

  void finish(DirectoryOutcome outcome) {
    if (held_) {
      job_.sender.send(BatchFinal{job_.node, std::move(*held_), std::move(outcome)});
    } else {
      job_.sender.send(BatchFinished{job_.node, std::move(outcome)});
    }
    held_.reset();
  }

  void stopped() {
    if (held_) job_.sender.send(BatchPart{job_.node, std::move(*held_)});
    held_.reset();
    job_.sender.send(BatchWorkerStopped{job_.node});
  }

 private:
  // The tree entries of one buffer, as the coordinator would make them.
  PreparedEntries prepare(EntriesMessage& message) const {
    PreparedEntries prepared;
    std::size_t count = message.entries.size();
    prepared.entries.reserve(count);
    prepared.path_ends.reserve(count);
    prepared.modified_times.reserve(count);
    std::string_view parent = job_.tree_path;
    bool separator = parent.empty() || parent.back() != '\\';
    std::size_t names = 0;
    for (const DirectoryEntry& entry : message.entries) names += entry.name.size();
    prepared.paths.reserve(count * (parent.size() + 1) + names);
    for (DirectoryEntry& entry : message.entries) {
      storage::TreeEntry& tree_entry = prepared.entries.emplace_back();
      prepared.paths.append(parent);
      if (separator) prepared.paths.push_back('\\');
      prepared.paths.append(entry.name);
      prepared.path_ends.push_back(static_cast<std::uint32_t>(prepared.paths.size()));
      tree_entry.kind = tree_kind_of(entry);
      if (entry.kind == DirectoryEntryKind::File) {
        tree_entry.measured_size = storage::StorageSize{entry.logical_bytes, entry.size_on_disk_bytes};
        if (entry.file_id) tree_entry.identity = storage::FileIdentity{entry.volume_serial, *entry.file_id};
        tree_entry.flags = storage::EntryFlags(entry.flags);
      } else if (entry.kind == DirectoryEntryKind::Link) {
        tree_entry.link_target = std::move(entry.link_target);
      }
      prepared.modified_times.push_back(entry.modified_at_epoch_seconds);
    }
    return prepared;
  }

  DirectoryJob& job_;
  std::optional<PreparedEntries> held_;
};

}  // namespace

void read_directory_job(DirectoryJob job, DirectoryHost& host) {
  bool faulted = false;
  try {
    JobListener listener(job);
    bool stopped = false;
    DirectoryOutcome outcome;
    try {
      outcome = read_directory(host, job.read_path, job.expected_root_serial,
                               job.node == kRootNode, *job.cancel, listener);
    } catch (...) {
      stopped = true;  // the payload is discarded; the coordinator fails the scan
    }
    if (stopped) {
      listener.stopped();
    } else {
      listener.finish(std::move(outcome));
    }
  } catch (...) {
    // Outside the guarded call: the run fails once every job has ended. The message
    // keeps the coordinator from waiting for this directory's outcome meanwhile.
    faulted = true;
    try {
      job.sender.send(BatchWorkerStopped{job.node});
    } catch (...) {
    }
  }
  auto scope = std::move(job.scope);
  job = DirectoryJob{};  // release the path, the sender and the rest before counting out
  scope->end(faulted);
}

}  // namespace tallowbee::scanner::detail
