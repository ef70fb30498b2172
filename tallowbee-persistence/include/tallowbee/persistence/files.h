// Reading and replacing the state files. A file that cannot be understood is set aside as
// "<name>.invalid" and its document starts from defaults; every save writes "<name>.tmp",
// flushes it to the disk and renames it over the file, so a file is always either the old or
// the new complete document. Paths are Windows paths; StoreError carries the display text
// the commands show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/persistence/records.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::persistence {

inline constexpr std::string_view kPreferencesFileName = "preferences.json";
inline constexpr std::string_view kScansFileName = "scans.json";
inline constexpr std::string_view kBasketFileName = "basket.json";

// The largest state file that is read, far above any real one (a pin is one path, a record a
// few hundred bytes); a larger file cannot be read.
inline constexpr std::size_t kMaxPreferencesFileBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxScansFileBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxBasketFileBytes = std::size_t{64} << 20;

struct StoreError {
  enum class Kind : std::uint8_t {
    io,                 // a file-system operation failed
    encode,             // a document could not be serialised (the records here never cause it)
    pin_ids_exhausted,  // the pin counter is at its maximum
  };
  Kind kind = Kind::io;
  // io: "create", "read", "set aside", "write" or "replace"; pin_ids_exhausted: "pin".
  std::string context;
  // io: the path concerned; pin_ids_exhausted: the folder's display path.
  std::string path;
  std::optional<platform::HostError> source;  // io
  std::string description;                    // encode: the writer's description
};

// "could not " + context + " " + path + ": " + the system's text, or
// "could not encode settings: " + the writer's text.
std::string format_store_error(const StoreError& error);

// The sibling of `path` whose file name carries `suffix` (".tmp", ".invalid").
std::string temp_path_with_suffix(std::string_view path, std::string_view suffix);

// `file_name` directly inside `data_dir`.
std::string state_file_path(std::string_view data_dir, std::string_view file_name);

template <class Document>
struct LoadedStateFile {
  Document document;
  std::optional<std::string> set_aside_path;  // the ".invalid" path when the file was set aside
};

// A missing file gives the fresh document; an unreadable one (not JSON, not UTF-8, a version
// other than 1, not fitting its document) is renamed to ".invalid", replacing an older copy,
// and gives the fresh document. Fails with "read" when the bytes cannot be read (a link, a
// folder, a pipe or a device in the file's place, or a file above its size limit) and with
// "set aside" when the rename fails.
template <class Document>
std::expected<LoadedStateFile<Document>, StoreError> load_state_file(std::string_view path);

extern template std::expected<LoadedStateFile<PreferencesFile>, StoreError> load_state_file(std::string_view);
extern template std::expected<LoadedStateFile<ScansFile>, StoreError> load_state_file(std::string_view);
extern template std::expected<LoadedStateFile<BasketFile>, StoreError> load_state_file(std::string_view);

// Replaces the file atomically and durably, holding the folder's lock so that a second
// instance of the program saving meanwhile waits its turn. Fails with "write" and the ".tmp"
// path, or with "replace" and the file's own path; the old file stays whole and the ".tmp"
// file is removed.
std::expected<void, StoreError> write_state_file(std::string_view path, const PreferencesFile& document);
std::expected<void, StoreError> write_state_file(std::string_view path, const ScansFile& document);
std::expected<void, StoreError> write_state_file(std::string_view path, const BasketFile& document);

// The application data directory: the host's per-user data folder (XDG data home) joined with
// the application identifier, in Windows form; none when the folder is unknown.
std::optional<std::string> application_data_directory(std::string_view identifier);

// The value of TALLOWBEE_ACCEPTANCE_DATA_DIR when it is set: a host path ("/tmp/x") is given
// in Windows form, anything else unchanged. An empty value stays empty; the store refuses it
// rather than using the working directory.
std::optional<std::string> acceptance_data_directory();

}  // namespace tallowbee::persistence
