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

std::int32_t signed_hresult(std::uint32_t hresult) { return static_cast<std::int32_t>(hresult); }

FileOperationOutcome failed_outcome(std::string path, const platform::HostError& error) {
  return {std::move(path), error.message(), signed_hresult(error.hresult()), FileDisposition::None};
}

class HostFileOperation final : public FileOperationHost {
 public:
  std::expected<void, platform::HostError> prepare(std::string_view path) override {
    auto status = platform::read_file_status(path);
    if (!status) return std::unexpected(status.error());
    return {};
  }

  std::expected<void, platform::HostError> perform(std::span<const std::string> queued,
                                                   bool permanent,
                                                   FileOperationSinks& sinks) override {
    for (std::size_t i = 0; i < queued.size(); ++i) {
      sinks.pre_delete(i);
      if (permanent) {
        auto removed = platform::remove_item_tree(
            queued[i], [&](std::string_view, const platform::HostError& inner) {
              sinks.post_delete(i, signed_hresult(inner.hresult()), false, false);
            });
        sinks.post_delete(i, removed ? 0 : signed_hresult(removed.error().hresult()), true, false);
      } else {
        auto trashed = platform::move_to_trash(queued[i]);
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
    return !status && status.error().not_found();
  }
};

// The records, the started and finished bookkeeping and the callback of one batch. Three locks,
// never two held at once, and none held while the callback runs.
class Relay final : public FileOperationSinks {
 public:
  Relay(std::span<const std::string> queued, const FileOperationProgress& progress,
        FileOperationHost& host)
      : queued_(queued), progress_(progress), host_(host) {}

  void pre_delete(std::size_t index) override {
    if (!progress_) return;
    const std::string& path = queued_[index];
    std::optional<std::string> previous;
    {
      std::lock_guard lock(current_mutex_);
      if (current_ && same_normalized_path(*current_, path)) return;
      previous = std::exchange(current_, path);
    }
    if (previous) {
      FileOperationOutcome outcome;
      {
        std::lock_guard lock(records_mutex_);
        outcome = deletion_outcome_for_item(*previous, records_, std::nullopt, host_);
      }
      report_item_finished(outcome);
    }
    progress_(FileOperationEvent{FileOperationEvent::Kind::Started, path, {}});
  }

  void post_delete(std::size_t index, std::int32_t hresult, bool is_item_itself,
                   bool newly_created) override {
    std::lock_guard lock(records_mutex_);
    records_.push_back(PostDeleteRecord{queued_[index], hresult, is_item_itself, newly_created});
  }

  std::vector<PostDeleteRecord> records() {
    std::lock_guard lock(records_mutex_);
    return records_;
  }

  // At most one finished event per normalized path.
  void report_item_finished(const FileOperationOutcome& outcome) {
    if (!progress_) return;
    {
      std::lock_guard lock(finished_mutex_);
      for (const std::string& done : finished_) {
        if (same_normalized_path(done, outcome.path)) return;
      }
      finished_.push_back(outcome.path);
    }
    progress_(FileOperationEvent{FileOperationEvent::Kind::Finished, outcome.path, outcome});
  }

 private:
  std::span<const std::string> queued_;
  const FileOperationProgress& progress_;
  FileOperationHost& host_;
  std::mutex records_mutex_;
  std::vector<PostDeleteRecord> records_;
  std::mutex current_mutex_;
  std::optional<std::string> current_;
  std::mutex finished_mutex_;
  std::vector<std::string> finished_;
};

std::string hresult_text(std::int32_t hresult) {
  char text[16];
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
    if (record.hresult < 0) {
      return {std::string(path), "Windows returned HRESULT 0x" + hresult_text(record.hresult),
              record.hresult, FileDisposition::None};
    }
    if (record.is_item_itself) last_itself = &record;
    last = &record;
  }
  // A report alone is not enough: the item must really be gone from its path.
  const PostDeleteRecord* deciding = last_itself ? last_itself : last;
  if (deciding != nullptr && host.item_is_gone(path)) {
    return {std::string(path), std::nullopt, std::nullopt,
            deciding->newly_created ? FileDisposition::Recycled : FileDisposition::Destroyed};
  }
  if (perform_error) return failed_outcome(std::string(path), *perform_error);
  return {std::string(path), "Windows did not report a result for this item", std::nullopt,
          FileDisposition::None};
}

std::expected<FileOperationResult, std::string> delete_with_file_operation(
    const std::vector<std::string>& paths, bool permanent, std::optional<std::uint64_t>,
    const FileOperationProgress& progress, FileOperationHost& host) {
  FileOperationResult result;
  std::vector<std::string> queued;
  for (const std::string& path : paths) {
    if (auto prepared = host.prepare(path); !prepared) {
      result.outcomes.push_back(failed_outcome(path, prepared.error()));
      continue;
    }
    queued.push_back(path);
  }
  Relay relay(queued, progress, host);
  std::optional<platform::HostError> perform_error;
  if (!queued.empty()) {
    if (auto performed = host.perform(queued, permanent, relay); !performed) {
      perform_error = performed.error();
    }
  }
  result.operations_aborted = host.any_operations_aborted();
  const std::vector<PostDeleteRecord> records = relay.records();
  for (const std::string& path : queued) {
    result.outcomes.push_back(deletion_outcome_for_item(path, records, perform_error, host));
  }
  for (const FileOperationOutcome& outcome : result.outcomes) relay.report_item_finished(outcome);
  return result;
}

std::expected<FileOperationResult, std::string> run_file_operation_thread(
    const std::vector<std::string>& paths, bool permanent, std::optional<std::uint64_t> owner_window,
    FileOperationProgress progress, std::shared_ptr<FileOperationHost> host) {
  if (paths.empty()) return FileOperationResult{};
  std::optional<std::expected<FileOperationResult, std::string>> answer;
  try {
    std::thread worker([&] {
      // Nothing may escape the thread: that would end the process.
      try {
        platform::set_current_thread_name("tallowbee-file-operation");
        answer = delete_with_file_operation(paths, permanent, owner_window, progress, *host);
      } catch (...) {
        answer.reset();
      }
    });
    worker.join();
  } catch (const std::system_error& error) {
    return std::unexpected("Could not start the deletion worker: " +
                           platform::os_error_text(platform::win32_from_errno(error.code().value())));
  }
  if (!answer) return std::unexpected(std::string("The deletion worker stopped unexpectedly"));
  return std::move(*answer);
}

}  // namespace tallowbee::cleanup
