// The children filter and the file categories by extension.
#include <array>

#include "tallowbee/storage/projection.h"

namespace tallowbee::storage {
namespace {

struct CategoryList {
  FileCategory category;
  // Written in lower case without the dot. equals_ascii_ci folds only the path's side, so a
  // capital here would never match, and file_category_of_name rejects anything over four bytes
  // before it reads the lists.
  std::initializer_list<std::string_view> extensions;
};

// Tested in this order; no extension is in two lists.
const std::array<CategoryList, 5> kCategories = {{
    {FileCategory::Image,
     {"gif", "bmp", "tif", "png", "jpg", "avif", "jpeg", "heic", "heif", "webp", "tiff"}},
    {FileCategory::Audio,
     {"aiff", "flac", "opus", "aac", "aif", "ape", "ogg", "m4a", "mka", "mp3", "wav", "wma"}},
    {FileCategory::Video,
     {"mpeg", "webm", "m4v", "mkv", "mov", "mp4", "avi", "3gp", "mpg", "wmv"}},
    {FileCategory::Document,
     {"csv", "doc", "docx", "json", "md", "odp", "ods", "odt", "pdf", "ppt", "pptx", "rtf",
      "txt", "xls", "xlsx", "xml"}},
    {FileCategory::Archive, {"cab", "bz2", "tar", "rar", "zip", "7z", "gz", "xz"}},
}};

// Only A to Z fold; every other byte must match exactly, so full-width letters or a lone
// surrogate's bytes never match a list.
bool equals_ascii_ci(std::string_view text, std::string_view lower) {
  // Equal lengths also keep lower[i] in range in the loop below.
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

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

// Name surrogates are filtered like files, by the extension in their path. Restricted and
// unknown-space nodes pass only under All, not even under Other.
bool kind_passes(ChildrenFilter filter, std::string_view path, NodeKind kind) {
  switch (kind.variant()) {
    case NodeKind::Variant::File:
    case NodeKind::Variant::NameSurrogate:
      if (filter == ChildrenFilter::All || filter == ChildrenFilter::Files) return true;
      if (filter == ChildrenFilter::Folders) return false;
      if (filter == ChildrenFilter::Other) return !file_category_of_name(path).has_value();
      // All, Files, Folders and Other have returned by now. A filter without a category must not
      // get this far: its nullopt would equal the nullopt of an uncategorized name and let that
      // file through.
      return file_category_of_name(path) == filter_category(filter);
    case NodeKind::Variant::Drive:
    case NodeKind::Variant::Folder:
      return filter == ChildrenFilter::All || filter == ChildrenFilter::Folders;
    case NodeKind::Variant::Restricted:
    case NodeKind::Variant::UnknownSpace:
      return filter == ChildrenFilter::All;
  }
  return false;
}

}  // namespace

std::optional<FileCategory> file_category_of_name(std::string_view path) {
  const std::string_view name = file_name_of_path(path);
  // An unchanged result is not enough to reject the path, since a bare "a.txt" also equals its own
  // file name; the separator tells the two apart.
  if (name == path && name.find_first_of("\\/") != std::string_view::npos) {
    return std::nullopt;  // a root: no file name
  }
  const std::size_t dot = name.rfind('.');
  // The last dot decides, so "a.tar.gz" is looked up as "gz" and is an Archive. A name whose only
  // dot comes first, such as ".zip", has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  // A trailing dot leaves an empty extension. The longest listed entries have four bytes, so
  // longer ones skip the search.
  if (extension.empty() || extension.size() > 4) return std::nullopt;
  for (const CategoryList& list : kCategories) {
    for (std::string_view candidate : list.extensions) {
      if (equals_ascii_ci(extension, candidate)) return list.category;
    }
  }
  return std::nullopt;
}

bool children_filter_matches(const ChildrenFilterCriteria& criteria, std::string_view path,
                             NodeKind kind, std::uint64_t size_on_disk_bytes,
                             std::uint64_t modified_at) {
  if (!kind_passes(criteria.filter, path, kind)) return false;
  // The minimum is inclusive: a node of exactly that size passes.
  if (criteria.minimum_size_on_disk_bytes &&
      size_on_disk_bytes < *criteria.minimum_size_on_disk_bytes) {
    return false;
  }
  if (criteria.modified_before_epoch_seconds) {
    // The limit is inclusive too. A time of 0 fails whenever a limit is set, though it would be
    // below it; without a limit it passes.
    return modified_at >= 1 && modified_at <= *criteria.modified_before_epoch_seconds;
  }
  return true;
}

}  // namespace tallowbee::storage
