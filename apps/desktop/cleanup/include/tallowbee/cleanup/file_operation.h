// The deletion of an approved batch, to the Recycle Bin (this host's Trash) or permanently, on
// its own thread "tallowbee-file-operation", which the caller waits for. Each item reports one
// FileOperationOutcome; a progress callback gets a started event as an item begins and one
// finished event per normalized path. An item counts as deleted only when the host reported
// it removed and reading it afterwards (never following a link) gives not-found. A Recycle
// Bin request never falls back to permanent deletion. A guard, when given, is asked about each
// item just before it is deleted, and an item it refuses is left alone.
//
//   auto result = run_file_operation_thread(paths, /*permanent=*/false, std::nullopt, callback);
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::cleanup {

enum class FileDisposition { Recycled, Destroyed, None };

struct FileOperationOutcome {
  std::string path;  // as the caller passed it
  std::optional<std::string> failure_reason;  // present exactly when disposition is None
  std::optional<std::int32_t> hresult;
  FileDisposition disposition = FileDisposition::None;

  friend bool operator==(const FileOperationOutcome&, const FileOperationOutcome&) = default;
};

struct FileOperationResult {
  std::vector<FileOperationOutcome> outcomes;
  bool operations_aborted = false;
};

struct FileOperationEvent {
  enum class Kind { Started, Finished } kind = Kind::Started;
  std::string path;              // Started: the item's path as the caller passed it
  FileOperationOutcome outcome;  // Finished
};

using FileOperationProgress = std::function<void(const FileOperationEvent&)>;

// Why the item at the path may no longer be deleted, or nothing when it may.
using FileOperationGuard = std::function<std::optional<std::string>(std::string_view path)>;

// One report of the host about a queued item or something inside it.
struct PostDeleteRecord {
  std::string path;  // the queued item's path as the caller passed it
  std::int32_t hresult = 0;
  bool is_item_itself = false;
  bool newly_created = false;  // the item's copy in the Recycle Bin exists

  friend bool operator==(const PostDeleteRecord&, const PostDeleteRecord&) = default;
};

// What the host calls while it performs the batch, by index into the queued paths.
class FileOperationSinks {
 public:
  virtual ~FileOperationSinks() = default;
  // False: the item must not be deleted, and the host goes on with the next one.
  virtual bool pre_delete(std::size_t index) = 0;
  virtual void post_delete(std::size_t index, std::int32_t hresult, bool is_item_itself,
                           bool newly_created) = 0;
};

// The host's deletion; tests give one that fails where the disk cannot.
class FileOperationHost {
 public:
  virtual ~FileOperationHost() = default;
  // Whether the path names an item the batch can take.
  virtual std::expected<void, platform::HostError> prepare(std::string_view path) = 0;
  // Deletes the queued items in order, reporting through the sinks. An error is the whole
  // batch's: items without a usable report fail with it.
  virtual std::expected<void, platform::HostError> perform(std::span<const std::string> queued,
                                                           bool permanent,
                                                           FileOperationSinks& sinks) = 0;
  virtual bool any_operations_aborted() = 0;
  // True only when reading the item itself (no link followed) gives not-found.
  virtual bool item_is_gone(std::string_view path) = 0;
};

std::shared_ptr<FileOperationHost> host_file_operation();

// The outcome of one queued item from the records of the batch (Part of the batch's end).
FileOperationOutcome deletion_outcome_for_item(std::string_view path,
                                               std::span<const PostDeleteRecord> records,
                                               const std::optional<platform::HostError>& perform_error,
                                               FileOperationHost& host);

// The thread's body; the same arguments and result.
std::expected<FileOperationResult, std::string> delete_with_file_operation(
    const std::vector<std::string>& paths, bool permanent,
    std::optional<std::uint64_t> owner_window, const FileOperationProgress& progress,
    FileOperationHost& host, const FileOperationGuard& guard = {});

// No thread for an empty list. The owner window only parents the shell's dialogs on Windows;
// this host shows none.
std::expected<FileOperationResult, std::string> run_file_operation_thread(
    const std::vector<std::string>& paths, bool permanent,
    std::optional<std::uint64_t> owner_window, FileOperationProgress progress,
    std::shared_ptr<FileOperationHost> host = host_file_operation(), FileOperationGuard guard = {});

}  // namespace tallowbee::cleanup
