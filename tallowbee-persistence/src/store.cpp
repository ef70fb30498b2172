/*
 * Holds the preferences, scans and basket documents in memory and rewrites the affected one as a
 * whole file when it changes. open_store loads all three; in_memory_store starts from defaults
 * without a directory, and its saves report success without writing. Changes go through
 * change_and_save, which restores the old document on a failed write, except in
 * record_completed_scan, which keeps the new figures. Locations are compared in a normalized form,
 * while the stored text stays as it was given.
 */
#include "tallowbee/persistence/store.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "tallowbee/platform/private_files.h"

namespace tallowbee::persistence {
namespace {

std::string with_backslashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

template <class Document>
std::expected<void, StoreError> save(const StateStore& store, std::string_view file_name,
                                     const Document& document) {
  if (!store.data_dir) return {};
  return write_state_file(state_file_path(*store.data_dir, file_name), document);
}

// Changes one document of the store and writes its file. A failed write puts the document back
// as it was before the change, so a retry really writes and memory never claims what the disk
// does not hold.
template <class Document, class Change>
std::expected<void, StoreError> change_and_save(const StateStore& store, Document& document,
                                                std::string_view file_name, Change&& change) {
  // A full copy is taken before the change; file_name must be the file of this very document, as
  // nothing here ties the two.
  Document before = document;
  change(document);
  if (auto saved = save(store, file_name, document); !saved) {
    document = std::move(before);
    return saved;
  }
  return {};
}

}  // namespace

std::expected<OpenedStore, StoreError> open_store(std::string_view data_dir) {
  // The directory comes first: a failure here returns before any file is read.
  if (auto created = platform::create_private_directories(data_dir); !created) {
    return std::unexpected(StoreError{StoreError::Kind::io, "create", std::string(data_dir),
                                      created.error(), {}});
  }
  OpenedStore opened;
  opened.store.data_dir = std::string(data_dir);
  // The type of the document argument selects what the file is decoded as. A set-aside path from
  // the loader is collected for the caller and does not count as a failure.
  const auto load = [&](auto& document, std::string_view file_name) -> std::expected<void, StoreError> {
    auto loaded = load_state_file<std::remove_reference_t<decltype(document)>>(
        state_file_path(data_dir, file_name));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    document = std::move(loaded->document);
    if (loaded->set_aside_path) opened.set_aside_paths.push_back(std::move(*loaded->set_aside_path));
    return {};
  };
  if (auto r = load(opened.store.preferences, kPreferencesFileName); !r) return std::unexpected(r.error());
  if (auto r = load(opened.store.scans, kScansFileName); !r) return std::unexpected(r.error());
  if (auto r = load(opened.store.basket, kBasketFileName); !r) return std::unexpected(r.error());
  return opened;
}

StateStore in_memory_store() { return StateStore{}; }

std::string normalize_source_text(std::string_view text) {
  std::string out = with_backslashes(text);
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string normalize_stored_path(std::string_view text) {
  std::string out = with_backslashes(text);
  const auto first = out.find_first_not_of('\\');
  // Empty text and text of separators alone both give the empty path.
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('\\');
  return out.substr(first, last - first + 1);
}

bool source_key_matches(const SourceKey& a, const SourceKey& b) {
  // Keys of different kinds never match. For volumes the serial and the normalized guid must both
  // agree.
  if (const auto* va = std::get_if<VolumeKey>(&a)) {
    const auto* vb = std::get_if<VolumeKey>(&b);
    return vb != nullptr && va->serial == vb->serial &&
           normalize_source_text(va->volume_guid) == normalize_source_text(vb->volume_guid);
  }
  const auto* pb = std::get_if<PathKey>(&b);
  // a is known to hold a PathKey here, since the volume case has returned; a third kind of key
  // would need its own branch.
  return pb != nullptr &&
         normalize_source_text(std::get<PathKey>(a).root) == normalize_source_text(pb->root);
}

bool scan_location_matches(const ScanLocation& a, const ScanLocation& b) {
  return source_key_matches(a.source, b.source) &&
         normalize_stored_path(a.relative_path) == normalize_stored_path(b.relative_path);
}

ScanLocation clone_scan_location(const ScanLocation& location) { return location; }

ScanLocation scan_location_for_source(SourceKey source) {
  return ScanLocation{std::move(source), std::string()};
}

std::expected<PinOutcome, StoreError> pin_location(StateStore& store, SourceKey source,
                                                   std::string relative_path,
                                                   std::string display_path,
                                                   std::uint64_t pinned_at_epoch_seconds) {
  PreferencesFile& preferences = store.preferences;
  const ScanLocation wanted{std::move(source), std::move(relative_path)};
  std::uint64_t id = preferences.next_pin_id;
  for (const PinnedFolder& pin : preferences.pinned_folders) {
    // A match ends the call before any id is chosen or file written; the existing pin is returned
    // and the new display path and time are dropped.
    if (scan_location_matches(ScanLocation{pin.source, pin.relative_path}, wanted)) {
      return PinOutcome{PinOutcome::Kind::existing, pin};
    }
  }
  // A hand-edited counter may lag behind the pins; an id is still never handed out twice.
  bool exhausted = id == std::numeric_limits<std::uint64_t>::max();
  for (const PinnedFolder& pin : preferences.pinned_folders) {
    // The highest id has no successor: adding 1 would wrap to 0.
    if (pin.id == std::numeric_limits<std::uint64_t>::max()) {
      exhausted = true;
    } else {
      // With next_pin_id 1 and a pin 2, id rises to 3 and the stored counter becomes 4.
      id = std::max(id, pin.id + 1);
    }
  }
  // Checked again because a pin just below the maximum lifts id to the maximum, and id + 1 has to
  // be storable as the next counter.
  if (exhausted || id == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(
        StoreError{StoreError::Kind::pin_ids_exhausted, "pin", std::move(display_path), {}, {}});
  }
  // Counter and pin change together, so a failed write undoes both.
  auto saved = change_and_save(store, preferences, kPreferencesFileName, [&](PreferencesFile& p) {
    p.next_pin_id = id + 1;
    p.pinned_folders.push_back(PinnedFolder{id, wanted.source, wanted.relative_path,
                                            std::move(display_path), pinned_at_epoch_seconds});
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The change appended the new pin, so it is the last one.
  return PinOutcome{PinOutcome::Kind::created, preferences.pinned_folders.back()};
}

std::expected<PinOutcome, StoreError> pin_location_from_parts(StateStore& store,
                                                              const SourceKey& source,
                                                              std::string_view relative_path,
                                                              std::string_view display_path,
                                                              std::uint64_t pinned_at_epoch_seconds) {
  return pin_location(store, source, std::string(relative_path), std::string(display_path),
                      pinned_at_epoch_seconds);
}

std::expected<bool, StoreError> remove_pinned_folder(StateStore& store, std::uint64_t pin_id) {
  const auto& pins = store.preferences.pinned_folders;
  const auto matches = [&](const PinnedFolder& p) { return p.id == pin_id; };
  // An unknown id returns before the file is rewritten. The counter is left alone on removal: with
  // pins 1 and 2 and counter 3, removing 2 still gives the next pin 3.
  if (std::none_of(pins.begin(), pins.end(), matches)) return false;
  auto saved = change_and_save(store, store.preferences, kPreferencesFileName,
                               [&](PreferencesFile& p) { std::erase_if(p.pinned_folders, matches); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return true;
}

std::expected<void, StoreError> save_telemetry_consent(StateStore& store, TelemetryConsent consent) {
  return change_and_save(store, store.preferences, kPreferencesFileName,
                         [&](PreferencesFile& p) { p.telemetry_consent = consent; });
}

std::expected<void, StoreError> save_preferences(StateStore& store) {
  return save(store, kPreferencesFileName, store.preferences);
}

std::expected<void, StoreError> record_completed_scan(StateStore& store, ScanLocation location,
                                                      CompletedScanSummary summary) {
  auto& records = store.scans.records;
  // Older records of the same place go first, which leaves one per location with the newest at the
  // end. location is still needed here, so it is moved only afterwards.
  std::erase_if(records, [&](const StoredRecord& r) { return scan_location_matches(r.location, location); });
  records.push_back(StoredRecord{std::move(location), summary});
  // The newest figures stay in memory on a failed write: they are true, and the next
  // successful save of the scans writes them.
  return save(store, kScansFileName, store.scans);
}

std::expected<bool, StoreError> forget_scan_records(StateStore& store, const ScanLocation& location) {
  const auto& records = store.scans.records;
  const auto matches = [&](const StoredRecord& r) { return scan_location_matches(r.location, location); };
  if (std::none_of(records.begin(), records.end(), matches)) return false;
  auto saved = change_and_save(store, store.scans, kScansFileName,
                               [&](ScansFile& s) { std::erase_if(s.records, matches); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return true;
}

std::optional<CompletedScanSummary> find_scan_record(const StateStore& store,
                                                     const ScanLocation& location) {
  for (const StoredRecord& record : store.scans.records) {
    if (scan_location_matches(record.location, location)) return record.summary;
  }
  return std::nullopt;
}

std::expected<void, StoreError> save_basket_records(StateStore& store,
                                                    std::vector<BasketRecord> records) {
  return change_and_save(store, store.basket, kBasketFileName, [&](BasketFile& b) {
    // Set even for an empty list, which tells a basket saved empty from one never saved.
    b.initialized = true;
    b.records = std::move(records);
  });
}

}  // namespace tallowbee::persistence
