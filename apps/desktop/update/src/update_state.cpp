/*
 * Guards the updater's shared fields with state.lock() and passes status changes on to
 * subscribers. Publishing and broadcasting both copy the subscriber list under the lock and send
 * after releasing it, so a slow receiver does not hold up other users of the state.
 */
#include "tallowbee/update/update_state.h"

#include <algorithm>
#include <utility>

namespace tallowbee::update {

using commands::UpdateStatus;

UpdateStatus snapshot_update_status(UpdateState& state) { return state.lock()->status; }

// Sends without storing: snapshot_update_status keeps returning the earlier status.
void broadcast_update_status(UpdateState& state, const UpdateStatus& status) {
  auto subscribers = state.lock()->progress_subscribers;
  // A page that has gone away stays subscribed and is tried again next time.
  for (const auto& subscriber : subscribers) (void)subscriber.send(status);
}

void publish_update_status(UpdateState& state, const UpdateStatus& status) {
  std::vector<commands::ChannelSender<UpdateStatus>> subscribers;
  {
    auto fields = state.lock();
    fields->status = status;
    subscribers = fields->progress_subscribers;
  }
  for (const auto& subscriber : subscribers) (void)subscriber.send(status);
}

bool remember_offered_version(UpdateState& state, const std::string& version) {
  auto fields = state.lock();
  auto& offered = fields->offered_versions;
  // Returns true only the first time a version is seen, so a caller can report it once.
  if (std::ranges::find(offered, version) != offered.end()) return false;
  offered.push_back(version);
  return true;
}

void store_pending_update(UpdateState& state, std::optional<Release> release) {
  auto fields = state.lock();
  fields->pending_update = std::move(release);
  // Bytes belong to the release they were downloaded for, so replacing or clearing the release
  // drops them too.
  fields->downloaded_bytes.reset();
}

}  // namespace tallowbee::update

namespace tallowbee::commands::update {

UpdateStatus update_state(tallowbee::update::UpdateState& state) {
  return tallowbee::update::snapshot_update_status(state);
}

UpdateStatus subscribe_update_progress(ChannelSender<UpdateStatus> on_progress,
                                       tallowbee::update::UpdateState& state) {
  UpdateStatus current;
  {
    auto fields = state.lock();
    fields->progress_subscribers.push_back(on_progress);
    // Read under the same lock as the registration, so no status stored in between goes unseen.
    current = fields->status;
  }
  (void)on_progress.send(current);
  return current;
}

}  // namespace tallowbee::commands::update
