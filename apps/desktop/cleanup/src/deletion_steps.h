// Steps the real deletion, the demo deletion and the command bodies share: the stored
// records, the progress event of one finished item and the basket written back afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/storage/basket.h"

namespace tallowbee::cleanup::detail {

std::vector<storage::BasketRecord> stored_records(const persistence::StateStore& store);

void send_deleted(const commands::ChannelSender<commands::CleanupProgress>& channel, std::string path,
                  commands::DeletionStatus status, std::optional<commands::DeletionDisposition> disposition,
                  std::uint64_t bytes);

// Saves the basket of the remaining records; the error's text when it cannot be resolved or saved.
struct BasketRefresh {
  std::optional<std::string> resolve_error;
  std::optional<std::string> save_error;
};

BasketRefresh refresh_basket(backend::StorageBackend& backend, const std::string& scan_id,
                             persistence::StateStore& store,
                             const std::vector<storage::BasketRecord>& remaining);

}  // namespace tallowbee::cleanup::detail
