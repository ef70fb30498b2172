/*
 * Turns the volume records reported by the scanner into the drive rows of the overview, and finds
 * the drive that a folder lies on. drives() enumerates, filters with drive_is_listed and hands
 * what is left to summarize_drive, while locate_folder goes the other way, from a path to a drive
 * id and a folder name. Both fetch fresh records through list_volumes and keep nothing between
 * calls. The ids from drive_id_for tie the two directions together, because the same record gives
 * the same id in both.
 */
#include <algorithm>

#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/backend/source_resolution.h"
#include "tallowbee/scanner/verbatim_path.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::backend {
namespace {

// These are bits of the 64-bit GPT attribute field, so the shifted one must itself be 64 bits
// wide: shifting a 32-bit int by 61 or 62 is undefined.
constexpr std::uint64_t kPlatformRequired = std::uint64_t{1} << 0;
constexpr std::uint64_t kShadowCopy = std::uint64_t{1} << 61;
constexpr std::uint64_t kHidden = std::uint64_t{1} << 62;

// The first mount path, else the volume name.
std::optional<std::string> root_of(const scanner::DriveRecord& record) {
  if (!record.mount_paths.empty()) return record.mount_paths.front();
  return record.volume_name;
}

}  // namespace

// The volume name comes first because it outlasts a change of drive letter. The order must stay
// the same for an id handed out earlier to find its record again in find_drive_by_id.
std::string drive_id_for(const scanner::DriveRecord& record) {
  if (record.volume_name) return *record.volume_name;
  if (record.remote_name) return *record.remote_name;
  if (!record.mount_paths.empty()) return shown_text(record.mount_paths.front());
  return "unknown-drive";
}

