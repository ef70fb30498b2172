/*
 * Deletes a batch of paths one after another on a worker thread and works out from the host's
 * reports what became of each. run_file_operation_thread starts and joins the thread, in which
 * delete_with_file_operation prepares the paths, lets the host perform the queued ones and
 * collects the outcomes. The host talks back through Relay, which asks the guard before an item
 * and stores the reports after it. Starting an item also finishes the previous one, so an item's
 * reports must be in before the next item starts. Success needs both a report without an error and
 * a path that is gone.
 */
#include "tallowbee/cleanup/file_operation.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "tallowbee/cleanup/paths.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/platform/trash.h"
#include "tallowbee/platform/tree_removal.h"

namespace tallowbee::cleanup {
namespace {

// Failure codes have the top bit set and so turn negative: 0x80070005 becomes -2147024891.
// deletion_outcome_for_item relies on this when it tests for values below zero.
std::int32_t signed_hresult(std::uint32_t hresult) { return static_cast<std::int32_t>(hresult); }

FileOperationOutcome failed_outcome(std::string path, const platform::HostError& error) {
  return {std::move(path), error.message(), signed_hresult(error.hresult()), FileDisposition::None};
}

class HostFileOperation final : public FileOperationHost {
 public:
  // Reads the status only to see whether the path can be reached. A path that fails here is never
  // queued and gets this error as its outcome.
  std::expected<void, platform::HostError> prepare(std::string_view path) override {
    auto status = platform::read_file_status(path);
    if (!status) return std::unexpected(status.error());
    return {};
  }

  // Failures of single items go to the sinks and do not stop the loop, so the return value is
  // success even when each item failed.
  std::expected<void, platform::HostError> perform(std::span<const std::string> queued,
                                                   bool permanent,
                                                   FileOperationSinks& sinks) override {
    for (std::size_t i = 0; i < queued.size(); ++i) {
      // A skipped item leaves no report behind; Relay has kept the guard's reason and uses it for
      // the outcome.
      if (!sinks.pre_delete(i)) continue;
      if (permanent) {
        auto removed = platform::remove_item_tree(
            queued[i], [&](std::string_view, const platform::HostError& inner) {
              // A failure inside a folder is filed under the queued folder's index, but not as the
              // folder itself. It arrives before the folder's own report, so its code is the one
              // shown for the folder.
              sinks.post_delete(i, signed_hresult(inner.hresult()), false, false);
            });
        sinks.post_delete(i, removed ? 0 : signed_hresult(removed.error().hresult()), true, false);
      } else {
        auto trashed = platform::move_to_trash(queued[i]);
        // The last argument is what later tells Recycled from Destroyed, so it is true only when
        // the move to the trash succeeded.
        sinks.post_delete(i, trashed ? 0 : signed_hresult(trashed.error().hresult()), true,
                          trashed.has_value());
      }
    }
    return {};
  }

  // Nothing here asks the user, so nothing is aborted.
  bool any_operations_aborted() override { return false; }

  bool item_is_gone(std::string_view path) override {
    auto status = platform::read_file_status(path);
    // Only a "not found" answer proves the item gone. Another error, such as denied access, leaves
    // the question open and counts as still there.
    return !status && status.error().not_found();
  }
};

// The records, the guard's refusals, the started and finished bookkeeping and the callback of
// one batch. Three locks, never two held at once, and none held while the callback or the
// guard runs.
class Relay final : public FileOperationSinks {
 public:
  // Keeps a view and references, not copies, so the queue, callback, host and guard must outlive
  // this object.
  Relay(std::span<const std::string> queued, const FileOperationProgress& progress,
        FileOperationHost& host, const FileOperationGuard& guard)
      : queued_(queued), progress_(progress), host_(host), guard_(guard) {}

