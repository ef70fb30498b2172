// The records of the three state files ("preferences.json", "scans.json", "basket.json") and
// their exact text: encode_state_file writes the pretty layout the files keep (two-space
// indentation, no final newline); decode_state_file reads strictly (one value, no byte-order
// mark, a repeated key fatal, integers as plain digits within range) yet leniently where old or
// hand-edited files need it (positional records, `kind` anywhere, the privacy choices).
// These functions touch no file; the store (files.h, store.h) calls them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/storage/basket_record.h"

namespace tallowbee::persistence {

// A volume known by its volume GUID path and serial number.
struct VolumeKey {
  std::string volume_guid;
  std::uint64_t serial = 0;
  friend bool operator==(const VolumeKey&, const VolumeKey&) = default;
};

// A location known only by its root path.
struct PathKey {
  std::string root;
  friend bool operator==(const PathKey&, const PathKey&) = default;
};

// The stored identity of a volume or root; written with `kind` "volume" or "path" first.
// operator== is exact equality of the stored texts; source_key_matches (store.h) says
// whether two keys name the same place.
using SourceKey = std::variant<VolumeKey, PathKey>;

struct ScanLocation {
  SourceKey source;
  std::string relative_path;  // below the root of `source`; empty for a whole drive
  friend bool operator==(const ScanLocation&, const ScanLocation&) = default;
};

struct PinnedFolder {
  std::uint64_t id = 0;
  SourceKey source;
  std::string relative_path;
  std::string display_path;
  std::uint64_t pinned_at_epoch_seconds = 0;
  friend bool operator==(const PinnedFolder&, const PinnedFolder&) = default;
};

enum class TelemetryConsentDecision : std::uint8_t { granted, refused };

struct TelemetryConsent {
  std::uint32_t schema_version = 1;
  TelemetryConsentDecision product_analytics = TelemetryConsentDecision::refused;
  TelemetryConsentDecision diagnostics = TelemetryConsentDecision::refused;
  std::uint64_t decided_at_epoch_seconds = 0;
  friend bool operator==(const TelemetryConsent&, const TelemetryConsent&) = default;
};

struct PreferencesFile {
  std::uint32_t version = 1;
  std::uint64_t next_pin_id = 1;
  std::vector<PinnedFolder> pinned_folders;
  std::optional<TelemetryConsent> telemetry_consent;  // none until the user decides
  friend bool operator==(const PreferencesFile&, const PreferencesFile&) = default;
};

// The figures of a location's last completed scan; flat beside `location` in the file.
struct CompletedScanSummary {
  std::uint64_t scanned_at_epoch_seconds = 0;
  std::uint64_t measured_bytes = 0;
  std::uint64_t unknown_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;
  std::uint64_t restricted_count = 0;
  friend bool operator==(const CompletedScanSummary&, const CompletedScanSummary&) = default;
};

struct StoredRecord {
  ScanLocation location;
  CompletedScanSummary summary;
  friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

struct ScansFile {
  std::uint32_t version = 1;
  std::vector<StoredRecord> records;
  friend bool operator==(const ScansFile&, const ScansFile&) = default;
};

// "risk" is kept as the file gave it; the back end reads an unknown text as Protected.
using BasketRecord = storage::StoredBasketRecord;

struct BasketFile {
  std::uint32_t version = 1;
  bool initialized = false;  // true once the basket was saved through the store
  std::vector<BasketRecord> records;
  friend bool operator==(const BasketFile&, const BasketFile&) = default;
};

// A text that is not a readable document; deliberately without detail, nobody shows it.
struct DecodeFailure {
  friend bool operator==(DecodeFailure, DecodeFailure) = default;
};

// The `version` of any of the three documents, every other member skipped.
std::expected<std::uint32_t, DecodeFailure> probe_version(std::string_view text);

// One document of the given type. Accepts any u32 `version`; the store probes first.
template <class Document>
std::expected<Document, DecodeFailure> decode_state_file(std::string_view text);

extern template std::expected<PreferencesFile, DecodeFailure> decode_state_file(std::string_view);
extern template std::expected<ScansFile, DecodeFailure> decode_state_file(std::string_view);
extern template std::expected<BasketFile, DecodeFailure> decode_state_file(std::string_view);

// The whole written text of a document, built in memory.
std::string encode_state_file(const PreferencesFile& document);
std::string encode_state_file(const ScansFile& document);
std::string encode_state_file(const BasketFile& document);

}  // namespace tallowbee::persistence