commands::FileSystem parse_file_system(const scanner::DriveRecord& record) {
  if (!record.file_system) return commands::FileSystem::Other;
  std::string name = *record.file_system;
  for (char& c : name) {
    // Only ASCII capitals are shifted, whatever the locale: 'N' is 78 and becomes 110, 'n', so
    // "NTFS" and "ntfs" compare equal below.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (name == "ntfs") return commands::FileSystem::Ntfs;
  if (name == "refs") return commands::FileSystem::ReFs;
  if (name == "fat32") return commands::FileSystem::Fat32;
  if (name == "exfat") return commands::FileSystem::ExFat;
  return commands::FileSystem::Other;
}

bool drive_is_listed(const scanner::DriveRecord& record) {
  using Kind = scanner::DriveKind;
  if (record.kind == Kind::CdRom || record.kind == Kind::RamDisk || record.kind == Kind::Unknown) {
    return false;
  }
  if (const auto& partition = record.partition) {
    using Partition = scanner::PartitionKind;
    // One of these marks is enough to hide the volume, even when it has a mount path.
    if ((partition->gpt_attributes & (kPlatformRequired | kShadowCopy | kHidden)) != 0 ||
        partition->kind == Partition::EfiSystem || partition->kind == Partition::MicrosoftReserved ||
        partition->kind == Partition::Recovery || partition->is_service_partition) {
      return false;
    }
  }
  // Only fixed drives have to be mounted and readable; a removable or network drive stays listed
  // without either.
  if (record.kind == Kind::Fixed &&
      (record.mount_paths.empty() || !record.volume_information_read)) {
    return false;
  }
  return true;
}

// Builds the name that opens the volume as a device: "C:\" gives "\\.\C:", and a
// "\\?\Volume{...}\" name loses its trailing backslash, since with it Windows would open the root
// folder instead of the volume. A UNC share fits neither form and gives nothing.
std::optional<std::string> drive_device_path(const scanner::DriveRecord& record) {
  std::optional<std::string> source = record.volume_name;
  if (!source && !record.mount_paths.empty() &&
      scanner::is_valid_unicode(record.mount_paths.front())) {
    source = record.mount_paths.front();
  }
  if (!source) return std::nullopt;
  if (source->size() >= 2 && (*source)[1] == ':') return "\\\\.\\" + source->substr(0, 2);
  constexpr std::string_view kVolumePrefix = "\\\\?\\Volume{";
  if (source->size() >= 11 && source->starts_with(kVolumePrefix)) {
    std::string device = *source;
    while (device.ends_with('\\')) device.pop_back();
    return device;
  }
  return std::nullopt;
}

commands::DriveType query_drive_hardware(const scanner::DriveRecord& record, VolumeHost& host) {
  auto device = drive_device_path(record);
  if (!device) return commands::DriveType::HardDrive;
  // A drive that gives no answer is shown as a hard drive, as is one without a device path, rather
  // than failing the whole row.
  return host.drive_hardware(*device).value_or(commands::DriveType::HardDrive);
}

// With 500 total and 200 free this gives 300. An unknown free count makes the whole drive count as
// used, and a free count above the total gives 0, because the unsigned subtraction would wrap
// round to a huge number.
std::uint64_t used_bytes_of(const scanner::DriveRecord& record) {
  if (!record.total_bytes) return 0;
  if (!record.free_bytes) return *record.total_bytes;
  return *record.total_bytes > *record.free_bytes ? *record.total_bytes - *record.free_bytes : 0;
}

std::optional<DriveListing> summarize_drive(const scanner::DriveRecord& record, VolumeHost& host) {
  auto root = root_of(record);
  // A record with neither mount path nor volume name has nothing to show as its path and is left
  // out, even when it has a remote name.
  if (!root) return std::nullopt;
  DriveListing listing;
  auto& summary = listing.summary;
  summary.mount_path = shown_text(*root);
  summary.name = record.label && !record.label->empty() ? *record.label : summary.mount_path;
  summary.id = drive_id_for(record);
  summary.file_system = parse_file_system(record);
  switch (record.kind) {
    case scanner::DriveKind::Fixed: summary.drive_type = query_drive_hardware(record, host); break;
    case scanner::DriveKind::Removable: summary.drive_type = commands::DriveType::Removable; break;
    case scanner::DriveKind::Network: summary.drive_type = commands::DriveType::Network; break;
    case scanner::DriveKind::CdRom: summary.drive_type = commands::DriveType::CdRom; break;
    case scanner::DriveKind::RamDisk: summary.drive_type = commands::DriveType::RamDisk; break;
    case scanner::DriveKind::Unknown: summary.drive_type = commands::DriveType::Unknown; break;
  }
  summary.total_bytes = page_number(record.total_bytes.value_or(0));
  summary.used_bytes = page_number(used_bytes_of(record));
  summary.available_bytes = page_number(record.available_bytes.value_or(0));
  summary.online = record.online;
  // A volume key needs both the name and the serial. With only one of them the drive is kept under
  // its remote name or, failing that, its shown path; attach_last_scan looks up the last scan by
  // this key.
  if (record.volume_name && record.volume_serial) {
    listing.source = persistence::VolumeKey{*record.volume_name, *record.volume_serial};
  } else {
    listing.source = persistence::PathKey{record.remote_name.value_or(summary.mount_path)};
  }
  return listing;
}

// The pointer reaches into the caller's vector, so it holds only while that vector lives and is
// not changed.
const scanner::DriveRecord* find_drive_by_id(const std::vector<scanner::DriveRecord>& records,
                                             std::string_view drive_id) {
  auto found = std::ranges::find_if(
      records, [&](const scanner::DriveRecord& r) { return drive_id_for(r) == drive_id; });
  return found == records.end() ? nullptr : &*found;
}

const DriveListing* find_source_by_id(const std::vector<DriveListing>& listings,
                                      std::string_view drive_id) {
  auto found = std::ranges::find_if(
      listings, [&](const DriveListing& l) { return l.summary.id == drive_id; });
  return found == listings.end() ? nullptr : &*found;
}

bool is_path_within(std::string_view path, std::string_view root) {
  return storage::windows_path_is_within(storage::normalize_windows_path(path),
                                         storage::normalize_windows_path(root));
}

bool same_normalized_path(std::string_view a, std::string_view b) {
  return storage::normalize_windows_path(a) == storage::normalize_windows_path(b);
}

// The longest matching root wins: for "D:\Mounts\Data\x" a volume mounted at "D:\Mounts\Data"
// beats the one at "D:\". The result points into records, which must outlive it.
std::optional<ContainingDrive> find_drive_containing_path(
    const std::vector<scanner::DriveRecord>& records, std::string_view path) {
  std::optional<ContainingDrive> best;
  std::size_t best_length = 0;
  for (const auto& record : records) {
    if (!record.online) continue;
    // A folder below any of a volume's mount paths is on that volume, not on the drive
    // that holds the mount point.
    std::vector<std::string> roots = record.mount_paths;
    if (roots.empty() && record.volume_name) roots.push_back(*record.volume_name);
    for (const auto& root : roots) {
      if (!is_path_within(path, root)) continue;
      const std::size_t length = storage::normalize_windows_path(root).text().size();
      if (!best || length >= best_length) {
        best = ContainingDrive{&record, root};
        best_length = length;
      }
    }
  }
  return best;
}

Answer<std::vector<scanner::DriveRecord>> RealBackend::list_volumes() const {
  return parts_.volumes->enumerate_drives(kDriveProbeTimeout);
}

Answer<std::vector<DriveListing>> RealBackend::drives() {
  auto records = list_volumes();
  if (!records) return std::unexpected(std::move(records).error());
  std::vector<DriveListing> listings;
  for (const auto& record : *records) {
    if (!drive_is_listed(record)) continue;
    if (auto listing = summarize_drive(record, *parts_.volumes)) {
      listings.push_back(std::move(*listing));
    }
  }
  return listings;
}

Answer<LocatedFolder> RealBackend::locate_folder(std::string_view path) {
  // Resolving comes first, so that the folder test, the drive search and the root comparison work
  // on the resolved path and not on the caller's spelling.
  auto resolved = parts_.volumes->canonical_path(path);
  if (!resolved) {
    return std::unexpected("Could not open " + std::string(path) + ": " + resolved.error());
  }
  std::string folder = scanner::display_form(*resolved);
  if (!parts_.volumes->is_folder(folder)) return std::unexpected("That path is not a folder");
  auto records = list_volumes();
  if (!records) return std::unexpected(std::move(records).error());
  auto drive = find_drive_containing_path(*records, folder);
  if (!drive) return std::unexpected("That folder is not on an available drive");
  if (same_normalized_path(folder, drive->root)) {
    return std::unexpected("That is a drive root; it is already on the overview");
  }
  // As Windows names a folder by its volume's drive letter, one found through another mount
  // path is named through the first, which pins and scans of the volume are kept against. A
  // mount path that shows a subfolder of the volume (a bind mount) gives another folder there,
  // and the folder keeps its own path.
  const std::string& first = drive->record->mount_paths.empty() ? drive->root
                                                                 : drive->record->mount_paths.front();
  if (drive->root != first) {
    // Containment was judged on normalized text, so the raw root may be longer than the folder;
    // the min keeps substr from throwing. With root "D:\Mounts\Data", the folder
    // "D:\Mounts\Data\Photos" leaves "\Photos", and the loop strips the backslash before the join.
    std::string below = folder.substr(std::min(folder.size(), drive->root.size()));
    while (below.starts_with('\\')) below.erase(0, 1);
    std::string renamed = join_mount_path(first, below);
    if (parts_.volumes->same_folder(folder, renamed)) folder = std::move(renamed);
  }
  return LocatedFolder{drive_id_for(*drive->record), std::move(folder)};
}

}  // namespace tallowbee::backend
