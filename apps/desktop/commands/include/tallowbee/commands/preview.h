// The inspection worker's protocol types as the page receives them: the preview of one item
// and its audio or video properties. The worker writes them in exactly this form, and the
// main program passes them on inside an ItemInspection. Their declaration keys are fixed by
// the worker's protocol module, not by this file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// Models what the worker can say about one item as two tagged unions: ItemPreview for the picture
// or text to show, and MediaMetadata for audio or video properties. Both can hold real data, a
// Demo Mode placeholder or an Unavailable with its reason, so a failed preview can stand beside
// good media properties and the other way round. The alternatives have no WireShape of their own;
// the union's shape lists their fields under the "kind" text that selects them. Since the worker
// writes this same form, a changed key or text has to change on both sides.
enum class MediaKind : std::uint8_t { Audio, Video };

template <>
struct WireShape<MediaKind> {
  static constexpr TypeInfo info{"MediaKind", declared_at(kWorkerModule, 57, 69)};
  static constexpr auto names = std::to_array<std::string_view>({"audio", "video"});
};

enum class PreviewKind : std::uint8_t { Image, Text, Pdf };

template <>
struct WireShape<PreviewKind> {
  static constexpr TypeInfo info{"PreviewKind", declared_at(kWorkerModule, 107, 69)};
  static constexpr auto names = std::to_array<std::string_view>({"image", "text", "pdf"});
};

// Used by the Unavailable of both unions, so a reason added here becomes possible for media
// properties as well as for previews, and readers of either have to cope with it.
enum class PreviewUnavailableReason : std::uint8_t {
  Unsupported,
  NotAFile,
  TooLarge,
  Restricted,
  CloudOnly,
  InvalidContent,
  Changed,
  Unavailable,
};

template <>
struct WireShape<PreviewUnavailableReason> {
  static constexpr TypeInfo info{"PreviewUnavailableReason", declared_at(kWorkerModule, 115, 69)};
  // Eight texts for eight enumerators, in the same order from Unsupported at 0 to Unavailable at
  // 7. An entry inserted on one side only would shift the pairs after it: a new text at index 2
  // would put "tooLarge" beside Restricted.
  static constexpr auto names = std::to_array<std::string_view>(
      {"unsupported", "notAFile", "tooLarge", "restricted", "cloudOnly", "invalidContent",
       "changed", "unavailable"});
};

namespace media_metadata {
struct Audio {
  // The properties are optional one by one, so a file with a known duration but no title tag can
  // report the first and leave the second empty, without using 0 or an empty string as a marker.
  std::optional<std::uint64_t> duration_millis{};
  std::optional<std::uint32_t> overall_bitrate_kbps{};
  std::optional<std::uint32_t> sample_rate_hz{};
  std::optional<std::uint8_t> bit_depth{};
  std::optional<std::uint8_t> channels{};
  std::optional<std::string> title{};
  std::optional<std::string> artist{};
  std::optional<std::string> album{};
  friend bool operator==(const Audio&, const Audio&) = default;
};

struct Video {
  std::optional<std::uint64_t> duration_millis{};
  std::optional<std::uint32_t> width_pixels{};
  std::optional<std::uint32_t> height_pixels{};
  std::optional<std::string> author{};
  friend bool operator==(const Video&, const Video&) = default;
};

struct DemoPlaceholder {
  // Only the medium is given. A placeholder has no duration, size or title that could be mistaken
  // for a measured one.
  MediaKind media_kind = MediaKind::Audio;
  friend bool operator==(const DemoPlaceholder&, const DemoPlaceholder&) = default;
};

struct Unavailable {
  // Needed because the tag then reads "unavailable" and no longer tells the medium: for a video
  // whose properties could not be had, kind is "unavailable" and mediaKind is "video".
  MediaKind media_kind = MediaKind::Audio;
  PreviewUnavailableReason reason = PreviewUnavailableReason::Unavailable;
  std::optional<std::uint64_t> max_bytes{};
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace media_metadata

struct MediaMetadata {
  using Audio = media_metadata::Audio;
  using Video = media_metadata::Video;
  using DemoPlaceholder = media_metadata::DemoPlaceholder;
  using Unavailable = media_metadata::Unavailable;
  // A default-built value is the first alternative, an Audio with each property empty, so code
  // that means "no media" has to leave the surrounding optional empty instead of passing a fresh
  // MediaMetadata.
  std::variant<Audio, Video, DemoPlaceholder, Unavailable> value{};

