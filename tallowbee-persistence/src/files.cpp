/*
 * Turns state documents into files and back, joining the JSON decoder to the platform's
 * private-file calls. A load reads the bytes under a per-document limit, parses them once, checks
 * the version and decodes; text that fails any of these steps is renamed aside. A save encodes in
 * memory, writes a temporary sibling under the folder's lock and renames it into place. The path
 * helpers shape both sibling names and the data directory, and failures travel as StoreError
 * values.
 */
#include "tallowbee/persistence/files.h"

#include <cstdlib>
#include <type_traits>

#include "record_codec.h"
#include "tallowbee/json/reader.h"
#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/private_files.h"

namespace tallowbee::persistence {
namespace {

StoreError io_error(std::string_view context, std::string_view path, platform::HostError source) {
  return StoreError{StoreError::Kind::io, std::string(context), std::string(path), source, {}};
}

template <class Document>
constexpr std::size_t max_file_bytes() {
  // A further document type needs its own branch here and its own explicit instantiation of
  // load_state_file below.
  if constexpr (std::is_same_v<Document, PreferencesFile>) return kMaxPreferencesFileBytes;
  if constexpr (std::is_same_v<Document, ScansFile>) return kMaxScansFileBytes;
  if constexpr (std::is_same_v<Document, BasketFile>) return kMaxBasketFileBytes;
}

// The document from a text, or none when the file has to be set aside.
template <class Document>
std::optional<Document> read_document(std::string_view text) {
  const auto root = json::parse(text);
  if (!root) return std::nullopt;
  const auto version = detail::probe_version(*root);
  // Checked before decoding because the decoder accepts any u32: a well-formed document with
  // version 2 is set aside instead of being read as version 1.
  if (!version || *version != 1) return std::nullopt;
  auto document = detail::decode_document<Document>(*root);
  if (!document) return std::nullopt;
  return std::move(*document);
}

// The folder that holds `path`: the text before its last separator.
std::string_view parent_folder(std::string_view path) {
  // Either separator counts: "C:\data\scans.json" gives "C:\data", and a bare file name gives an
  // empty view.
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

template <class Document>
std::expected<void, StoreError> write_document(std::string_view path, const Document& document) {
  // Encoded before the lock is taken, so another instance waits only for the file work.
  const std::string text = encode_state_file(document);
  const std::string temporary = temp_path_with_suffix(path, ".tmp");
  // Another instance of the program saves through the same temporary name: one at a time.
  const auto lock = platform::lock_private_folder(parent_folder(path));
  if (auto written = platform::write_new_private_file(temporary, text); !written) {
    return std::unexpected(io_error("write", temporary, written.error()));
  }
  if (auto renamed = platform::rename_replacing(temporary, path); !renamed) {
    // A failed rename leaves the temporary file behind, hence the removal; the error names the
    // target, since the temporary was written in full.
    platform::remove_private_file(temporary);
    return std::unexpected(io_error("replace", path, renamed.error()));
  }
  return {};
}

}  // namespace

std::string format_store_error(const StoreError& error) {
  switch (error.kind) {
    case StoreError::Kind::io:
      return "could not " + error.context + " " + error.path + ": " +
             (error.source ? error.source->message() : std::string());
    case StoreError::Kind::encode:
      return "could not encode settings: " + error.description;
    case StoreError::Kind::pin_ids_exhausted:
      return "could not " + error.context + " " + error.path + ": no pin id is left";
  }
  return {};
}

std::string temp_path_with_suffix(std::string_view path, std::string_view suffix) {
  // Appended after the extension, so "basket.json" becomes "basket.json.tmp". Staying in the same
  // folder lets the later rename replace the file in one step.
  std::string sibling(path);
  sibling += suffix;
  return sibling;
}

std::string state_file_path(std::string_view data_dir, std::string_view file_name) {
  std::string path(data_dir);
  // "C:\data" and "C:\data\" both lead to "C:\data\scans.json"; an empty directory yields the bare
  // file name.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += file_name;
  return path;
}

template <class Document>
std::expected<LoadedStateFile<Document>, StoreError> load_state_file(std::string_view path) {
  auto bytes = platform::read_private_file(path, max_file_bytes<Document>());
  if (!bytes) return std::unexpected(io_error("read", path, bytes.error()));
  // Two layers: the outer expected reports a failed read, the inner optional is empty for a
  // missing file, which is no error.
  if (!bytes->has_value()) return LoadedStateFile<Document>{};
  if (auto document = read_document<Document>(**bytes)) {
    return LoadedStateFile<Document>{std::move(*document), std::nullopt};
  }
  std::string set_aside = temp_path_with_suffix(path, ".invalid");
  // Failing here, rather than handing out defaults, keeps a later save from replacing the only
  // copy of the unreadable text.
  if (auto renamed = platform::rename_replacing(path, set_aside); !renamed) {
    return std::unexpected(io_error("set aside", path, renamed.error()));
  }
  return LoadedStateFile<Document>{Document{}, std::move(set_aside)};
}

template std::expected<LoadedStateFile<PreferencesFile>, StoreError> load_state_file(std::string_view);
template std::expected<LoadedStateFile<ScansFile>, StoreError> load_state_file(std::string_view);
template std::expected<LoadedStateFile<BasketFile>, StoreError> load_state_file(std::string_view);

std::expected<void, StoreError> write_state_file(std::string_view path, const PreferencesFile& document) {
  return write_document(path, document);
}
std::expected<void, StoreError> write_state_file(std::string_view path, const ScansFile& document) {
  return write_document(path, document);
}
std::expected<void, StoreError> write_state_file(std::string_view path, const BasketFile& document) {
  return write_document(path, document);
}

std::optional<std::string> application_data_directory(std::string_view identifier) {
  auto folder = platform::per_user_data_folder();
  if (!folder) return std::nullopt;
  return state_file_path(*folder, identifier);
}

std::optional<std::string> acceptance_data_directory() {
  const char* value = std::getenv("TALLOWBEE_ACCEPTANCE_DATA_DIR");
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (text.starts_with('/')) {
    // When the mapping fails, control falls through and the host text is returned unchanged.
    if (auto windows = platform::host_path_to_windows(text)) return std::move(*windows);
  }
  return std::string(text);
}

}  // namespace tallowbee::persistence
