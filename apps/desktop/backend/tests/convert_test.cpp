/*
 * Checks the conversions of stored basket records, scan items and progress snapshots at their
 * edges: unknown risk texts, numbers too large for the page and broken path text.
 */
#include "tallowbee/backend/convert.h"

#include "tallowbee/backend/real_backend.h"

#include <gtest/gtest.h>

namespace tallowbee::backend {
namespace {

TEST(StoredBasketRecord, RiskTexts) {
  struct Case {
    const char* text;
    storage::RiskLevel level;
  };
  const Case cases[] = {
      {"safe", storage::RiskLevel::Safe},
      {"caution", storage::RiskLevel::Caution},
      {"managed", storage::RiskLevel::Managed},
      {"protected", storage::RiskLevel::Protected},
      {"Safe", storage::RiskLevel::Protected},  // anything unknown is treated as the worst
      {"", storage::RiskLevel::Protected},
  };
  for (const auto& c : cases) {
    persistence::BasketRecord record;
    record.risk = c.text;
    EXPECT_EQ(basket_record_from_stored(record).risk, c.level) << c.text;
  }
}

// A page reads numbers as doubles, exact up to 2^53 - 1 = 9007199254740991. 2^62 is cut down to
// that, while 4096 passes unchanged.
TEST(StorageItemFromScan, NumbersStayBelowTwoToThe53) {
  storage::SnapshotItem item;
  item.kind = storage::NodeKind::file();
  item.path = "C:\\sparse.img\xED\xB2\x80";  // ends with a lone surrogate
  item.name = "sparse.img\xED\xB2\x80";
  item.size = {std::uint64_t{1} << 62, 4096};
  item.own_risk = storage::RiskLevel::Protected;
  item.risk = storage::RiskLevel::Protected;
  const auto wire = storage_item_from_scan(item);
  EXPECT_EQ(wire.logical_bytes, 9007199254740991u);
  EXPECT_EQ(wire.size_on_disk_bytes, 4096u);
  // The surrogate's three bytes become one U+FFFD (EF BF BD), so the path is valid UTF-8.
  EXPECT_EQ(wire.path, "C:\\sparse.img\xEF\xBF\xBD");
  EXPECT_TRUE(wire.is_protected);
}

TEST(ScanProgressFromSnapshot, ElapsedAndIds) {
  scanner::ProgressSnapshot snapshot;
  snapshot.scan_id = 12;
  snapshot.elapsed = std::chrono::nanoseconds::max();
  snapshot.state = scanner::ScanState::Running;
  snapshot.bytes_measured = ~std::uint64_t{0};
  const auto progress = scan_progress_from_snapshot(snapshot);
  EXPECT_EQ(progress.scan_id, "scan-12");
  // The largest nanosecond count, 9223372036854775807, divided by 1000000 with the remainder
  // dropped.
  EXPECT_EQ(progress.elapsed_millis, 9223372036854u);
  EXPECT_EQ(progress.bytes_measured, 9007199254740991u);
  EXPECT_EQ(progress.status, commands::ScanStatus::Scanning);
}

}  // namespace
}  // namespace tallowbee::backend
