// Which preview and which media value an item on disk gets. Text and image previews are read
// here, in the main program, whole and under a size limit (256 KiB of strict UTF-8 text, 4 MiB
// of an image whose first bytes match its extension, passed on as a data URL undecoded). PDF
// first pages and audio and video properties come from the worker.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/commands/results.h"
#include "tallowbee/inspection/item_metadata.h"
#include "tallowbee/inspection/worker_client.h"

namespace tallowbee::inspection {

using inspection_worker::PreviewKind;
using inspection_worker::PreviewUnavailableReason;

inline constexpr std::uint64_t kMaxTextPreviewBytes = 262'144;
inline constexpr std::uint64_t kMaxImagePreviewBytes = 4'194'304;

// The preview class by the extension alone; none for anything that is not a file.
std::optional<PreviewKind> preview_kind_of_item(const StorageItem& item);

// The whole file, expected to be `expected_bytes` long: tooLarge (nothing opened) above the
// limit, unavailable when it cannot be opened or read, changed when its length differs from
// the expected one while or after reading it.
std::expected<std::string, PreviewUnavailableReason> read_preview_bytes(
    std::string_view path, std::uint64_t expected_bytes, std::uint64_t limit);

// The MIME type of an image whose first bytes match its extension; none otherwise.
std::optional<std::string_view> image_mime_type(std::string_view path, std::string_view bytes);

// webm, m4v, mka, mkv, mov, mp4 and 3gp, in any ASCII case.
bool is_track_video_extension(std::string_view path);

// The preview of a file on disk, from the inspection's metadata read. A PDF's worker run is
// reported through `reports`.
ItemPreview item_preview(const StorageItem& item, const std::optional<ItemMetadataRead>& read,
                         InspectionReports& reports, const WorkerRun& run);

// The media value of a file; none when it is no audio or video file. A worker run is
// reported through `reports`.
std::optional<MediaMetadata> item_media(const StorageItem& item,
                                        const std::optional<ItemMetadataRead>& read,
                                        InspectionReports& reports, const WorkerRun& run);

}  // namespace tallowbee::inspection
