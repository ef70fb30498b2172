// The children filter and the file categories by extension.
#include <cstdint>

#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::storage {
namespace {

// An extension of at most four bytes packed into one number, its length in the top byte
// beyond them, so a list is searched with integer comparisons.
constexpr std::uint64_t packed_extension(std::string_view extension) {
  // The length is part of the key. The lower four bytes hold the characters with the first one
  // lowest, so "gz" packs to 0x200007A67: length 2, then 'z' (0x7A) above 'g' (0x67).
  std::uint64_t packed = static_cast<std::uint64_t>(extension.size()) << 32;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    // The cast to unsigned char comes first because a byte of 0x80 or above in a signed char would
    // widen with its sign and set the length bits as well.
    packed |= static_cast<std::uint64_t>(static_cast<unsigned char>(extension[i])) << (8 * i);
  }
  return packed;
}

struct CategoryExtension {
  std::uint64_t packed;
  FileCategory category;
};

// Packs at compile time, since the table it fills is constexpr.
constexpr CategoryExtension of(FileCategory category, std::string_view extension) {
  return {packed_extension(extension), category};
}

// In the order Image, Audio, Video, Document, Archive; no extension is in two lists.
constexpr FileCategory kImage = FileCategory::Image;
constexpr FileCategory kAudio = FileCategory::Audio;
constexpr FileCategory kVideo = FileCategory::Video;
constexpr FileCategory kDocument = FileCategory::Document;
constexpr FileCategory kArchive = FileCategory::Archive;
// Entries must be lower case and at most four bytes long: file_category_of_name folds to lower
// case before it searches and turns longer extensions away, so any other entry could not be found.
// The search is linear and returns on the first match.
constexpr CategoryExtension kCategoryExtensions[] = {
    of(kImage, "gif"),     of(kImage, "bmp"),     of(kImage, "tif"),    of(kImage, "png"),
    of(kImage, "jpg"),     of(kImage, "avif"),    of(kImage, "jpeg"),   of(kImage, "heic"),
    of(kImage, "heif"),    of(kImage, "webp"),    of(kImage, "tiff"),   of(kAudio, "aiff"),
    of(kAudio, "flac"),    of(kAudio, "opus"),    of(kAudio, "aac"),    of(kAudio, "aif"),
    of(kAudio, "ape"),     of(kAudio, "ogg"),     of(kAudio, "m4a"),    of(kAudio, "mka"),
    of(kAudio, "mp3"),     of(kAudio, "wav"),     of(kAudio, "wma"),    of(kVideo, "mpeg"),
    of(kVideo, "webm"),    of(kVideo, "m4v"),     of(kVideo, "mkv"),    of(kVideo, "mov"),
    of(kVideo, "mp4"),     of(kVideo, "avi"),     of(kVideo, "3gp"),    of(kVideo, "mpg"),
    of(kVideo, "wmv"),     of(kDocument, "csv"),  of(kDocument, "doc"), of(kDocument, "docx"),
    of(kDocument, "json"), of(kDocument, "md"),   of(kDocument, "odp"), of(kDocument, "ods"),
    of(kDocument, "odt"),  of(kDocument, "pdf"),  of(kDocument, "ppt"), of(kDocument, "pptx"),
    of(kDocument, "rtf"),  of(kDocument, "txt"),  of(kDocument, "xls"), of(kDocument, "xlsx"),
    of(kDocument, "xml"),  of(kArchive, "cab"),   of(kArchive, "bz2"),  of(kArchive, "tar"),
    of(kArchive, "rar"),   of(kArchive, "zip"),   of(kArchive, "7z"),   of(kArchive, "gz"),
    of(kArchive, "xz"),
};

