/*
 * Tests the path from stored basket records to an approved deletion: revalidate_basket_items
 * compares each record with the disk and yields candidates, plan_from_candidates joins these with
 * the basket into a plan with totals and fingerprints, and fingerprint_matches tells whether a
 * fingerprint still describes a candidate. A FakeDisk answers from tables through the functions in
 * ReviewSources and writes progress down as text. The helpers record and identity_of build a
 * stored item and a disk item that agree, so a test alters one side and sees the effect of that
 * difference alone.
 */
#include "tallowbee/cleanup/review.h"

#include <map>

#include <gtest/gtest.h>

namespace tallowbee::cleanup {
namespace {

using commands::CleanupProgress;
using commands::CleanupReviewChange;
using commands::CleanupReviewState;
using storage::RiskLevel;
using Change = CleanupReviewChange;

// Thirty-two hex digits. The cases below treat the last sixteen as a reuse stamp, and here they
// are zero, which stands for an id without one.
constexpr const char* kFileId = "0a0b0c0d000000000000000000000000";

// The logical size and the size on disk differ, 100 against 4096, so a mix-up of the two shows in
// the results.
storage::BasketRecord record(std::string path) {
  storage::BasketRecord r;
  r.path = std::move(path);
  r.volume_serial = 7;
  r.file_id = kFileId;
  r.logical_bytes = 100;
  r.size_on_disk_bytes = 4096;
  r.modified_at_epoch_seconds = 1000;
  return r;
}

// Sizes and time follow the record, but the serial and file id are the constants, so a record
// whose id was altered first would no longer agree with the result. One link means the item is not
// hard linked.
ItemIdentity identity_of(const storage::BasketRecord& r) {
  ItemIdentity id;
  id.path = r.path;
  id.file_id = kFileId;
  id.volume_serial = 7;
  id.logical_bytes = r.logical_bytes;
  id.size_on_disk_bytes = r.size_on_disk_bytes;
  id.modified_at_epoch_seconds = r.modified_at_epoch_seconds;
  id.link_count = 1;
  return id;
}

// A disk described by a table, counting what is read of it.
struct FakeDisk {
  // A path without an entry makes at() throw, so a read that a test did not plan for fails it. An
  // error without text stands for an item that is gone, one with text for an item that could not
  // be read.
  std::map<std::string, std::expected<ItemIdentity, ItemIdentityError>> items;
  // Asked for directories alone, and its calls are not part of the reads count.
  std::map<std::string, std::expected<FolderMeasurement, std::string>> folders;
  int reads = 0;
  std::vector<std::string> progress;

