/*
 * Turns the host's mount table into a sorted list of drive records. enumerate_drives groups the
 * mounts by volume name, then volume_record sorts each group into a drive kind and reads its size,
 * label and serial. Local volumes are read on the calling thread, network volumes through probe,
 * which gives up after a time limit. A volume that cannot be read still gets a record, so only a
 * failure to list the mounts fails the whole call.
 */
#include "tallowbee/scanner/drive.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "tallowbee/platform/thread_name.h"
#include "tallowbee/scanner/thread_channel.h"
#include "tallowbee/storage/windows_path.h"
#include "tallowbee/base/text.h"

namespace tallowbee::scanner {
namespace {

bool is_ram_file_system(std::string_view type) { return type == "tmpfs" || type == "ramfs"; }
bool is_optical_file_system(std::string_view type) { return type == "iso9660" || type == "udf"; }

// One volume: every mount of one file system, in the table's order.
struct Volume {
  std::string name;
  std::vector<std::string> mount_paths;
  // Points into the mount list held by enumerate_drives, so a Volume must not outlive that list.
  const HostMount* first = nullptr;
};

// The first matching test wins, so order matters: an iso9660 mount from /dev/sr0 is CdRom, though
// the later /dev/ test alone would call it Fixed.
DriveKind kind_of(const HostMount& mount, bool is_root) {
  if (is_root) return DriveKind::Fixed;  // the host root is C:, a container's overlay included
  if (mount.network) return DriveKind::Network;
  if (is_ram_file_system(mount.file_system_type)) return DriveKind::RamDisk;
  if (mount.optical || is_optical_file_system(mount.file_system_type)) return DriveKind::CdRom;
  if (mount.removable) return DriveKind::Removable;
  if (mount.has_block_device || mount.source.starts_with("/dev/")) return DriveKind::Fixed;
  return DriveKind::Unknown;
}

VolumeFacts facts_from(const std::expected<HostVolumeFacts, HostFailure>& read,
                       const HostMount& mount) {
  VolumeFacts facts;
  // A failed read leaves every field at its default, even the label and file system name that the
  // mount could have supplied.
  if (!read) return facts;
  facts.volume_serial = read->volume_serial;
  facts.total_bytes = read->total_bytes;
  facts.available_bytes = read->available_bytes;
  facts.free_bytes = read->free_bytes;
  if (mount.label && !mount.label->empty()) facts.label = mount.label;
  if (!mount.file_system_name.empty()) facts.file_system = mount.file_system_name;
  facts.read_only = read->read_only;
  facts.reachable = true;
  facts.volume_information_read = true;
  return facts;
}

// Leaves out reachable, because callers set online by different rules for network and local
// volumes.
void apply_facts(DriveRecord& record, const VolumeFacts& facts) {
  record.volume_serial = facts.volume_serial;
  record.total_bytes = facts.total_bytes;
  record.available_bytes = facts.available_bytes;
  record.free_bytes = facts.free_bytes;
  record.label = facts.label;
  record.file_system = facts.file_system;
  record.volume_information_read = facts.volume_information_read;
  record.read_only = facts.read_only;
}

// Reads a network volume's facts on its own thread and waits at most `limit`; a late
// answer finds the channel closed and is dropped.
std::optional<std::expected<HostVolumeFacts, HostFailure>> probe(
    const std::shared_ptr<DriveHost>& host, const std::string& root,
    std::chrono::nanoseconds limit) {
  using Result = std::expected<HostVolumeFacts, HostFailure>;
  auto [tx, rx] = bounded_channel<Result>(1);
  try {
    // The thread is detached and may outlive this call, so it holds its own copies of the root and
    // of the shared pointer that keeps the host alive.
    std::thread([host, root, tx = std::move(tx)]() mutable {
      platform::set_current_thread_name("tallowbee-drive-probe-" + root);
      // Starts as a failure so that a read that throws still sends an answer, and the waiting side
      // need not sit out the limit.
      Result result = std::unexpected(HostFailure{});
      try {
        result = host->read_volume_facts(root);
      } catch (...) {
      }
      tx.send(std::move(result));
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started; the caller treats this like a probe that never answered.
    return std::nullopt;
  }
  auto received = rx.recv_for(limit);
  // A read that failed in time comes back as a filled optional holding the error; only a missing
  // answer gives nullopt.
  if (auto* result = std::get_if<Result>(&received)) return std::move(*result);
  return std::nullopt;
}

// Nothing is returned without a block device, even for a mount that kind_of called Fixed because
// of its /dev/ source.
std::optional<PartitionFacts> partition_of(DriveKind kind, const HostMount& mount) {
  if (kind != DriveKind::Fixed && kind != DriveKind::Removable) return std::nullopt;
  if (!mount.has_block_device) return std::nullopt;
  PartitionFacts facts;
  if (mount.partition_scheme == "gpt") {
    facts.kind = mount.partition_type ? partition_kind_from_gpt_type(*mount.partition_type)
                                      : PartitionKind::OtherGpt;
    facts.gpt_attributes = mount.partition_attributes;
  } else {
    facts.kind = PartitionKind::NotGpt;  // an MBR disk, or a file system on the bare disk
  }
  return facts;
}

DriveRecord volume_record(const Volume& volume, const std::shared_ptr<DriveHost>& host,
                          std::chrono::nanoseconds probe_limit) {
  const HostMount& mount = *volume.first;
  // Any of the mount paths can make this the root volume, while the facts are read through the
  // first path only.
  bool is_root = std::find(volume.mount_paths.begin(), volume.mount_paths.end(), R"(C:\)") !=
                 volume.mount_paths.end();
  DriveRecord record;
  record.kind = kind_of(mount, is_root);
  record.mount_paths = volume.mount_paths;
  record.volume_name = volume.name;
  // front() needs at least one path; enumerate_drives adds one as soon as it creates a volume.
  const std::string& root = volume.mount_paths.front();
  VolumeFacts facts;
  if (record.kind == DriveKind::Network) {
    record.remote_name = mount.source;
    if (auto probed = probe(host, root, probe_limit)) facts = facts_from(*probed, mount);
    record.online = true;  // mounted is connected, whether or not the probe answered
  } else {
    facts = facts_from(host->read_volume_facts(root), mount);
    record.online = facts.reachable;
  }
  apply_facts(record, facts);
  record.partition = partition_of(record.kind, mount);
  return record;
}

}  // namespace

DriveKind drive_kind_from_type(std::uint32_t drive_type) {
  switch (drive_type) {
    case 3: return DriveKind::Fixed;
    case 2: return DriveKind::Removable;
    case 4: return DriveKind::Network;
    case 5: return DriveKind::CdRom;
    case 6: return DriveKind::RamDisk;
    default: return DriveKind::Unknown;
  }
}

PartitionKind partition_kind_from_gpt_type(std::string_view type_guid) {
  // Lowered to match the lowercase literals below. Braces are not stripped, so a GUID written
  // inside them ends up as OtherGpt.
  std::string guid = base::ascii_lowered(type_guid);
  if (guid == "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7") return PartitionKind::BasicData;
  if (guid == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b") return PartitionKind::EfiSystem;
  if (guid == "e3c9e316-0b5c-4db8-817d-f92df00215ae") return PartitionKind::MicrosoftReserved;
  if (guid == "de94bba4-06d1-4d40-a16a-bfd50179d6ac") return PartitionKind::Recovery;
  return PartitionKind::OtherGpt;
}

std::string DriveError::message() const { return api + " failed: " + error.message; }

// A record with neither a mount path nor a volume name gets an empty key and sorts first.
std::string drive_sort_key(const DriveRecord& record) {
  if (!record.mount_paths.empty()) {
    return storage::normalize_windows_path(record.mount_paths.front()).text();
  }
  if (record.volume_name) return base::ascii_lowered(*record.volume_name);  // volume names are ASCII
  return {};
}

std::expected<std::vector<DriveRecord>, DriveError> enumerate_drives(
    std::chrono::nanoseconds probe_limit, std::shared_ptr<DriveHost> host) {
  auto mounts = host->list_mounts();
  if (!mounts) return std::unexpected(DriveError{"FindFirstVolumeW", mounts.error()});

  // Volumes, each with every folder it is mounted at.
  std::vector<Volume> volumes;
  // Holds indexes, not pointers, because volumes may reallocate as it grows.
  std::map<std::string, std::size_t> by_name;
  for (const HostMount& mount : *mounts) {
    bool is_root = mount.mount_point == R"(C:\)";
    // Pseudo file systems are dropped, except RAM disks and whatever is mounted as the root.
    if (!is_root && mount.pseudo && !is_ram_file_system(mount.file_system_type)) continue;
    if (!mount.is_directory) continue;
    // The size is taken before the push, so it is the new entry's index: for volumes A, B, A the
    // indexes are 0, 1 and again 0.
    auto [it, added] = by_name.try_emplace(mount.volume_name, volumes.size());
    if (added) volumes.push_back(Volume{mount.volume_name, {}, &mount});
    auto& paths = volumes[it->second].mount_paths;
    if (std::find(paths.begin(), paths.end(), mount.mount_point) == paths.end()) {
      paths.push_back(mount.mount_point);
    }
  }
  std::vector<DriveRecord> records;
  std::set<std::string> covered;
  for (const Volume& volume : volumes) {
    // Volumes are read one after another, so three silent network volumes with a limit of 2
    // seconds can take about 6 seconds.
    records.push_back(volume_record(volume, host, probe_limit));
    for (const auto& path : volume.mount_paths) {
      covered.insert(storage::normalize_windows_path(path).text());
    }
  }
  // The one drive letter of this host, in case no mount covers it.
  if (!covered.contains(storage::normalize_windows_path(R"(C:\)").text())) {
    DriveRecord letter;
    letter.kind = DriveKind::Fixed;
    letter.mount_paths = {R"(C:\)"};
    // There is no mount entry to draw on here, so the record gets no volume name or partition.
    auto facts = facts_from(host->read_volume_facts(R"(C:\)"), HostMount{});
    apply_facts(letter, facts);
    letter.online = facts.reachable;
    records.push_back(std::move(letter));
  }
  // Keys are built once, before any record is moved from; the index leads back to the record after
  // sorting.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(drive_sort_key(records[i]), i);
  // Stable, so records with equal keys keep the order in which their volumes first appeared.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DriveRecord> sorted;
  sorted.reserve(records.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(records[index]));
  return sorted;
}

}  // namespace tallowbee::scanner
