// The Windows words for a file's metadata, kept once for the whole system: FILE_ATTRIBUTE_*
// bits, IO_REPARSE_TAG_* values and FILETIME ticks. The host layer produces them from
// what the machine reports; the scanner and the cleanup checks read them.
#pragma once

#include <cstdint>

namespace tallowbee::platform {

namespace file_attribute {
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kSparseFile = 0x200;
inline constexpr uint32_t kReparsePoint = 0x400;
inline constexpr uint32_t kCompressed = 0x800;
inline constexpr uint32_t kOffline = 0x1000;
inline constexpr uint32_t kRecallOnOpen = 0x40000;
inline constexpr uint32_t kRecallOnDataAccess = 0x400000;
// Any of these marks a placeholder whose content lives elsewhere (a cloud file).
inline constexpr uint32_t kCloudPlaceholderMask = kOffline | kRecallOnOpen | kRecallOnDataAccess;
}  // namespace file_attribute

namespace reparse_tag {
inline constexpr uint32_t kMountPoint = 0xA0000003;  // a junction or a volume mount point
inline constexpr uint32_t kSymlink = 0xA000000C;
inline constexpr uint32_t kDedup = 0x80000013;
// Set in every tag whose reparse point stands for another name (links, mount points).
inline constexpr uint32_t kNameSurrogateBit = 1u << 29;
}  // namespace reparse_tag

// FILETIME of the Unix epoch: 100-ns ticks since 1601-01-01.
inline constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

// A FILETIME in whole seconds since 1970; 0 for anything earlier.
constexpr uint64_t file_time_to_epoch_seconds(int64_t ticks) {
  if (ticks < kUnixEpochAsFileTime) return 0;
  return static_cast<uint64_t>(ticks / 10'000'000 - 11'644'473'600);
}

}  // namespace tallowbee::platform