  // The functions hold a pointer to this object, so it must outlive them and stay where it is.
  ReviewSources sources() {
    return ReviewSources{
        [](const std::vector<std::string>&) -> std::expected<storage::RiskRules, std::string> {
          auto locations = storage::system_locations("", R"(C:\Users\Ann)", "", R"(C:\Apps\Tallowbee)");
          return storage::default_risk_rules(storage::add_drive_root(std::move(locations), R"(C:\)"));
        },
        [this](std::string_view path) {
          ++reads;
          return items.at(std::string(path));
        },
        [this](std::string_view path) { return folders.at(std::string(path)); },
    };
  }
  ProgressSink sink() {
    // Only the two checking events are written down. An event of deletion would leave no line and
    // so would not fail a comparison.
    return [this](CleanupProgress payload) {
      if (auto* checking = std::get_if<CleanupProgress::Checking>(&payload.value)) {
        progress.push_back("checking " + checking->path + " " + std::to_string(checking->checked) + "/" +
                           std::to_string(checking->total));
      } else if (auto* checked = std::get_if<CleanupProgress::Checked>(&payload.value)) {
        progress.push_back("checked " + checked->path + " " + std::to_string(checked->checked) + "/" +
                           std::to_string(checked->total));
      }
    };
  }
};

// Copies path, sizes and the hard link flag, but not risk, protection or identity. The order of
// the records is kept, as the tests read plan items by the same index.
commands::CleanupBasket basket_of(const std::vector<storage::BasketRecord>& records) {
  commands::CleanupBasket basket;
  basket.scan_id = "scan-1";
  for (const auto& r : records) {
    commands::CleanupBasketItem item;
    item.path = r.path;
    item.logical_bytes = r.logical_bytes;
    item.size_on_disk_bytes = r.size_on_disk_bytes;
    item.hard_linked = r.hard_linked;
    basket.items.push_back(item);
  }
  return basket;
}

TEST(Revalidation, JudgesEachFileAgainstItsRecord) {
  struct Case {
    const char* name;
    // Plain function pointers suffice because the lambdas capture nothing; the auto& parameter
    // takes its type from the pointer it is converted to.
    void (*change_record)(storage::BasketRecord&);
    void (*change_disk)(ItemIdentity&);
    CleanupReviewState state;
    std::vector<Change> reasons;
    // Set when the differing identity shows that another item now stands at the path. It stays
    // false in one identity case: the stored id has no stamp and its first sixteen digits,
    // 0a0b0c0d00000000, equal those on disk, so the record cannot tell whether the item was
    // replaced. The opposite case, a stamp in the record and none on disk, does set it.
    bool not_collected = false;
  };
  const Case cases[] = {
      {"unchanged", [](auto&) {}, [](auto&) {}, CleanupReviewState::Ready, {}},
      {"file id differs only in case", [](auto& r) { r.file_id = "0A0B0C0D000000000000000000000000"; },
       [](auto&) {}, CleanupReviewState::Ready, {}},
      {"serial and id both differ: one reason", [](auto&) {},
       [](auto& d) {
         // Serial and file id are judged as one identity, so two differences still give a single
         // reason.
         d.volume_serial = 8;
         d.file_id = "ff000000000000000000000000000000";
       },
       CleanupReviewState::Changed, {Change::Identity}, true},
      {"swapped for a file of the same size and time", [](auto&) {},
       [](auto& d) { d.file_id = "01000000000000000000000000000000"; }, CleanupReviewState::Changed,
       {Change::Identity}, true},
      {"made again in its freed inode",
       [](auto& r) { r.file_id = "0a0b0c0d000000001111111111111111"; },
       [](auto& d) { d.file_id = "0a0b0c0d000000002222222222222222"; }, CleanupReviewState::Changed,
       {Change::Identity}, true},
      {"stored before ids had a reuse stamp", [](auto&) {},
       [](auto& d) { d.file_id = "0a0b0c0d000000002222222222222222"; }, CleanupReviewState::Changed,
       {Change::Identity}, false},
      {"stamp lost since", [](auto& r) { r.file_id = "0a0b0c0d000000001111111111111111"; },
       [](auto&) {}, CleanupReviewState::Changed, {Change::Identity}, true},
      {"size", [](auto&) {}, [](auto& d) { d.size_on_disk_bytes = 8192; }, CleanupReviewState::Changed,
       {Change::Size}},
      {"modified", [](auto&) {}, [](auto& d) { d.modified_at_epoch_seconds = 1001; },
       CleanupReviewState::Changed, {Change::Modified}},
      {"risk", [](auto& r) { r.risk = RiskLevel::Caution; }, [](auto&) {}, CleanupReviewState::Changed,
       {Change::Risk}},
      {"hard linked now", [](auto&) {}, [](auto& d) { d.link_count = 2; }, CleanupReviewState::Changed,
       {Change::HardLinks}},
      {"hard linked as stored", [](auto& r) { r.hard_linked = true; }, [](auto& d) { d.link_count = 3; },
       CleanupReviewState::Ready, {}},
  };
  for (const auto& c : cases) {
    auto r = record(R"(C:\data\file.bin)");
    // Taken before change_record runs, so the disk keeps the original values and the two changes
    // stay independent.
    ItemIdentity disk = identity_of(r);
    c.change_record(r);
    c.change_disk(disk);
    FakeDisk fake;
    fake.items.emplace(r.path, disk);
    auto review = revalidate_basket_items(std::vector{r}, fake.sources(), fake.sink());
    ASSERT_TRUE(review) << c.name;
    const ReviewCandidate& candidate = review->candidates.at(0);
    EXPECT_EQ(candidate.state, c.state) << c.name;
    EXPECT_EQ(candidate.reasons, c.reasons) << c.name;
    EXPECT_EQ(candidate.not_collected, c.not_collected) << c.name;
    // The current sizes come from the disk and not from the record. In the size case they are 100
    // and 8192, although 4096 was stored.
    EXPECT_EQ(candidate.current_sizes, (CurrentSizes{disk.logical_bytes, disk.size_on_disk_bytes})) << c.name;
  }
}

// The pending record comes second, so the refusal shows that the whole basket is looked through
// before the first item is read.
TEST(Revalidation, PendingVerificationRefusesBeforeAnyRead) {
  FakeDisk fake;
  auto ready = record(R"(C:\data\a)");
  auto pending = record(R"(C:\data\b)");
  pending.pending_verification = true;
  auto review = revalidate_basket_items(std::vector{ready, pending}, fake.sources(), fake.sink());
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error(), kPendingVerificationText);
  EXPECT_EQ(fake.reads, 0);
  EXPECT_TRUE(fake.progress.empty());
}

TEST(Revalidation, ProtectedRecordsAreJudgedWithoutTheDisk) {
  // A forged record: stored as safe, but the path is the drive root or the install folder.
  std::vector<storage::BasketRecord> records = {record(R"(C:\)"), record(R"(C:\Apps\Tallowbee\x)"),
                                                record(R"(C:\data\stored-protected)"),
                                                record(R"(C:\data\flagged)")};
  // Either the stored risk or the stored flag is enough, even though the path itself lies in no
  // protected place.
  records[2].risk = RiskLevel::Protected;
  records[3].is_protected = true;
  FakeDisk fake;
  auto review = revalidate_basket_items(records, fake.sources(), fake.sink());
  ASSERT_TRUE(review);
  // The tables are empty, so an attempted read would also throw.
  EXPECT_EQ(fake.reads, 0);
  for (const auto& candidate : review->candidates) {
    EXPECT_EQ(candidate.state, CleanupReviewState::Protected) << candidate.record.path;
    EXPECT_FALSE(candidate.identity);
  }
  auto plan = plan_from_candidates("scan-1", basket_of(records), review->candidates);
  ASSERT_TRUE(plan);
  // The four records hold 100 bytes each, but what is protected cannot be recovered and counts as
  // 0 instead of 400.
  EXPECT_EQ(plan->expected_recovery_logical_bytes, 0u);
  for (const auto& item : plan->items) {
    // Without a fingerprint the page has nothing to put into a DeletionApproval for this item.
    EXPECT_FALSE(item.review_fingerprint);
    EXPECT_TRUE(item.item.is_protected);
  }
}

TEST(Revalidation, FoldersAreMeasuredAgainBetweenCheckingAndChecked) {
  auto folder = record(R"(C:\data\folder)");
  auto gone = record(R"(C:\data\gone)");
  auto denied = record(R"(C:\data\denied)");
  auto broken = record(R"(C:\data\broken)");
  FakeDisk fake;
  ItemIdentity folder_disk = identity_of(folder);
  // This flag makes the review measure the folder as well, and the measurement then replaces the
  // sizes read here.
  folder_disk.is_directory = true;
  folder_disk.modified_at_epoch_seconds = 2000;
  folder_disk.logical_bytes = 1;  // a folder's own size is no reason
  fake.items.emplace(folder.path, folder_disk);
  // 150 and 8192 against the stored 100 and 4096 give the size reason; the modified reason comes
  // from 2000 against 1000 above.
  fake.folders.emplace(folder.path, FolderMeasurement{150, 8192, RiskLevel::Safe, false});
  fake.items.emplace(gone.path, std::unexpected(ItemIdentityError{}));
  fake.items.emplace(denied.path, std::unexpected(ItemIdentityError{"Access is denied. (0x80070005)"}));
  ItemIdentity broken_disk = identity_of(broken);
  // The folder itself can be read and only its measurement fails, which must end as an access
  // reason with the measurement's text.
  broken_disk.is_directory = true;
  fake.items.emplace(broken.path, broken_disk);
  fake.folders.emplace(broken.path, std::unexpected(std::string("The folder could not be fully revalidated")));

  const std::vector records = {folder, gone, denied, broken};
  auto review = revalidate_basket_items(records, fake.sources(), fake.sink());
  ASSERT_TRUE(review);
  // A checking event precedes the measurement of a folder and carries the number finished so far,
  // so broken starts at 3/4 and ends at 4/4. Items that are gone or unreadable report a checked
  // event alone.
  EXPECT_EQ(fake.progress,
            (std::vector<std::string>{"checking C:\\data\\folder 0/4", "checked C:\\data\\folder 1/4",
                                      "checked C:\\data\\gone 2/4", "checked C:\\data\\denied 3/4",
                                      "checking C:\\data\\broken 3/4", "checked C:\\data\\broken 4/4"}));
  const auto& c = review->candidates;
  EXPECT_EQ(c[0].state, CleanupReviewState::Changed);
  // The order of the reasons is part of the comparison: modified comes before size.
  EXPECT_EQ(c[0].reasons, (std::vector{Change::Modified, Change::Size}));
  EXPECT_EQ(c[1].state, CleanupReviewState::Missing);
  EXPECT_EQ(c[2].reasons, (std::vector{Change::Access}));
  EXPECT_EQ(c[3].reasons, (std::vector{Change::Access}));
  EXPECT_EQ(c[3].failure, "The folder could not be fully revalidated");

  auto plan = plan_from_candidates("scan-1", basket_of(records), c);
  ASSERT_TRUE(plan);
  const auto& items = plan->items;
  ASSERT_TRUE(items[0].review_fingerprint);
  // The fingerprint takes the measured 150, neither the stored 100 nor the folder's own 1, but the
  // time is that of the folder itself.
  EXPECT_EQ(items[0].review_fingerprint->logical_bytes, 150u);
  EXPECT_EQ(items[0].review_fingerprint->modified_at_epoch_seconds, 2000u);
  EXPECT_FALSE(items[1].review_fingerprint);  // missing: stored sizes, no fingerprint
  EXPECT_EQ(items[1].current_logical_bytes, 100u);
  EXPECT_FALSE(items[2].review_fingerprint);
  EXPECT_EQ(items[2].failure_reason, "Access is denied. (0x80070005)");
  EXPECT_FALSE(items[3].review_fingerprint);
  // The measured folder, the unreadable file and the unmeasured folder count; the missing one not.
  EXPECT_EQ(plan->expected_recovery_logical_bytes, 150u + 100u + 100u);
}

// A folder's record holds the highest risk of its subtree, which its own path need not have:
// only the new measurement can tell whether that risk changed.
TEST(Revalidation, AFolderRiskIsJudgedByItsSubtree) {
  struct Case {
    const char* name;
    RiskLevel measured;
    CleanupReviewState state;
    std::vector<Change> reasons;
  };
  const Case cases[] = {
      {"a managed library inside, as stored", RiskLevel::Managed, CleanupReviewState::Ready, {}},
      {"the library gone since", RiskLevel::Safe, CleanupReviewState::Changed, {Change::Risk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto games = record(R"(C:\data\games)");
    games.risk = RiskLevel::Managed;  // C:\data\games\steam lies below it
    FakeDisk fake;
    ItemIdentity disk = identity_of(games);
    disk.is_directory = true;
    fake.items.emplace(games.path, disk);
    // The sizes equal the stored ones, so risk is the one thing that can differ.
    fake.folders.emplace(games.path, FolderMeasurement{100, 4096, c.measured, false});
    auto review = revalidate_basket_items(std::vector{games}, fake.sources(), fake.sink());
    ASSERT_TRUE(review);
    EXPECT_EQ(review->candidates[0].state, c.state);
    EXPECT_EQ(review->candidates[0].reasons, c.reasons);
    EXPECT_EQ(review->candidates[0].current_risk, c.measured);
  }
}

TEST(ReviewPlan, TotalsLeaveOutHardLinksAndSaturate) {
  auto big = record(R"(C:\data\big)");
  // Adding the 100 bytes of the next record would wrap a 64-bit sum round to 98; the plan must
  // stop at UINT64_MAX instead.
  big.logical_bytes = big.size_on_disk_bytes = UINT64_MAX - 1;
  auto other = record(R"(C:\data\other)");
  auto linked = record(R"(C:\data\linked)");
  linked.hard_linked = true;
  FakeDisk fake;
  for (const auto& r : {big, other, linked}) fake.items.emplace(r.path, identity_of(r));
  // Two links agree with the stored flag, so the item stays ready and is not reported as changed.
  fake.items.at(linked.path)->link_count = 2;
  // A removable or remote drive does not make the item changed; it only turns on
  // recycle_best_effort in the plan.
  fake.items.at(other.path)->on_removable_or_remote_drive = true;
  const std::vector records = {big, other, linked};
  // An empty sink is accepted, and the review then runs without reporting progress.
  auto review = revalidate_basket_items(records, fake.sources(), {});
  ASSERT_TRUE(review);
  auto plan = plan_from_candidates("scan-1", basket_of(records), review->candidates);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->expected_recovery_logical_bytes, UINT64_MAX);
  EXPECT_EQ(plan->items[2].review_state, CleanupReviewState::Ready);
  EXPECT_TRUE(plan->items[2].review_fingerprint->hard_linked);
  EXPECT_TRUE(plan->items[1].recycle_best_effort);
  EXPECT_FALSE(plan->items[0].recycle_best_effort);

  // Two basket items against three candidates means the basket is no longer the one that was
  // reviewed, so no plan is made from the part that fits.
  EXPECT_EQ(plan_from_candidates("scan-1", basket_of({big, other}), review->candidates).error(),
            kBasketChangedText);
  // An empty basket with no candidates is a valid plan without items, not an error.
  auto empty = plan_from_candidates("scan-1", {}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

TEST(FingerprintMatches, EveryFieldMustStillHold) {
  auto r = record(R"(C:\data\file)");
  FakeDisk fake;
  fake.items.emplace(r.path, identity_of(r));
  auto review = revalidate_basket_items(std::vector{r}, fake.sources(), {});
  ASSERT_TRUE(review);
  const ReviewCandidate& candidate = review->candidates[0];
  // Filled in declaration order: serial, file id, logical size, size on disk, time, risk and hard
  // link flag.
  const commands::CleanupReviewFingerprint good{7, kFileId, 100, 4096, 1000, RiskLevel::Safe, false};
  EXPECT_TRUE(fingerprint_matches(good, candidate));
  struct Case {
    const char* name;
    void (*change)(commands::CleanupReviewFingerprint&);
  };
  // Each case spoils one field of a matching fingerprint. The upper-case file id fails here
  // although revalidation accepts it, so an approval must return the id exactly as it was given.
  // An absent serial or file id is a mismatch, not a field to be skipped.
  const Case cases[] = {
      {"logical", [](auto& f) { f.logical_bytes = 101; }},
      {"on disk", [](auto& f) { f.size_on_disk_bytes = 0; }},
      {"modified", [](auto& f) { f.modified_at_epoch_seconds = 999; }},
      {"hard linked", [](auto& f) { f.hard_linked = true; }},
      {"no serial", [](auto& f) { f.volume_serial.reset(); }},
      {"serial", [](auto& f) { f.volume_serial = 8; }},
      {"no file id", [](auto& f) { f.file_id.reset(); }},
      {"file id in upper case", [](auto& f) { f.file_id = "0A0B0C0D000000000000000000000000"; }},
      {"risk", [](auto& f) { f.risk = RiskLevel::Caution; }},
  };
  for (const auto& c : cases) {
    auto changed = good;
    c.change(changed);
    EXPECT_FALSE(fingerprint_matches(changed, candidate)) << c.name;
  }
  // A candidate whose current sizes are unknown matches nothing, even when its other fields agree.
  ReviewCandidate unmeasured = candidate;
  unmeasured.current_sizes.reset();
  EXPECT_FALSE(fingerprint_matches(good, unmeasured));
}

}  // namespace
}  // namespace tallowbee::cleanup
