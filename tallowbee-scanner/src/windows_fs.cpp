/*
 * Lists one directory through a DirectoryHost and turns its raw records into scan entries.
 * read_directory opens the folder, tells the listener about its volume where needed, then fetches
 * records batch by batch and passes them through classify_entry, which separates links from files
 * and folders and resolves link targets. Each batch goes to the listener's progress call and then
 * to its sink, whose false return is treated as cancellation. Host failures carry an HRESULT, from
 * which small helpers tell a vanished folder or a refused listing level from a real error. Only a
 * per-thread record buffer outlives a call.
 */
#include "tallowbee/scanner/windows_fs.h"

#include <limits>
#include <utility>

#include "listing_spares.h"
#include "path_text.h"

namespace tallowbee::scanner {
namespace {

using detail::join_path;
using detail::utf16_units;
namespace file_attribute = platform::file_attribute;
namespace reparse_tag = platform::reparse_tag;

constexpr std::size_t kMaxShortLinkUnits = 260;

// A plain cast would turn -1 into the largest 64-bit value and swamp the totals, so negative sizes
// become 0.
std::uint64_t clamp_size(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

bool is_drive_verbatim(std::string_view text) {
  // "\\?\" followed by one character, a colon and a backslash.
  if (text.size() < 7 || !text.starts_with(R"(\\?\)")) return false;
  // Where char is signed, a non-ASCII byte is negative and would pass the test below 0x80; the
  // unsigned cast prevents that. The size check above makes index 6 valid.
  auto c = static_cast<unsigned char>(text[4]);
  return c < 0x80 && text[5] == ':' && text[6] == '\\';
}

// The target of a junction or symbolic link in the form the user would write it.
// Kept out of line: inlined into classify_entry it trips a false maybe-uninitialized
// warning of g++ 12.
[[gnu::noinline]] std::string link_target_form(DirectoryHost& host, std::string_view substitute) {
  if (!substitute.starts_with(R"(\??\)")) return std::string(substitute);  // relative or plain
  std::string name(R"(\\?\)");
  name.append(substitute.substr(4));
  // The length is taken from the verbatim name, prefix included, so 259 units may still be
  // shortened and 260 may not.
  if (utf16_units(name) + 1 > kMaxShortLinkUnits) return name;
  std::string shortened;
  if (is_drive_verbatim(name)) {
    shortened = name.substr(4);
  } else if (name.starts_with(R"(\\?\UNC\)")) {
    shortened.assign(R"(\\)");
    // Index 8 is just past \\?\UNC\, so \\?\UNC\srv\share becomes \\srv\share.
    shortened.append(name, 8);
  } else {
    return name;
  }
  // The short form is used only if the host resolves it to itself. A name that normalization would
  // alter, such as one ending in a dot, keeps its verbatim form, and so does one the host fails to
  // resolve.
  auto full = host.full_path_name(shortened);
  return (full && *full == shortened) ? shortened : name;
}

struct BufferCounts {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

BufferCounts count(const std::vector<DirectoryEntry>& entries) {
  BufferCounts c;
  for (const auto& e : entries) {
    if (e.is_directory) {
      ++c.folders;
      continue;
    }
    ++c.files;
    std::uint64_t sum = c.bytes + e.size_on_disk_bytes;
    // Unsigned addition wraps, so a sum below the old total means overflow; the total then sticks
    // at the maximum.
    c.bytes = sum < c.bytes ? std::numeric_limits<std::uint64_t>::max() : sum;
  }
  return c;
}

// A folder removed while it is listed (a build folder, a cache or a package manager at
// work) reports "not found" from its open handle.
bool vanished(const HostFailure& failure) {
  // An upper half of 0x8007 marks a wrapped Win32 error whose code is in the lower half:
  // 0x80070003 gives 3, path not found.
  if ((failure.hresult >> 16) != 0x8007) return false;
  auto code = failure.hresult & 0xFFFF;
  return code == 2 || code == 3;
}

// Invalid function (1), not supported (50) and invalid parameter (87) are how a file system
// refuses a kind of listing it does not know. Other codes, such as access denied (5), would not be
// cured by a simpler level.
bool may_step_down(const HostFailure& failure) {
  if ((failure.hresult >> 16) != 0x8007) return false;
  auto code = failure.hresult & 0xFFFF;
  return code == 1 || code == 50 || code == 87;
}

}  // namespace

// The low half is kept even when the failure is not a Win32 one, so the code means something only
// together with the flag; unreadable_reason checks the flag first for that reason.
DirectoryReadError DirectoryReadError::from_host(const HostFailure& failure) {
  return {failure.message, (failure.hresult >> 16) == 0x8007,
          static_cast<std::uint16_t>(failure.hresult & 0xFFFF)};
}

UnreadableReason unreadable_reason(bool win32, std::uint16_t code) {
  if (!win32) return UnreadableReason::Other;
  if (code == 5) return UnreadableReason::AccessDenied;
  if (code == 2 || code == 3) return UnreadableReason::NotFound;
  return UnreadableReason::Other;
}

storage::FileSystemKind file_system_kind_from_name(std::optional<std::string_view> name) {
  using storage::FileSystemKind;
  if (!name) return FileSystemKind::Other;
  if (*name == "NTFS") return FileSystemKind::Ntfs;
  if (*name == "ReFS") return FileSystemKind::ReFs;
  if (*name == "FAT32") return FileSystemKind::Fat32;
  if (*name == "exFAT") return FileSystemKind::ExFat;
  return FileSystemKind::Other;
}

std::optional<std::string> volume_of_mount_point(DirectoryHost& host, std::string_view path) {
  std::string query(path);
  // The Windows mount point query wants a trailing backslash, so C:\mnt is asked as C:\mnt\.
  if (query.empty() || (query.back() != '\\' && query.back() != '/')) query.push_back('\\');
  return host.volume_name_for_mount_point(query);
}

std::optional<DirectoryEntry> classify_entry(DirectoryHost& host, std::string_view parent_path,
                                             std::uint64_t volume_serial, ListingRecord record) {
  if (record.name == "." || record.name == "..") return std::nullopt;
  DirectoryEntry entry;
  entry.file_id = record.file_id;
  entry.volume_serial = volume_serial;
  entry.link_count = record.link_count;
  // Stays true for a junction or directory link as well, so count() adds those to the folders
  // although their kind is Link.
  entry.is_directory = (record.attributes & file_attribute::kDirectory) != 0;

  // Reparse points without the surrogate bit, such as deduplicated files, hold their own data and
  // stay ordinary files or folders.
  bool surrogate = (record.reparse_tag & reparse_tag::kNameSurrogateBit) != 0 &&
                   (record.attributes & file_attribute::kReparsePoint) != 0;
  if (surrogate) {
    entry.kind = DirectoryEntryKind::Link;
    std::string full = join_path(parent_path, record.name);
    bool read_target = true;
    // Mounted volumes and junctions share this tag; only the host's volume lookup tells them
    // apart. A volume found becomes the target itself, so no substitute name is read.
    if (record.reparse_tag == reparse_tag::kMountPoint) {
      if (auto volume = volume_of_mount_point(host, full)) {
        entry.link_kind = storage::NameSurrogateKind::VolumeMountPoint;
        entry.link_target = std::move(volume);
        read_target = false;
      } else {
        entry.link_kind = storage::NameSurrogateKind::Junction;
      }
    } else if (record.reparse_tag == reparse_tag::kSymlink) {
      entry.link_kind = storage::NameSurrogateKind::SymbolicLink;
    } else {
      entry.link_kind = storage::NameSurrogateKind::Other;
    }
    // Only mount points and symbolic links carry a readable substitute name.
    if (read_target && entry.link_kind != storage::NameSurrogateKind::Other) {
      // A name that came with the listing saves a call to the host. If neither source has one, the
      // entry is still returned as a link, without a target.
      auto name = record.link_substitute_name ? std::move(record.link_substitute_name)
                                              : host.read_link_substitute_name(full);
      if (name) entry.link_target = link_target_form(host, *name);
    }
  } else {
    entry.kind = entry.is_directory ? DirectoryEntryKind::Folder : DirectoryEntryKind::File;
  }

  using storage::EntryFlags;
  if (record.attributes & file_attribute::kCloudPlaceholderMask) entry.flags |= EntryFlags::kCloudOnly;
  if (record.attributes & file_attribute::kCompressed) entry.flags |= EntryFlags::kCompressed;
  if (record.attributes & file_attribute::kSparseFile) entry.flags |= EntryFlags::kSparse;
  if (record.reparse_tag == reparse_tag::kDedup) entry.flags |= EntryFlags::kDeduplicated;

  entry.logical_bytes = clamp_size(record.end_of_file);
  entry.size_on_disk_bytes = clamp_size(record.allocation_size);
  entry.modified_at_epoch_seconds = platform::file_time_to_epoch_seconds(record.last_write_time);
  // Moved last, because the dot check and the joined path above still need the name.
  entry.name = std::move(record.name);
  return entry;
}

DirectoryOutcome read_directory(DirectoryHost& host, std::string_view path,
                                std::optional<std::uint64_t> expected_volume_serial, bool is_root,
                                const std::atomic<bool>& cancel, DirectoryListener& listener) {
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(DirectoryReadError::cancelled());
  auto opened = host.open_directory(path);
  if (!opened) return std::unexpected(DirectoryReadError::from_host(opened.error()));
  OpenDirectory& dir = **opened;  // the handle closes when `opened` goes

  auto serial = dir.volume_serial();
  if (!serial) return std::unexpected(DirectoryReadError::from_host(serial.error()));

  bool differs = expected_volume_serial && *expected_volume_serial != *serial;
  if (is_root) {
    auto name = dir.file_system_name();
    // A file system name that cannot be read does not fail the scan; the kind falls back to Other.
    auto kind = file_system_kind_from_name(name ? std::optional<std::string_view>(*name)
                                                : std::nullopt);
    if (!listener.sink(VolumeMessage{*serial, kind, dir.file_id()})) {
      return std::unexpected(DirectoryReadError::cancelled());
    }
  } else if (!expected_volume_serial || differs) {
    if (!listener.sink(VolumeMessage{*serial, storage::FileSystemKind::Other, std::nullopt})) {
      return std::unexpected(DirectoryReadError::cancelled());
    }
  }
  // A folder on another volume than expected succeeds with no entries; the listener has already
  // received the new serial.
  if (differs) return {};

  // The thread's record list, kept from one directory to the next.
  thread_local std::vector<ListingRecord> spare_records;
  std::vector<ListingRecord> records = std::move(spare_records);
  struct GiveBack {
    std::vector<ListingRecord>& records;
    // Runs on every return below. clear() keeps the capacity, and the larger of the two buffers
    // stays with the thread.
    ~GiveBack() {
      records.clear();
      if (records.capacity() > spare_records.capacity()) spare_records = std::move(records);
    }
  } give_back{records};
  for (auto level : {ListingLevel::IdExtended, ListingLevel::IdBoth, ListingLevel::Full}) {
    bool first_call = true;
    for (;;) {
      if (cancel.load(std::memory_order_relaxed)) {
        return std::unexpected(DirectoryReadError::cancelled());
      }
      records.clear();
      auto listed = dir.list(level, first_call, records);
      if (!listed) {
        // This is the normal end at any point, so a folder with no records succeeds without
        // sending a batch.
        if (listed.error().hresult == kHresultNoMoreFiles) return {};
        // The folder's listing ends as it stands; only the root's going away ends the scan.
        if (!is_root && vanished(listed.error())) return {};
        // Stepping down is allowed only before this level has delivered anything; restarting after
        // a batch would report the same entries twice.
        if (first_call && level != ListingLevel::Full && may_step_down(listed.error())) break;
        return std::unexpected(DirectoryReadError::from_host(listed.error()));
      }
      first_call = false;
      EntriesMessage batch;
      batch.entries = detail::EntryListPool::take();
      batch.entries.reserve(records.size());
      for (auto& record : records) {
        if (auto entry = classify_entry(host, path, *serial, std::move(record))) {
          batch.entries.push_back(std::move(*entry));
        }
      }
      // Counted before the sink call, which moves the entries away.
      auto counts = count(batch.entries);
      listener.progress(path, counts.files, counts.folders, counts.bytes);
      if (!listener.sink(std::move(batch))) return std::unexpected(DirectoryReadError::cancelled());
    }
  }
  return {};  // not reached: the last level either ends or fails
}

}  // namespace tallowbee::scanner