// Gives nothing for a filter that names no single category. kind_passes settles All, Files,
// Folders and Other before it asks.
std::optional<FileCategory> filter_category(ChildrenFilter filter) {
  switch (filter) {
    case ChildrenFilter::Images:
      return FileCategory::Image;
    case ChildrenFilter::Audio:
      return FileCategory::Audio;
    case ChildrenFilter::Videos:
      return FileCategory::Video;
    case ChildrenFilter::Documents:
      return FileCategory::Document;
    case ChildrenFilter::Archives:
      return FileCategory::Archive;
    default:
      return std::nullopt;
  }
}

// Decides by the node's kind first and reads the path only when the filter depends on a category,
// so All, Files and Folders cost no text search.
bool kind_passes(ChildrenFilter filter, std::string_view path, NodeKind kind) {
  switch (kind.variant()) {
    case NodeKind::Variant::File:
    case NodeKind::Variant::NameSurrogate: {
      if (filter == ChildrenFilter::All || filter == ChildrenFilter::Files) return true;
      if (filter == ChildrenFilter::Folders) return false;
      const std::optional<FileCategory> category = file_category_of_name(path);
      // Other takes the files whose extension is in no list, including names that have no
      // extension.
      if (filter == ChildrenFilter::Other) return !category.has_value();
      // Two empty optionals compare equal, so without has_value a file of no category would pass a
      // filter that has no category either.
      return category.has_value() && category == filter_category(filter);
    }
    case NodeKind::Variant::Drive:
    case NodeKind::Variant::Folder:
      return filter == ChildrenFilter::All || filter == ChildrenFilter::Folders;
    // These kinds are neither files nor folders to a filter, so they show up under All alone.
    case NodeKind::Variant::Restricted:
    case NodeKind::Variant::UnknownSpace:
      return filter == ChildrenFilter::All;
  }
  // Reached only by a variant without a case above, which then passes no filter.
  return false;
}

}  // namespace

// Takes the text after the last dot of the file name, lower-cases it in a small stack buffer and
// looks up its packed form: "C:\a\Photo.JPG" becomes "jpg" and gives Image, while "backup.tar.gz"
// is judged by "gz" alone.
std::optional<FileCategory> file_category_of_name(std::string_view path) {
  const std::string_view name = file_name_of_path(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot that is also the last one starts a name, not an extension: ".zip" has no
  // category, but ".a.zip" is an archive.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  // The bound of four also keeps the copy below inside its four-byte buffer. A name ending in a
  // dot has an empty extension and no category.
  if (extension.empty() || extension.size() > 4) return std::nullopt;
  // The whole path came back: a root, which has no file name.
  if (name.size() == path.size() && name.find_first_of("\\/") != std::string_view::npos) {
    return std::nullopt;
  }
  // Only A to Z fold; every other byte must match exactly, so full-width letters or a lone
  // surrogate's bytes never match a list.
  char lower[4];
  for (std::size_t i = 0; i < extension.size(); ++i) lower[i] = ascii_lower(extension[i]);
  const std::uint64_t packed = packed_extension(std::string_view(lower, extension.size()));
  for (const CategoryExtension& known : kCategoryExtensions) {
    if (known.packed == packed) return known.category;
  }
  return std::nullopt;
}

// The criteria are combined: a node must pass the kind filter and each limit that is set. An unset
// limit lets any value through.
bool children_filter_matches(const ChildrenFilterCriteria& criteria, std::string_view path,
                             NodeKind kind, std::uint64_t size_on_disk_bytes,
                             std::uint64_t modified_at) {
  if (!kind_passes(criteria.filter, path, kind)) return false;
  if (criteria.minimum_size_on_disk_bytes &&
      size_on_disk_bytes < *criteria.minimum_size_on_disk_bytes) {
    return false;
  }
  if (criteria.modified_before_epoch_seconds) {
    // A time of 0 stands for an unknown one, as build_scan_snapshot pads missing times with 0, so
    // such a node is left out instead of counting as very old. The bound is inclusive: with 1000,
    // a time of 1000 passes, while 1001 and 0 do not.
    return modified_at >= 1 && modified_at <= *criteria.modified_before_epoch_seconds;
  }
  return true;
}

}  // namespace tallowbee::storage
