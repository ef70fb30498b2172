#include "projection_keys.h"

#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/windows_path.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::storage {
namespace detail {

void append_lowercase_name(std::string_view name, std::string& out) {
  if (is_ascii(name)) {
    const std::size_t start = out.size();
    out.append(name);
    for (std::size_t i = start; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
    return;
  }
  if (auto repaired = repaired_utf8(name)) {
    out += to_lowercase(*repaired);
  } else {
    out += to_lowercase(name);
  }
}

}  // namespace detail

std::string lowercase_name(std::string_view name) {
  std::string out;
  detail::append_lowercase_name(name, out);
  return out;
}

namespace detail {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (is_separator(c)) return false;
  }
  return true;
}

}  // namespace

std::vector<PathKeys::Info>& PathKeys::reused_infos() {
  thread_local std::vector<Info> infos;
  return infos;
}

std::string& PathKeys::reused_lower_names() {
  thread_local std::string names;
  return names;
}

PathKeys::PathKeys(const StorageNodes& nodes, NodeId folder) : nodes_(nodes), folder_(folder) {
  if (!nodes.contains(folder)) return;
  folder_path_ = nodes.path(folder);
  const std::string_view text = folder_path_;
  verbatim_ = text.starts_with("\\\\?\\");
  const bool starts_like_unc = text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]);
  // Below 8 bytes a "\\?\" or "\\?\UNC\" prefix could still form once a name is appended;
  // a text of 8 bytes or more, or one that does not start with two separators, decides its
  // prefix and root on its own.
  prefix_stable_ = text.size() >= 2 && (text.size() >= 8 || !starts_like_unc);
  // Whether a plain name after a separator is the last normal component, or still part of
  // the root (the share of a server path, for one).
  const std::string probe = folder_path_ + "\\x";
  const std::string_view probe_name = file_name_of_path(probe);
  tail_is_name_ = probe_name.size() == 1 && probe_name.data() == probe.data() + probe.size() - 1;
}

std::string_view PathKeys::path(std::size_t key) {
  scratch_.clear();
  nodes_.append_path((*infos_)[key].id, scratch_);
  return scratch_;
}

std::optional<std::string_view> PathKeys::plain_tail(NodeId id, std::string_view full) const {
  if (!tail_is_name_ || nodes_.parent(id) != folder_ || !full.starts_with(folder_path_)) {
    return std::nullopt;
  }
  std::string_view rest = full.substr(folder_path_.size());
  // Below a verbatim prefix a "/" belongs to the name (file_name_of_path), yet normalizing
  // still separates there: such a child takes the exact route.
  if (verbatim_ && (rest.find('/') != std::string_view::npos || folder_path_.ends_with('/'))) {
    return std::nullopt;
  }
  if (!rest.empty() && is_separator(rest.front())) {
    rest.remove_prefix(1);
  } else if (folder_path_.empty() || !is_separator(folder_path_.back())) {
    return std::nullopt;
  }
  if (!is_plain_name(rest)) return std::nullopt;
  return rest;
}

std::string_view PathKeys::name_of(NodeId id, std::string& buffer) const {
  buffer.clear();
  nodes_.append_path(id, buffer);
  if (const std::optional<std::string_view> tail = plain_tail(id, buffer)) return *tail;
  return file_name_of_path(buffer);
}

void PathKeys::describe(std::size_t key) {
  Info& info = (*infos_)[key];
  if (info.state != kUnknown) return;
  const std::string_view full = path(key);
  const std::optional<std::string_view> tail = plain_tail(info.id, full);

  // A sibling's normalized path is the folder's normalized form, a separator and its
  // lower-cased name: normalizing lower-cases the whole text at once, but no mapping reaches
  // across a backslash. So two siblings compare as their lower-cased names do.
  const bool sibling = tail && prefix_stable_;
  const std::string_view name = tail ? *tail : file_name_of_path(full);

  const std::size_t start = lower_names_->size();
  append_lowercase_name(name, *lower_names_);
  // A folder's names stay far below 4 GiB: NodeIds themselves are 32-bit in the tree.
  info.lower_offset = static_cast<std::uint32_t>(start);
  info.lower_length = static_cast<std::uint32_t>(lower_names_->size() - start);
  info.state = sibling ? kSibling : kOther;
}

std::string_view PathKeys::lower_name(std::size_t key) {
  describe(key);
  const Info& info = (*infos_)[key];
  return std::string_view(*lower_names_).substr(info.lower_offset, info.lower_length);
}

int PathKeys::compare_names(std::size_t a, std::size_t b) {
  describe(a);
  describe(b);
  return lower_name(a).compare(lower_name(b));
}

const std::string& PathKeys::normalized(std::size_t key) {
  Info& info = (*infos_)[key];
  if (info.normalized < 0) {
    normalized_.push_back(normalize_windows_path(path(key)).text());
    info.normalized = static_cast<std::int32_t>(normalized_.size() - 1);
  }
  return normalized_[info.normalized];
}

int PathKeys::compare_paths(std::size_t a, std::size_t b) {
  describe(a);
  describe(b);
  if ((*infos_)[a].state == kSibling && (*infos_)[b].state == kSibling) {
    return lower_name(a).compare(lower_name(b));
  }
  normalized(a);
  const std::string& second = normalized(b);  // may move the first
  return normalized_[(*infos_)[a].normalized].compare(second);
}

}  // namespace detail
}  // namespace tallowbee::storage