  // Returns whether the host may go on with the item. For A allowed, B refused and C allowed, the
  // events are A started, A finished, B finished, C started; C is finished by the last pass in
  // delete_with_file_operation.
  bool pre_delete(std::size_t index) override {
    const std::string& path = queued_[index];
    std::optional<std::string> refusal = guard_ ? guard_(path) : std::nullopt;
    const bool refused = refusal.has_value();
    if (refused) {
      std::lock_guard lock(records_mutex_);
      refusals_.emplace_back(path, std::move(*refusal));
    }
    // Without a callback the event bookkeeping is skipped, but the refusal above is already
    // stored, because the outcome needs it either way.
    if (!progress_) return !refused;
    std::optional<std::string> previous;
    {
      std::lock_guard lock(current_mutex_);
      // A repeated start of the current item is let through without a second Started event.
      if (!refused && current_ && same_normalized_path(*current_, path)) return true;
      // A refused item never becomes the current one, so it gets a Finished event without a
      // Started one. The previous item is taken out here and reported below, after the lock is
      // released.
      previous = std::exchange(current_, refused ? std::nullopt : std::optional(path));
    }
    // The operation is still running, so there is no overall error to pass yet.
    if (previous) report_item_finished(outcome_of(*previous, std::nullopt));
    if (refused) {
      report_item_finished(outcome_of(path, std::nullopt));
      return false;
    }
    progress_(FileOperationEvent{FileOperationEvent::Kind::Started, path, {}});
    return true;
  }

  void post_delete(std::size_t index, std::int32_t hresult, bool is_item_itself,
                   bool newly_created) override {
    // Only stores the report. One item can have several, and they are judged together in
    // outcome_of.
    std::lock_guard lock(records_mutex_);
    records_.push_back(PostDeleteRecord{queued_[index], hresult, is_item_itself, newly_created});
  }

  // A refused item fails with the guard's reason; any other as the host's reports say.
  FileOperationOutcome outcome_of(const std::string& path,
                                  const std::optional<platform::HostError>& perform_error) {
    // The lock stays held while the host is asked whether the item is gone. item_is_gone must
    // therefore not call post_delete, which takes the same lock.
    std::lock_guard lock(records_mutex_);
    for (const auto& [refused, reason] : refusals_) {
      if (same_normalized_path(refused, path)) {
        return {path, reason, std::nullopt, FileDisposition::None};
      }
    }
    return deletion_outcome_for_item(path, records_, perform_error, host_);
  }

  // At most one finished event per normalized path.
  void report_item_finished(const FileOperationOutcome& outcome) {
    if (!progress_) return;
    {
      std::lock_guard lock(finished_mutex_);
      for (const std::string& done : finished_) {
        if (same_normalized_path(done, outcome.path)) return;
      }
      // Entered before the callback runs and under the same lock as the search, so two callers
      // cannot both find the path missing. The first outcome reported for a path is the one that
      // stands.
      finished_.push_back(outcome.path);
    }
    progress_(FileOperationEvent{FileOperationEvent::Kind::Finished, outcome.path, outcome});
  }

