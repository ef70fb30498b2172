// The local store: the three documents in memory, the data directory they are saved in, and
// the operations that change them. Each operation changes its document and then writes that
// one file; a failed write leaves the document as it was before the call, so a retry really
// writes and memory never claims what the disk does not hold. The one exception is
// record_completed_scan: the newest figures are true and stay for the next save of the scans.
// Without a data directory every save succeeds and nothing touches the disk. The store takes
// no lock: callers hold the back end's store lock around every call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/persistence/files.h"
#include "tallowbee/persistence/records.h"

namespace tallowbee::persistence {

struct StateStore {
  PreferencesFile preferences;
  ScansFile scans;
  BasketFile basket;
  std::optional<std::string> data_dir;  // none: memory only
};

struct OpenedStore {
  StateStore store;
  std::vector<std::string> set_aside_paths;  // ".invalid" paths: preferences, scans, basket
};

// Creates the directory (and missing parents), then loads "preferences.json", "scans.json" and
// "basket.json" in that order. The first load that fails ends the opening; files set aside
// before it stay set aside. An empty or relative path is refused with "create".
std::expected<OpenedStore, StoreError> open_store(std::string_view data_dir);

// Fresh documents and no directory.
StateStore in_memory_store();

// --- Location identity: exact, case-sensitive comparison of normalised texts. ---

// Every "/" becomes "\", then trailing "\" are removed (volume GUID paths, roots).
std::string normalize_source_text(std::string_view text);
// Every "/" becomes "\", then leading and trailing "\" are removed (relative paths).
std::string normalize_stored_path(std::string_view text);

bool source_key_matches(const SourceKey& a, const SourceKey& b);
bool scan_location_matches(const ScanLocation& a, const ScanLocation& b);

ScanLocation clone_scan_location(const ScanLocation& location);
// The whole-drive location of a key: an empty relative path.
ScanLocation scan_location_for_source(SourceKey source);

// --- Operations ---

struct PinOutcome {
  enum class Kind : std::uint8_t { created, existing };
  Kind kind;
  PinnedFolder pin;  // the new pin, or the earlier pin of an equal location
};

// Answers the earlier pin when an equal location is pinned (nothing written). Otherwise the
// new pin takes the larger of `next_pin_id` and one above every stored id, so ids are never
// reused; at the largest id the pin is refused. The texts are stored as given.
std::expected<PinOutcome, StoreError> pin_location(StateStore& store, SourceKey source,
                                                   std::string relative_path,
                                                   std::string display_path,
                                                   std::uint64_t pinned_at_epoch_seconds);
std::expected<PinOutcome, StoreError> pin_location_from_parts(StateStore& store,
                                                              const SourceKey& source,
                                                              std::string_view relative_path,
                                                              std::string_view display_path,
                                                              std::uint64_t pinned_at_epoch_seconds);

// Removes every pin with the id; false (nothing written) when there is none.
std::expected<bool, StoreError> remove_pinned_folder(StateStore& store, std::uint64_t pin_id);

std::expected<void, StoreError> save_telemetry_consent(StateStore& store, TelemetryConsent consent);

// Writes "preferences.json" as it stands.
std::expected<void, StoreError> save_preferences(StateStore& store);

// Replaces every record of a matching location by one new record at the end; the change stays
// in memory when the write fails.
std::expected<void, StoreError> record_completed_scan(StateStore& store, ScanLocation location,
                                                      CompletedScanSummary summary);

// Removes every record of a matching location; false (nothing written) when there is none.
std::expected<bool, StoreError> forget_scan_records(StateStore& store, const ScanLocation& location);

// The summary of the first record of a matching location.
std::optional<CompletedScanSummary> find_scan_record(const StateStore& store,
                                                     const ScanLocation& location);

// Replaces the basket's records by the list and marks the basket initialized.
std::expected<void, StoreError> save_basket_records(StateStore& store,
                                                    std::vector<BasketRecord> records);

}  // namespace tallowbee::persistence
