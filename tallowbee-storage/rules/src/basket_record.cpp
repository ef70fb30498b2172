#include "tallowbee/storage/basket_record.h"

#include <utility>

#include "tallowbee/json/fields.h"

namespace tallowbee::storage {

namespace {

// The one member-by-member copy between the two forms, with the risk given in the target's
// form. A member added to the record fails the check below until it is carried here too,
// instead of travelling as its default.
static_assert(json::member_count<BasketRecord>() == 11);

template <class Risk, class From>
BasketRecordOf<Risk> with_risk(From r, Risk risk) {
  return {r.pending_verification,
          std::move(r.path),
          r.volume_serial,
          std::move(r.file_id),
          r.logical_bytes,
          r.size_on_disk_bytes,
          r.modified_at_epoch_seconds,
          std::move(risk),
          r.cloud_only,
          r.is_protected,
          r.hard_linked};
}

}  // namespace

BasketRecord basket_record_from_stored(StoredBasketRecord record) {
  const RiskLevel risk = risk_level_from_wire_text(record.risk).value_or(RiskLevel::Protected);
  return with_risk(std::move(record), risk);
}

StoredBasketRecord stored_basket_record(BasketRecord record) {
  std::string risk(wire_text(record.risk));
  return with_risk(std::move(record), std::move(risk));
}

}  // namespace tallowbee::storage
