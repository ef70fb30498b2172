// Reading one directory of the disk being scanned, in the Windows shape. read_directory
// opens the directory by handle, checks its volume, and lists it buffer by buffer through
// three listing levels (stepping down once when a file system rejects the richer one);
// classify_entry turns one raw record into a DirectoryEntry. The host calls go through
// DirectoryHost, so tests can give faults that a real disk cannot.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/platform/file_attributes.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::scanner {

using FileId = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kHresultNoMoreFiles = 0x80070012;
inline constexpr std::size_t kListingBufferBytes = 65536;

// A failure of a host call: its HRESULT and the message in the system's form (text, a
// blank, the HRESULT in parentheses).
struct HostFailure {
  std::uint32_t hresult = 0;
  std::string message;
};

// One record of a listing buffer as the host reports it.
struct ListingRecord {
  std::string name;                 // UTF-8, lone surrogates kept
  std::int64_t end_of_file = 0;
  std::int64_t allocation_size = 0;
  std::int64_t last_write_time = 0;  // 100-ns ticks since 1601-01-01
  std::uint32_t attributes = 0;   // platform::file_attribute bits
  std::uint32_t reparse_tag = 0;  // a platform::reparse_tag value
  std::optional<FileId> file_id;     // full 128 bits, widened 64 bits, or none
  // A host that learns a link's substitute name while listing hands it over here;
  // otherwise classify_entry reads it from the link.
  std::optional<std::string> link_substitute_name;
  // Likewise how many names the file has, where the host tells (0: not told).
  std::uint32_t link_count = 0;
};

// The three listing levels, richest first.
enum class ListingLevel : std::uint8_t { IdExtended = 1, IdBoth = 2, Full = 3 };

class OpenDirectory {
 public:
  virtual ~OpenDirectory() = default;  // closes the handle; a failed close is ignored
  virtual std::expected<std::uint32_t, HostFailure> volume_serial() = 0;
  // The file-system name of the directory's volume, or nothing when the query fails.
  virtual std::optional<std::string> file_system_name() = 0;
  // Fills `records` with one buffer of the listing; `restart` on the first call of a
  // level. The end of the listing is the failure kHresultNoMoreFiles.
  virtual std::expected<void, HostFailure> list(ListingLevel level, bool restart,
                                                std::vector<ListingRecord>& records) = 0;
  // The host's own mark of the volume the directory lies in, for open_listed_directory
  // of the folders listed in it; 0 when the host keeps none.
  virtual std::uint64_t volume_mark() { return 0; }
  // The directory's own file id, when the host learned it with the volume serial.
  virtual std::optional<FileId> file_id() { return std::nullopt; }
};

class DirectoryHost {
 public:
  virtual ~DirectoryHost() = default;
  // Opens without following a link and without recalling cloud content.
  virtual std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) = 0;
  // Opens, the same way, a plain folder that was listed in a directory of volume `serial`
  // and mark `mark` (that directory's volume_mark()). The host may take the folder's
  // volume from there instead of asking again, as long as it still finds out when the
  // folder lies on another volume after all.
  virtual std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_listed_directory(
      std::string_view path, std::uint32_t serial, std::uint64_t mark) {
    (void)serial;
    (void)mark;
    return open_directory(path);
  }
  // The volume name mounted at `path` (a trailing backslash added), or nothing.
  virtual std::optional<std::string> volume_name_for_mount_point(std::string_view path) = 0;
  // The substitute name stored in a link, or nothing when it cannot be read.
  virtual std::optional<std::string> read_link_substitute_name(std::string_view path) = 0;
  // The full path the system makes of `path`, or nothing.
  virtual std::optional<std::string> full_path_name(std::string_view path) = 0;
  // The path resolved through the file system, links followed, in the verbatim
  // "\\?\" form.
  virtual std::expected<std::string, HostFailure> canonical_path(std::string_view path) = 0;
  // The last-write time in 100-ns ticks since 1601, links followed; nothing when unreadable.
  virtual std::optional<std::int64_t> last_write_time(std::string_view path) = 0;
};

enum class DirectoryEntryKind : std::uint8_t { File, Folder, Link };

struct DirectoryEntry {
  std::optional<FileId> file_id;
  std::uint64_t volume_serial = 0;
  std::string name;
  DirectoryEntryKind kind = DirectoryEntryKind::File;
  storage::NameSurrogateKind link_kind = storage::NameSurrogateKind::Other;  // for Link
  std::optional<std::string> link_target;                                   // for Link
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  std::uint64_t modified_at_epoch_seconds = 0;
  std::uint32_t link_count = 0;  // 0: not told
  bool is_directory = false;
  std::uint8_t flags = 0;
};

struct EntriesMessage {
  std::vector<DirectoryEntry> entries;
};

struct VolumeMessage {
  std::uint32_t volume_serial = 0;
  storage::FileSystemKind file_system = storage::FileSystemKind::Other;
  std::optional<FileId> root_file_id;  // the scan root's own, in its first message
};

using DirectoryMessage = std::variant<EntriesMessage, VolumeMessage>;

struct DirectoryReadError {
  std::string message;
  bool win32 = false;
  std::uint16_t code = 0;

  static DirectoryReadError cancelled() { return {"Scan cancelled", false, 0}; }
  static DirectoryReadError from_host(const HostFailure& failure);
};

using DirectoryOutcome = std::expected<void, DirectoryReadError>;

enum class UnreadableReason : std::uint8_t {
  AccessDenied = 0,
  NotFound = 1,
  VolumeBoundary = 2,
  Other = 3,
};

inline constexpr std::string_view kVolumeBoundaryText = "Directory volume differs from Scan root";

UnreadableReason unreadable_reason(bool win32, std::uint16_t code);

// Where read_directory reports. progress is called once per filled buffer; sink returns
// false when nobody listens any more, which stops the listing as cancelled.
class DirectoryListener {
 public:
  virtual void progress(std::string_view path, std::uint64_t files, std::uint64_t folders,
                        std::uint64_t bytes) = 0;
  virtual bool sink(DirectoryMessage message) = 0;

 protected:
  ~DirectoryListener() = default;
};

// The expected serial is the 32-bit serial held as 64 bits; a value no volume has never
// matches.
DirectoryOutcome read_directory(DirectoryHost& host, std::string_view path,
                                std::optional<std::uint64_t> expected_volume_serial, bool is_root,
                                const std::atomic<bool>& cancel, DirectoryListener& listener);

// Nothing for "." and "..".
std::optional<DirectoryEntry> classify_entry(DirectoryHost& host, std::string_view parent_path,
                                             std::uint64_t volume_serial, ListingRecord record);

std::optional<std::string> volume_of_mount_point(DirectoryHost& host, std::string_view path);

// NTFS, ReFS, FAT32 and exFAT by their exact names; anything else is Other.
storage::FileSystemKind file_system_kind_from_name(std::optional<std::string_view> name);

}  // namespace tallowbee::scanner
