/*
 * Serves the overview's commands for listing, pinning and unpinning folders and for forgetting a
 * location's results. A pin is stored as a drive source plus a path relative to its mount, so it
 * can be found again when the drive comes back under another mount path. Where a command holds
 * both locks it takes the back end's first and the store's second; new code must keep that order
 * or two commands can deadlock. Refusals reach the page as CommandError text.
 */
#include <algorithm>

#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/backend/source_resolution.h"

namespace tallowbee::commands::overview {
namespace {

using backend::BackendState;

std::unexpected<CommandError> failed(std::string message) {
  return std::unexpected(CommandError{std::move(message)});
}

// No record is a normal answer here: the folder is pinned but has no stored scan yet.
std::optional<ScanRecordSummary> last_scan_of(const persistence::StateStore& store,
                                              const persistence::ScanLocation& location) {
  auto found = persistence::find_scan_record(store, location);
  if (!found) return std::nullopt;
  return backend::record_summary(*found);
}

// Changes only A to Z, for example 'A' (65) to 'a' (97). Other bytes, including those of
// multi-byte UTF-8 characters, stay as they are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

// Both sides of the comparison in relative_path_of go through this, so a mount path and a folder
// match whichever slash they were written with.
std::string with_backslashes(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// The folder's path below its drive's mount path, or the refusal.
std::expected<std::string, std::string> relative_path_of(const std::string& mount_path,
                                                         const std::string& folder_text) {
  std::string root = with_backslashes(mount_path);
  while (root.ends_with('\\')) root.pop_back();
  const std::string folder = with_backslashes(folder_text);
  // With root D:\Data, the folder D:\Data\Logs passes, while D:\Database is refused because the
  // character after the prefix is not a separator. The size test comes before the index, so a
  // folder equal to the root is refused here too.
  if (!starts_with_ignoring_ascii_case(folder, root) || folder.size() <= root.size() ||
      folder[root.size()] != '\\') {
    return std::unexpected(std::string("That folder is outside its drive"));
  }
  std::string relative = folder.substr(root.size());
  // Drops the leading separators: \Data\Logs becomes Data\Logs. If nothing else is left, the path
  // was the root with extra separators.
  const auto first = relative.find_first_not_of('\\');
  relative.erase(0, first == std::string::npos ? relative.size() : first);
  if (relative.empty()) {
    return std::unexpected(std::string("That is a drive root; it is already on the overview"));
  }
  return relative;
}

}  // namespace

// The drives are listed before the store is locked, so the store is not held while that runs. A
// pin whose drive is away still gets a row.
Outcome<std::vector<PinnedFolderSummary>> list_pinned_folders(BackendState& state) {
  auto listings = backend::list_drive_listings(state);
  if (!listings) return failed(std::move(listings).error());
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  std::vector<PinnedFolderSummary> rows;
  for (const auto& pin : (*store)->preferences.pinned_folders) {
    persistence::ScanLocation location{pin.source, pin.relative_path};
    rows.push_back(backend::pinned_folder_summary(pin, *listings, last_scan_of(**store, location)));
  }
  return rows;
}

Outcome<PinnedFolderSummary> pin_folder(PinFolderRequest request, BackendState& state) {
  // Held to the end, so the located folder, the drive list and the pin belong to one state of the
  // back end. A variable named backend does not hide the namespace, because lookup before :: skips
  // variables.
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto located = (*backend)->locate_folder(request.path);
  if (!located) return failed(std::move(located).error());
  auto listings = (*backend)->drives();
  if (!listings) return failed(std::move(listings).error());
  // Points into listings, which therefore has to outlive it.
  const backend::DriveListing* listing = backend::find_source_by_id(*listings, located->drive_id);
  if (listing == nullptr) return failed("That folder's drive is not connected right now");
  // The pin is stored in this display spelling, and the relative path is cut from the same text so
  // the two agree.
  const std::string display_path = backend::shown_text(located->folder);
  auto relative = relative_path_of(listing->summary.mount_path, display_path);
  if (!relative) return failed(std::move(relative).error());

  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  // The pin is keyed by the drive's source and not by its current id or mount path.
  auto pinned = persistence::pin_location(**store, listing->source, std::move(*relative),
                                          display_path, backend::now_epoch_seconds());
  if (!pinned) return failed(persistence::format_store_error(pinned.error()));
  const persistence::PinnedFolder& pin = pinned->pin;
  persistence::ScanLocation location{pin.source, pin.relative_path};
  return backend::pinned_folder_summary(pin, *listings, last_scan_of(**store, location));
}

Outcome<NoValue> unpin_folder(std::uint64_t pin_id, BackendState& state) {
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  auto removed = persistence::remove_pinned_folder(**store, pin_id);
  if (!removed) return failed(persistence::format_store_error(removed.error()));
  // A successful call that removed nothing means the pin was already gone, perhaps through another
  // window; the page is told so.
  if (!*removed) return failed("That folder is no longer pinned");
  return NoValue{};
}

// Clears a location from the back end's scans, from the routes and from the stored records. Both
// locks are held throughout, so no other command that takes them sees only part of it gone.
Outcome<NoValue> forget_results(SourceRef target, BackendState& state) {
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());

