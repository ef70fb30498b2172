// UpdateState: the update subsystem's managed state, created once at set-up. One lock covers
// the published status, the release the last check found, the downloaded installer bytes, the
// versions already announced to analytics and the page's progress channels. The lock is held
// only for short copies; no channel is written while it is held. A fault while it is held
// poisons it, and every later use fails with "Update state poisoned".
//
//   publish_update_status(state, UpdateStatus{UpdateStatus::Checking{}});
//   UpdateStatus now = snapshot_update_status(state);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/base/poison_lock.h"
#include "tallowbee/update/updater.h"

namespace tallowbee::update {

inline constexpr const char* kUpdateStatePoisonedText = "Update state poisoned";

struct UpdateFields {
  commands::UpdateStatus status{};
  std::optional<Release> pending_update;
  std::vector<std::string> offered_versions;
  std::vector<commands::ChannelSender<commands::UpdateStatus>> progress_subscribers;
  // Shared so that an install can take its copy without duplicating a large installer.
  std::shared_ptr<const std::vector<std::uint8_t>> downloaded_bytes;
};

class UpdateState {
 public:
  // `installer`: the package type the running program was installed from.
  explicit UpdateState(commands::UpdateInstaller installer = commands::UpdateInstaller::Nsis)
      : installer_(installer) {}
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // Waits as needed; raises "Update state poisoned" once a holder failed.
  base::PoisonLock<UpdateFields>::Guard lock() { return fields_.lock(); }
  commands::UpdateInstaller installer() const { return installer_; }

 private:
  commands::UpdateInstaller installer_;
  base::PoisonLock<UpdateFields> fields_{kUpdateStatePoisonedText};
};

commands::UpdateStatus snapshot_update_status(UpdateState& state);
// Sets the status, then sends it to every subscriber in subscription order, outside the lock.
void publish_update_status(UpdateState& state, const commands::UpdateStatus& status);
// Sends an already set status to the subscribers (for a change made under a longer hold).
void broadcast_update_status(UpdateState& state, const commands::UpdateStatus& status);
// True the first time a version text is passed in this process.
bool remember_offered_version(UpdateState& state, const std::string& version);
// Replaces the pending release and drops the downloaded bytes.
void store_pending_update(UpdateState& state, std::optional<Release> release);

}  // namespace tallowbee::update

namespace tallowbee::commands::update {

UpdateStatus update_state(tallowbee::update::UpdateState& state);
// Adds the channel for the rest of the run, sends it the current status at once and answers it.
UpdateStatus subscribe_update_progress(ChannelSender<UpdateStatus> on_progress,
                                       tallowbee::update::UpdateState& state);

}  // namespace tallowbee::commands::update
