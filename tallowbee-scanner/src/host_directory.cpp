// The scanner's directory host over the platform's reader: the real disk in the
// Windows shape. Every listing level is served by the one host listing, which always
// knows the full file id. The volume mark is the host's mount id.
#include "tallowbee/platform/directory_reader.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/volumes.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/scanner/pool.h"
#include "forwarding_host.h"
#include "host_failure.h"
#include "listing_spares.h"

#include <utility>

namespace tallowbee::scanner {
namespace {

using detail::failure_of;

// The records the thread's last directory let go of: a scan opens one for every folder,
// and the next on that thread takes them over instead of growing its own from nothing.
thread_local std::vector<platform::DirectoryRecord> spare_records;

class HostOpenDirectory final : public OpenDirectory {
 public:
  explicit HostOpenDirectory(platform::DirectoryReader reader, bool listed = false)
      : reader_(std::move(reader)), scratch_(std::move(spare_records)), listed_(listed) {}
  ~HostOpenDirectory() override {
    if (scratch_.capacity() > spare_records.capacity()) spare_records = std::move(scratch_);
  }
  HostOpenDirectory(const HostOpenDirectory&) = delete;
  HostOpenDirectory& operator=(const HostOpenDirectory&) = delete;

  // A folder opened as listed has its volume borne out by its first buffer, so that
  // buffer is read now and handed out by the first list().
  std::expected<std::uint32_t, HostFailure> volume_serial() override {
    if (listed_ && !first_) first_ = reader_.read_batch(scratch_);
    return reader_.volume_serial();
  }

  std::uint64_t volume_mark() override { return reader_.mount_id(); }

  // A folder opened as listed never read its own.
  std::optional<FileId> file_id() override {
    if (listed_) return std::nullopt;
    return reader_.file_id();
  }

  std::optional<std::string> file_system_name() override { return reader_.file_system_name(); }

  std::expected<void, HostFailure> list(ListingLevel, bool restart,
                                        std::vector<ListingRecord>& records) override {
    if (restart && started_) {
      if (auto rewound = reader_.rewind(); !rewound) return std::unexpected(failure_of(rewound.error()));
    }
    started_ = true;
    auto more = first_ ? *std::exchange(first_, std::nullopt) : reader_.read_batch(scratch_);
    if (!more) return std::unexpected(failure_of(more.error()));
    if (!*more) {
      // The host leaves "." and ".." out; on Windows they fill the first buffer, so an
      // empty folder still gives one buffer, without entries, before the end.
      if (restart) return {};
      return std::unexpected(HostFailure{kHresultNoMoreFiles, "no more files"});
    }
    records.reserve(scratch_.size());
    for (auto& r : scratch_) {
      ListingRecord& out = records.emplace_back();
      // The record keeps its name's room for the next buffer; the copy comes from the pool.
      out.name = detail::NamePool::take(r.name);
      out.end_of_file = static_cast<std::int64_t>(r.status.logical_bytes);
      out.allocation_size = static_cast<std::int64_t>(r.status.allocated_bytes);
      out.last_write_time = r.status.last_write_time;
      out.attributes = r.status.attributes;
      out.reparse_tag = r.status.reparse_tag;
      out.file_id = r.status.file_id;
      out.link_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.status.link_count, UINT32_MAX));
      out.link_substitute_name = std::move(r.link_target);
    }
    return {};
  }

 private:
  platform::DirectoryReader reader_;
  std::vector<platform::DirectoryRecord> scratch_;
  std::optional<std::expected<bool, platform::HostError>> first_;  // read ahead, not yet listed
  bool listed_;
  bool started_ = false;
};

class HostDirectoryHost final : public DirectoryHost {
 public:
  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) override {
    auto reader = platform::DirectoryReader::open(path);
    if (!reader) return std::unexpected(failure_of(reader.error()));
    return std::make_unique<HostOpenDirectory>(std::move(*reader));
  }

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_listed_directory(
      std::string_view path, std::uint32_t serial, std::uint64_t mark) override {
    auto reader = platform::DirectoryReader::open_listed(path, {serial, mark});
    if (!reader) return std::unexpected(failure_of(reader.error()));
    return std::make_unique<HostOpenDirectory>(std::move(*reader), true);
  }

  std::optional<std::string> volume_name_for_mount_point(std::string_view path) override {
    return platform::volume_name_of_mount_point(path);
  }

  std::optional<std::string> read_link_substitute_name(std::string_view path) override {
    auto target = platform::read_link_target(path);
    if (!target) return std::nullopt;
    return std::move(*target);
  }

  std::optional<std::string> full_path_name(std::string_view path) override {
    auto host = platform::windows_path_to_host(path);
    if (!host) return std::nullopt;
    auto windows = platform::host_path_to_windows(*host);
    if (!windows) return std::nullopt;
    return std::move(*windows);
  }

  std::expected<std::string, HostFailure> canonical_path(std::string_view path) override {
    auto resolved = platform::resolve_final_path(path);
    if (!resolved) return std::unexpected(failure_of(resolved.error()));
    if (resolved->starts_with(R"(\\?\)")) return std::move(*resolved);
    return R"(\\?\)" + *resolved;
  }

  std::optional<std::int64_t> last_write_time(std::string_view path) override {
    auto status = platform::read_file_status(path, platform::LinkMode::Follow);
    if (!status) return std::nullopt;
    return status->last_write_time;
  }
};

// The real disk; it keeps nothing, so one serves every opened root.
DirectoryHost& disk_host() {
  static HostDirectoryHost disk;
  return disk;
}

class OpenedRootHost final : public detail::ForwardingDirectoryHost {
 public:
  OpenedRootHost(platform::UniqueFd root, std::string root_path)
      : ForwardingDirectoryHost(disk_host()), root_(std::move(root)), root_path_(std::move(root_path)) {}

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) override {
    if (path != root_path_) return inner().open_directory(path);
    auto reader = platform::DirectoryReader::reopen(root_.get());
    if (!reader) return std::unexpected(failure_of(reader.error()));
    return std::make_unique<HostOpenDirectory>(std::move(*reader));
  }

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_listed_directory(
      std::string_view path, std::uint32_t serial, std::uint64_t mark) override {
    if (path == root_path_) return open_directory(path);
    return inner().open_listed_directory(path, serial, mark);
  }

  std::expected<std::string, HostFailure> canonical_path(std::string_view path) override {
    if (path == root_path_) return root_path_;
    return inner().canonical_path(path);
  }

  std::optional<std::int64_t> last_write_time(std::string_view path) override {
    if (path != root_path_) return inner().last_write_time(path);
    auto status = platform::read_file_status_at(root_.get(), ".");
    if (!status) return std::nullopt;
    return status->last_write_time;
  }

 private:
  platform::UniqueFd root_;
  std::string root_path_;
};

}  // namespace

std::shared_ptr<DirectoryHost> host_directory_reader() {
  return std::make_shared<HostDirectoryHost>();
}

std::shared_ptr<DirectoryHost> host_directory_reader(platform::UniqueFd root,
                                                     std::string root_path) {
  return std::make_shared<OpenedRootHost>(std::move(root), std::move(root_path));
}

std::optional<std::size_t> available_processors() { return platform::available_processor_count(); }

}  // namespace tallowbee::scanner
