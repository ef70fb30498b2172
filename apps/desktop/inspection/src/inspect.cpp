/*
 * Assembles an inspection in one of two ways. For a real item, one metadata read is made first and
 * then handed to the metadata, media and preview steps, so they judge the file by the same read.
 * For a demo item, every field is derived from the item itself, which makes the answer repeatable.
 */
#include "tallowbee/inspection/inspect.h"

#include <utility>

#include "tallowbee/inspection/item_metadata.h"
#include "tallowbee/inspection/previews.h"
#include "tallowbee/storage/projection.h"

namespace tallowbee::inspection {
namespace {

using commands::AccessStatus;
using commands::CloudState;
using commands::ItemType;

constexpr std::uint64_t kSecondsPerDay = 86'400;

// Compares without regard to ASCII case, so both "C:\Windows" and "c:\WINDOWS" give SYSTEM. The
// length check comes first because the loop indexes the path up to the prefix length.
std::string demo_owner(std::string_view path) {
  constexpr std::string_view kWindowsFolder = "c:\\windows";
  if (path.size() < kWindowsFolder.size()) return "Jory";
  for (std::size_t i = 0; i < kWindowsFolder.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != kWindowsFolder[i]) return "Jory";
  }
  return "SYSTEM";
}

}  // namespace

ItemInspection inspect_item(StorageItem item, std::string disk_path, InspectionReports& reports,
                            const WorkerRun& run) {
  // From here on item.path is the path to read, so the helpers below open the right file without
  // knowing of two spellings. The item was passed by value, so the caller's copy keeps its path.
  std::string shown_path = std::exchange(item.path, std::move(disk_path));
  const std::optional<ItemMetadataRead> read = read_inspection_metadata(item.path);
  ItemInspection inspection;
  inspection.metadata = item_metadata(item, read);
  // Has to follow the assignment of the whole metadata, which would otherwise overwrite the shown
  // spelling.
  inspection.metadata.full_path = std::move(shown_path);
  if (item.item_type == ItemType::File) {
    inspection.metadata.hard_link_count = hard_link_count(item.path);
    inspection.metadata.media = item_media(item, read, reports, run);
  }
  inspection.preview = item_preview(item, read, reports, run);
  inspection.demo_mode = false;
  return inspection;
}

ItemInspection inspect_demo_item(const StorageItem& item) {
  ItemInspection inspection;
  commands::ItemMetadata& metadata = inspection.metadata;
  metadata.full_path = item.path;
  metadata.logical_bytes = item.logical_bytes;
  metadata.size_on_disk_bytes = item.size_on_disk_bytes;
  // Thirty days before the modification, plus one day for each step of the id modulo 60.
  const std::uint64_t age = (item.id % 60) * kSecondsPerDay + 30 * kSecondsPerDay;
  // The subtraction is unsigned, so a modification time smaller than the age gives 0 instead of
  // wrapping around. For id 61 the age is 1 + 30 = 31 days, or 2,678,400 seconds.
  metadata.created_at_epoch_seconds =
      item.modified_at_epoch_seconds >= age ? item.modified_at_epoch_seconds - age : 0;
  metadata.modified_at_epoch_seconds = item.modified_at_epoch_seconds;
  metadata.accessed_at_epoch_seconds = item.modified_at_epoch_seconds;
  metadata.file_type = file_type_label(item);
  metadata.owner = demo_owner(item.path);
  metadata.access = item.restricted ? AccessStatus::Restricted : AccessStatus::Readable;
  metadata.cloud_state = item.cloud_only ? CloudState::CloudOnly : CloudState::Local;
  metadata.compressed = item.compressed;
  metadata.sparse = item.sparse;
  // Two is the smallest count a hard-linked item can have; for other items the field stays unset.
  if (item.hard_linked) metadata.hard_link_count = 2;
  if (item.item_type == ItemType::File) {
    const auto category = storage::file_category_of_name(item.path);
    if (category == storage::FileCategory::Audio) {
      metadata.media = MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Audio}};
    } else if (category == storage::FileCategory::Video) {
      metadata.media = MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Video}};
    }
  }
  // Items that are not files have no preview kind either, so folders take the unsupported branch.
  if (const auto kind = preview_kind_of_item(item)) {
    inspection.preview = {ItemPreview::DemoPlaceholder{*kind}};
  } else {
    inspection.preview = {
        ItemPreview::Unavailable{inspection_worker::PreviewUnavailableReason::Unsupported, {}}};
  }
  inspection.demo_mode = true;
  return inspection;
}

}  // namespace tallowbee::inspection