  persistence::ScanLocation location;
  if (std::holds_alternative<SourceRef::Drive>(target.value)) {
    auto resolved =
        backend::resolve_source_location(**backend, (*store)->preferences.pinned_folders, target);
    if (!resolved) return failed(std::move(resolved).error());
    (*backend)->forget_scans(resolved->drive_id, std::nullopt);
    backend::drop_source_routes(state, resolved->drive_id, std::nullopt);
    location = std::move(resolved->location);
  } else {
    // From the stored pin: a folder that was deleted, or whose drive is away, is still
    // forgotten; its scans in the back end only when its drive is listed.
    const auto pin_id = std::get<SourceRef::PinnedFolder>(target.value).pin_id;
    const auto& pins = (*store)->preferences.pinned_folders;
    // An iterator into the stored preferences: it stays valid because the pins are not changed
    // while the store is locked here.
    auto pin = std::ranges::find(pins, pin_id, &persistence::PinnedFolder::id);
    if (pin == pins.end()) return failed("That folder is no longer pinned");
    location = persistence::ScanLocation{pin->source, pin->relative_path};
    std::string drive_id;
    std::optional<std::string> folder;
    if (auto listings = (*backend)->drives()) {
      auto listing = std::ranges::find_if(*listings, [&](const backend::DriveListing& l) {
        return persistence::source_key_matches(l.source, pin->source);
      });
      // When the drives cannot be listed or this one is not among them, folder stays empty, and
      // only the pin's routes and stored records are dropped.
      if (listing != listings->end()) {
        // The scans were started from the located folder; a deleted one is matched by the
        // path its pin gives, which the pin was derived from.
        const std::string joined =
            backend::join_mount_path(listing->summary.mount_path, pin->relative_path);
        auto located = (*backend)->locate_folder(joined);
        // The located spelling is preferred because forget_scans compares the folder with the one
        // the scan was started from.
        drive_id = located ? located->drive_id : listing->summary.id;
        folder = located ? located->folder : joined;
        (*backend)->forget_scans(drive_id, folder);
      }
    }
    if (folder) backend::drop_source_routes(state, drive_id, folder);
    // Without a drive to match, the routes this pin started are the ones to drop.
    backend::drop_pin_routes(state, pin_id);
  }
  // Comes last, so a refusal above, such as an unknown pin, leaves the stored records as they
  // were.
  auto forgotten = persistence::forget_scan_records(**store, location);
  if (!forgotten) return failed(persistence::format_store_error(forgotten.error()));
  return NoValue{};
}

}  // namespace tallowbee::commands::overview
