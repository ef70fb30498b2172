/*
 * Decides which preview and which media metadata an item gets, and gives a reason when it gets
 * none. Text and images are read and checked in this process, while PDFs, audio and video go to
 * the worker through `run`. Both entry points, item_preview and item_media, refuse restricted and
 * cloud-only items before they open anything. Both rely on the metadata read done earlier by the
 * caller, whose size is the one a preview must still match.
 */
#include "tallowbee/inspection/previews.h"

#include <array>

#include "tallowbee/base/text.h"
#include "tallowbee/platform/readable_file.h"
#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::inspection {
namespace {

using commands::ItemType;
using Reason = PreviewUnavailableReason;

// The extension in ASCII lower case; none without one.
std::optional<std::string> lower_extension(std::string_view path) {
  const auto extension = path_extension(path);
  if (!extension) return std::nullopt;
  std::string lower(*extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

// Compares exactly, so `value` has to be in lower case already, as lower_extension returns it.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view entry : list) {
    if (entry == value) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 6> kImageExtensions = {"png", "jpg", "jpeg",
                                                              "gif", "bmp", "webp"};
constexpr std::array<std::string_view, 25> kTextExtensions = {
    "c",   "h",   "md",  "rs",  "ts",  "js",   "py",   "go",   "txt",  "log",  "xml",  "yml",  "csv",
    "ini", "tsx", "jsx", "css", "cpp", "hpp", "json", "yaml", "toml", "conf", "html", "java"};
constexpr std::array<std::string_view, 7> kTrackVideoExtensions = {"webm", "m4v", "mka", "mkv",
                                                                   "mov",  "mp4", "3gp"};

// The worker's request is JSON, which cannot carry a name that is not valid Unicode: its
// repaired spelling would name another file, or none.
bool worker_can_name(std::string_view path) {
  return !storage::repaired_utf8(path).has_value();
}

ItemPreview unavailable(Reason reason, std::optional<std::uint64_t> max_bytes = {}) {
  return {ItemPreview::Unavailable{reason, max_bytes}};
}

// Refuses text that is not strict UTF-8 as a whole; nothing is repaired or cut to fit. The limit
// goes along with each refusal, whatever its reason.
ItemPreview text_preview(std::string_view path, std::uint64_t expected_bytes) {
  auto bytes = read_preview_bytes(path, expected_bytes, kMaxTextPreviewBytes);
  if (!bytes) return unavailable(bytes.error(), kMaxTextPreviewBytes);
  if (!base::is_strict_utf8(*bytes)) return unavailable(Reason::InvalidContent, kMaxTextPreviewBytes);
  // Counted before the byte order mark goes, so the size is that of the file: a mark followed by
  // "hi" shows "hi" and reports 5 bytes.
  const std::uint64_t read = bytes->size();
  if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  return {ItemPreview::Text{std::move(*bytes), read}};
}

// The image is not decoded here. Its leading bytes have to agree with its extension, and the
// content then travels inside a data URL.
ItemPreview image_preview(std::string_view path, std::uint64_t expected_bytes) {
  auto bytes = read_preview_bytes(path, expected_bytes, kMaxImagePreviewBytes);
  if (!bytes) return unavailable(bytes.error(), kMaxImagePreviewBytes);
  const auto mime_type = image_mime_type(path, *bytes);
  if (!mime_type) return unavailable(Reason::InvalidContent, kMaxImagePreviewBytes);
  return {ItemPreview::Image{inspection_worker::data_url(*mime_type, *bytes), bytes->size()}};
}

}  // namespace

std::optional<PreviewKind> preview_kind_of_item(const StorageItem& item) {
  if (item.item_type != ItemType::File) return std::nullopt;
  const auto extension = lower_extension(item.path);
  if (!extension) return std::nullopt;
  if (listed(kImageExtensions, *extension)) return PreviewKind::Image;
  if (*extension == "pdf") return PreviewKind::Pdf;
  if (listed(kTextExtensions, *extension)) return PreviewKind::Text;
  return std::nullopt;
}

// Returns the content only if the file still has the size the caller saw: the number of bytes read
// and a second metadata read must both equal `expected_bytes`. An empty file passes with an empty
// string.
std::expected<std::string, PreviewUnavailableReason> read_preview_bytes(
    std::string_view path, std::uint64_t expected_bytes, std::uint64_t limit) {
  // Checked before the buffer is sized, so a huge file costs neither memory nor a read.
  if (expected_bytes > limit) return std::unexpected(Reason::TooLarge);
  std::string bytes;
  {
    // The file object lives only in this block and is gone before the path is looked up again
    // below.
    auto file = platform::ReadableFile::open(path);
    if (!file) return std::unexpected(Reason::Unavailable);
    bytes.resize(static_cast<std::size_t>(expected_bytes));
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full.
    // A count of zero is the end of the file.
    while (filled < bytes.size()) {
      auto n = file->read(bytes.data() + filled, bytes.size() - filled);
      if (!n) return std::unexpected(Reason::Unavailable);
      if (*n == 0) break;
      filled += *n;
    }
    // Cuts off the unfilled rest, so that a file that shrank shows up in the size comparison: 100
    // bytes expected and 60 read gives Changed.
    bytes.resize(filled);
  }
  if (bytes.size() != expected_bytes) return std::unexpected(Reason::Changed);
  // A file that grew still fills the buffer to `expected_bytes`, so growth shows only in a new
  // look at its size.
  auto again = read_inspection_metadata(path);
  if (!again || again->size != expected_bytes) return std::unexpected(Reason::Changed);
  return bytes;
}

// The extension picks the signature to look for, and the bytes must carry it. PNG data in a file
// named "a.jpg" gives none, just like an extension outside this chain.
std::optional<std::string_view> image_mime_type(std::string_view path, std::string_view bytes) {
  const auto extension = lower_extension(path);
  if (!extension) return std::nullopt;
  if (*extension == "jpg" || *extension == "jpeg") {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  } else if (*extension == "png") {
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  } else if (*extension == "gif") {
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  } else if (*extension == "bmp") {
    if (bytes.starts_with("BM")) return "image/bmp";
  } else if (*extension == "webp") {
    // RIFF also opens other formats such as WAV and AVI; the four bytes after the length field, at
    // offset 8, tell WebP apart. The size test comes first because substr throws when the text is
    // shorter than 8 bytes.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
      return "image/webp";
    }
  }
  return std::nullopt;
}

bool is_track_video_extension(std::string_view path) {
  const auto extension = lower_extension(path);
  return extension && listed(kTrackVideoExtensions, *extension);
}

// The order of the checks decides which reason is given: a restricted file reports Restricted even
// if its metadata could not be read either, and an unsupported extension is named ahead of a
// failed read.
ItemPreview item_preview(const StorageItem& item, const std::optional<ItemMetadataRead>& read,
                         InspectionReports& reports, const WorkerRun& run) {
  if (item.item_type != ItemType::File) return unavailable(Reason::NotAFile);
  if (item.restricted) return unavailable(Reason::Restricted);
  if (item.cloud_only) return unavailable(Reason::CloudOnly);
  const auto kind = preview_kind_of_item(item);
  if (!kind) return unavailable(Reason::Unsupported);
  if (!read) return unavailable(Reason::Unavailable);
  switch (*kind) {
    case PreviewKind::Pdf: {
      if (!worker_can_name(item.path)) return unavailable(Reason::Unavailable);
      auto outcome = run_pdf_preview(item.path, read->size, run);
      record_worker_outcome(reports, outcome.error, outcome.elapsed_millis);
      return std::move(outcome.value);
    }
    case PreviewKind::Text: return text_preview(item.path, read->size);
    case PreviewKind::Image: return image_preview(item.path, read->size);
  }
  // preview_kind_of_item yields just the three kinds handled above, so this return only completes
  // the function for the compiler.
  return unavailable(Reason::Unsupported);
}

// None means that the name is neither audio nor video. For a name that is, each failure still
// returns a value, so the media kind is known even when the details are not.
std::optional<MediaMetadata> item_media(const StorageItem& item,
                                        const std::optional<ItemMetadataRead>& read,
                                        InspectionReports& reports, const WorkerRun& run) {
  const auto category = storage::file_category_of_name(item.path);
  if (category != storage::FileCategory::Audio && category != storage::FileCategory::Video) {
    return std::nullopt;
  }
  const MediaKind kind =
      category == storage::FileCategory::Audio ? MediaKind::Audio : MediaKind::Video;
  const auto refused = [&](Reason reason) {
    return MediaMetadata{MediaMetadata::Unavailable{kind, reason, {}}};
  };
  if (item.restricted) return refused(Reason::Restricted);
  if (item.cloud_only) return refused(Reason::CloudOnly);
  if (!read || !worker_can_name(item.path)) return refused(Reason::Unavailable);
  // The worker answers a file it cannot open as one it cannot parse, which the page calls a
  // matter of the file's encoding: a file this program may not read is not sent to it.
  if (!platform::ReadableFile::open(item.path)) return refused(Reason::Unavailable);

  WorkerOutcome<MediaMetadata> outcome;
  if (kind == MediaKind::Video) {
    // Leaves before an outcome is recorded, so a video such as "old.avi" adds no worker duration
    // to the reports.
    if (!is_track_video_extension(item.path)) return refused(Reason::Unsupported);
    outcome = run_track_metadata(item.path, MediaKind::Video, run);
  } else if (lower_extension(item.path) == "mka") {
    // Matroska audio goes to the track reader like the videos, but is asked for as audio.
    outcome = run_track_metadata(item.path, MediaKind::Audio, run);
  } else {
    outcome = run_audio_metadata(item.path, run);
  }
  record_worker_outcome(reports, outcome.error, outcome.elapsed_millis);
  return std::move(outcome.value);
}

}  // namespace tallowbee::inspection
