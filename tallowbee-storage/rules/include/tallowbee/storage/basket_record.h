// One collected item of the cleanup basket as it is kept between runs. The record is written
// once, here: the store keeps it in "basket.json", the basket rules work on it, and the item the
// page receives (CleanupBasketItem, basket.h) is this record plus what one scan says of it.
// The stored form keeps the risk as the text the file gave, so a hand-edited file reads and
// writes back unchanged; the back end's form holds a level. The two conversions below are the
// only places that move a record between the two forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tallowbee/storage/risk.h"

namespace tallowbee::storage {

template <class Risk>
struct BasketRecordOf {
  bool pending_verification = false;
  std::string path{};  // as the scan gave it, not normalized
  std::optional<std::uint64_t> volume_serial{};
  std::optional<std::string> file_id{};  // 32 lower-case hexadecimal digits when written by us
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  std::uint64_t modified_at_epoch_seconds = 0;
  Risk risk{};  // the highest risk in the item's subtree
  bool cloud_only = false;
  bool is_protected = false;
  bool hard_linked = false;

  friend bool operator==(const BasketRecordOf&, const BasketRecordOf&) = default;
};

using BasketRecord = BasketRecordOf<RiskLevel>;
// As "basket.json" holds it: the risk in any text.
using StoredBasketRecord = BasketRecordOf<std::string>;

// The one way in: "safe", "caution" and "managed" read as their levels, every other text as
// Protected.
BasketRecord basket_record_from_stored(StoredBasketRecord record);
// The one way out: the level's wire text.
StoredBasketRecord stored_basket_record(BasketRecord record);

}  // namespace tallowbee::storage