  friend bool operator==(const MediaMetadata&, const MediaMetadata&) = default;
};

template <>
struct WireShape<MediaMetadata> {
  using M = MediaMetadata;
  static constexpr TypeInfo info{"MediaMetadata", declared_at(kWorkerModule, 64, 63)};
  static constexpr std::string_view tag = "kind";
  // Some keys recur under several kinds, such as durationMillis for audio and video, so a reader
  // has to look at the kind before it interprets the rest.
  static constexpr auto alternatives = json::FieldList{
      alternative<M::Audio>("audio", field("durationMillis", &M::Audio::duration_millis),
                            field("overallBitrateKbps", &M::Audio::overall_bitrate_kbps),
                            field("sampleRateHz", &M::Audio::sample_rate_hz),
                            field("bitDepth", &M::Audio::bit_depth),
                            field("channels", &M::Audio::channels),
                            field("title", &M::Audio::title), field("artist", &M::Audio::artist),
                            field("album", &M::Audio::album)),
      alternative<M::Video>("video", field("durationMillis", &M::Video::duration_millis),
                            field("widthPixels", &M::Video::width_pixels),
                            field("heightPixels", &M::Video::height_pixels),
                            field("author", &M::Video::author)),
      alternative<M::DemoPlaceholder>("demoPlaceholder",
                                      field("mediaKind", &M::DemoPlaceholder::media_kind)),
      alternative<M::Unavailable>("unavailable", field("mediaKind", &M::Unavailable::media_kind),
                                  field("reason", &M::Unavailable::reason),
                                  field("maxBytes", &M::Unavailable::max_bytes)),
  };
};

namespace item_preview {
struct Text {
  std::string content{};
  // Carried as a number of its own; nothing here ties it to content.size(), so do not derive one
  // from the other.
  std::uint64_t bytes_read = 0;
  friend bool operator==(const Text&, const Text&) = default;
};

struct Image {
  // A data URL holds the picture inside the string, so the page needs no file path to show it.
  // Where the data is base64, each 3 bytes become 4 characters, so 300,000 bytes of image take
  // about 400,000 characters.
  std::string data_url{};
  std::uint64_t bytes_read = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

struct Pdf {
  std::string data_url{};  // the first page as PNG
  std::uint64_t bytes_read = 0;
  // Counts the document's pages, not the pictures sent: a PDF of 12 pages has a page_count of 12
  // and still a single data_url.
  std::uint64_t page_count = 0;
  // 16 bits limit each side to 65,535 pixels, unlike the 32-bit sizes of Video, so a larger value
  // must not be assigned here unchecked.
  std::uint16_t width_pixels = 0;
  std::uint16_t height_pixels = 0;
  friend bool operator==(const Pdf&, const Pdf&) = default;
};

struct DemoPlaceholder {
  PreviewKind preview_kind = PreviewKind::Image;
  friend bool operator==(const DemoPlaceholder&, const DemoPlaceholder&) = default;
};

struct Unavailable {
  PreviewUnavailableReason reason = PreviewUnavailableReason::Unavailable;
  std::optional<std::uint64_t> max_bytes{};  // the size limit that applied
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace item_preview

struct ItemPreview {
  using Text = item_preview::Text;
  using Image = item_preview::Image;
  using Pdf = item_preview::Pdf;
  using DemoPlaceholder = item_preview::DemoPlaceholder;
  using Unavailable = item_preview::Unavailable;
  // Text comes first, so an ItemPreview left at its default reads as an empty text and not as
  // Unavailable. Code that has no preview to give has to assign Unavailable explicitly.
  std::variant<Text, Image, Pdf, DemoPlaceholder, Unavailable> value{};

  friend bool operator==(const ItemPreview&, const ItemPreview&) = default;
};

template <>
struct WireShape<ItemPreview> {
  using P = ItemPreview;
  static constexpr TypeInfo info{"ItemPreview", declared_at(kWorkerModule, 128, 63)};
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = json::FieldList{
      alternative<P::Text>("text", field("content", &P::Text::content),
                           field("bytesRead", &P::Text::bytes_read)),
      alternative<P::Image>("image", field("dataUrl", &P::Image::data_url),
                            field("bytesRead", &P::Image::bytes_read)),
      alternative<P::Pdf>("pdf", field("dataUrl", &P::Pdf::data_url),
                          field("bytesRead", &P::Pdf::bytes_read),
                          field("pageCount", &P::Pdf::page_count),
                          field("widthPixels", &P::Pdf::width_pixels),
                          field("heightPixels", &P::Pdf::height_pixels)),
      alternative<P::DemoPlaceholder>("demoPlaceholder",
                                      field("previewKind", &P::DemoPlaceholder::preview_kind)),
      alternative<P::Unavailable>("unavailable", field("reason", &P::Unavailable::reason),
                                  field("maxBytes", &P::Unavailable::max_bytes)),
  };
};

}  // namespace tallowbee::commands