 private:
  std::span<const std::string> queued_;
  const FileOperationProgress& progress_;
  FileOperationHost& host_;
  const FileOperationGuard& guard_;
  std::mutex records_mutex_;
  std::vector<PostDeleteRecord> records_;
  std::vector<std::pair<std::string, std::string>> refusals_;  // path, reason
  std::mutex current_mutex_;
  std::optional<std::string> current_;
  std::mutex finished_mutex_;
  std::vector<std::string> finished_;
};

std::string hresult_text(std::int32_t hresult) {
  char text[16];
  // The unsigned cast turns -2147024891 back into 80070005. Eight digits and the terminator fit
  // well within the 16 characters.
  std::snprintf(text, sizeof text, "%08X", static_cast<std::uint32_t>(hresult));
  return text;
}

}  // namespace

std::shared_ptr<FileOperationHost> host_file_operation() {
  return std::make_shared<HostFileOperation>();
}

FileOperationOutcome deletion_outcome_for_item(std::string_view path,
                                               std::span<const PostDeleteRecord> records,
                                               const std::optional<platform::HostError>& perform_error,
                                               FileOperationHost& host) {
  const PostDeleteRecord* last_itself = nullptr;
  const PostDeleteRecord* last = nullptr;
  for (const PostDeleteRecord& record : records) {
    if (!same_normalized_path(record.path, path)) continue;
    // The first error among the item's reports decides at once, whatever later reports say: a
    // folder with one inner failure has failed.
    if (record.hresult < 0) {
      return {std::string(path), "Windows returned HRESULT 0x" + hresult_text(record.hresult),
              record.hresult, FileDisposition::None};
    }
    if (record.is_item_itself) last_itself = &record;
    last = &record;
  }
  // A report alone is not enough: the item must really be gone from its path.
  const PostDeleteRecord* deciding = last_itself ? last_itself : last;
  // With no report at all the item does not count as deleted, even if its path is gone. Otherwise
  // the item's own last report is preferred to one about its contents for telling Recycled from
  // Destroyed.
  if (deciding != nullptr && host.item_is_gone(path)) {
    return {std::string(path), std::nullopt, std::nullopt,
            deciding->newly_created ? FileDisposition::Recycled : FileDisposition::Destroyed};
  }
  // The error of the whole operation is used only for items whose own reports settled nothing.
  if (perform_error) return failed_outcome(std::string(path), *perform_error);
  return {std::string(path), "Windows did not report a result for this item", std::nullopt,
          FileDisposition::None};
}

std::expected<FileOperationResult, std::string> delete_with_file_operation(
    const std::vector<std::string>& paths, bool permanent, std::optional<std::uint64_t>,
    const FileOperationProgress& progress, FileOperationHost& host,
    const FileOperationGuard& guard) {
  FileOperationResult result;
  std::vector<std::string> queued;
  for (const std::string& path : paths) {
    if (auto prepared = host.prepare(path); !prepared) {
      // Items that fail here enter the result before the queued ones. For A, B, C with B failing,
      // the outcomes come as B, A, C, so callers must match them by path and not by position.
      result.outcomes.push_back(failed_outcome(path, prepared.error()));
      continue;
    }
    queued.push_back(path);
  }
  Relay relay(queued, progress, host, guard);
  std::optional<platform::HostError> perform_error;
  if (!queued.empty()) {
    if (auto performed = host.perform(queued, permanent, relay); !performed) {
      // The error is kept and not returned, because items finished before it still have valid
      // outcomes.
      perform_error = performed.error();
    }
  }
  result.operations_aborted = host.any_operations_aborted();
  for (const std::string& path : queued)
    result.outcomes.push_back(relay.outcome_of(path, perform_error));
  // Covers what was not reported during the run: failed preparations, the last started item and
  // items never reached. Paths already finished are filtered out by Relay.
  for (const FileOperationOutcome& outcome : result.outcomes) relay.report_item_finished(outcome);
  return result;
}

std::expected<FileOperationResult, std::string> run_file_operation_thread(
    const std::vector<std::string>& paths, bool permanent,
    std::optional<std::uint64_t> owner_window, FileOperationProgress progress,
    std::shared_ptr<FileOperationHost> host, FileOperationGuard guard) {
  if (paths.empty()) return FileOperationResult{};
  std::optional<std::expected<FileOperationResult, std::string>> answer;
  try {
    // Capturing by reference works because the join below comes before the return, so the locals
    // outlive the worker.
    std::thread worker([&] {
      // Nothing may escape the thread: that would end the process.
      try {
        platform::set_current_thread_name("tallowbee-file-operation");
        answer = delete_with_file_operation(paths, permanent, owner_window, progress, *host, guard);
      } catch (...) {
        // An empty answer is how an exception in the worker reaches the caller, who turns it into
        // an error text after the join.
        answer.reset();
      }
    });
    worker.join();
  } catch (const std::system_error& error) {
    // The thread constructor throws system_error when no thread can be started; its code is
    // converted so that the text comes from the same source as other system errors.
    return std::unexpected("Could not start the deletion worker: " +
                           platform::os_error_text(platform::win32_from_errno(error.code().value())));
  }
  if (!answer) return std::unexpected(std::string("The deletion worker stopped unexpectedly"));
  return std::move(*answer);
}

}  // namespace tallowbee::cleanup
