/*
 * Checks the cleanup basket in layers: plain record lists first, then claims of node numbers in a
 * tree, then records resolved against a whole snapshot, and last the conversions between records
 * and items. Most tests run a table of cases through one call and compare paths in order, so the
 * position and spelling of a survivor count as much as its presence. The fixtures number nodes by
 * the order of their entries, with the root as 0, and the case tables use those numbers directly.
 * Each test builds its own records and snapshot, so the tests need no order among themselves,
 * though steps within a test may build on earlier ones.
 */
#include "tallowbee/storage/basket.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::file;
using testing::finish;
using testing::folder;
using testing::node;

// One record of this size plus a few more bytes runs a 64-bit sum past its end, which the
// saturated totals below depend on.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
using Paths = std::vector<std::string>;

// Both sizes take the same number, so one value is enough to tell which of two records survived a
// merge. Identity, risk, modified time and flags keep their defaults; a test that needs them sets
// them afterwards.
BasketRecord record(std::string path, std::uint64_t size = 1, bool pending = false) {
  BasketRecord r;
  r.path = std::move(path);
  r.logical_bytes = size;
  r.size_on_disk_bytes = size;
  r.pending_verification = pending;
  return r;
}

// Every record gets size 1 and is not pending, so these lists suit tests that look at paths and
// not at totals.
std::vector<BasketRecord> records_of(const Paths& paths) {
  std::vector<BasketRecord> records;
  for (const std::string& path : paths) records.push_back(record(path));
  return records;
}

// Keeps the order and the exact text, so comparing the result also catches a reordered list or a
// path respelled by normalizing.
Paths paths_of(const std::vector<BasketRecord>& records) {
  Paths paths;
  for (const BasketRecord& r : records) paths.push_back(r.path);
  return paths;
}

Paths paths_of(const CleanupBasket& basket) {
  Paths paths;
  for (const CleanupBasketItem& item : basket.items) paths.push_back(item.path);
  return paths;
}

// ---- Record lists --------------------------------------------------------------------------

TEST(NormalizeBasketRecords, FoldsDuplicatesAndOverlaps) {
  struct Case {
    // The expected list is in basket order and in the spelling that has to survive, not in
    // normalized form.
    Paths given, expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{R"(C:\Data\a)", R"(c:\data)"}, {R"(c:\data)"}},
      {{R"(c:\data)", R"(C:\Data\a)"}, {R"(c:\data)"}},
      {{R"(C:\Data)", R"(C:\Data2)"}, {R"(C:\Data)", R"(C:\Data2)"}},
      {{R"(C:\a)", R"(C:\b)", R"(C:\A\x)", R"(\\?\C:\b\)"}, {R"(C:\a)", R"(\\?\C:\b\)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_of(normalize_basket_records(records_of(c.given))), c.expected);
  }
  // A later duplicate replaces the earlier in its place, path text included.
  auto merged = normalize_basket_records({record(R"(C:\X)", 1), record(R"(C:\y)", 5), record(R"(c:\x)", 2)});
  // An assertion that stops the test, because the index below would read past the end of an empty
  // list.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], record(R"(c:\x)", 2));
}

TEST(AddBasketCandidate, Outcomes) {
  using Kind = BasketClaimOutcome::Kind;
  struct Case {
    Paths basket;
    std::string candidate;
    // In order: the kind, the records the candidate takes the place of, and the record that
    // already holds it.
    BasketClaimOutcome outcome;
    Paths after;
    std::optional<std::string> case_variant;  // the record related to the candidate only by case
  };
  // A relation by case alone still fills the outcome, but the records come back unchanged. In the
  // last case the outcome says Added with C:\data\a absorbed, yet C:\data\a stays and C:\Data is
  // not in the list, so a caller has to look at case_variant before acting on the outcome. Without
  // a case variant, absorbed records are named in basket order, b before a here, and the candidate
  // goes to the end.
  const Case cases[] = {
      {{R"(C:\Data)"},
       R"(C:\Data\a)",
       {Kind::AlreadyIncluded, {}, R"(C:\Data)"},
       {R"(C:\Data)"},
       {}},
      {{R"(C:\Other)", R"(C:\Data\b)", R"(C:\Data\a)"},
       R"(C:\Data)",
       {Kind::Added, {R"(C:\Data\b)", R"(C:\Data\a)"}, {}},
       {R"(C:\Other)", R"(C:\Data)"},
       {}},
      {{R"(C:\Data)"}, R"(c:\DATA\)", {Kind::AlreadyPresent, {}, {}}, {R"(C:\Data)"}, R"(C:\Data)"},
      {{R"(C:\Data)"}, R"(C:\Data2)", {Kind::Added, {}, {}}, {R"(C:\Data)", R"(C:\Data2)"}, {}},
      // Beside C:\Data a folder C:\data may exist: neither holds the other's items.
      {{R"(C:\Data)"},
       R"(C:\data\a)",
       {Kind::AlreadyIncluded, {}, R"(C:\Data)"},
       {R"(C:\Data)"},
       R"(C:\Data)"},
      {{R"(C:\data\a)", R"(C:\Other)"},
       R"(C:\Data)",
       {Kind::Added, {R"(C:\data\a)"}, {}},
       {R"(C:\data\a)", R"(C:\Other)"},
       R"(C:\data\a)"},
  };
  for (const Case& c : cases) {
    BasketCandidateResult result = add_basket_candidate(records_of(c.basket), record(c.candidate, 9));
    EXPECT_EQ(result.outcome, c.outcome) << c.candidate;
    EXPECT_EQ(paths_of(result.records), c.after) << c.candidate;
    EXPECT_EQ(result.case_variant, c.case_variant) << c.candidate;
  }
  // An existing record is not refreshed from the candidate.
  auto kept = add_basket_candidate({record(R"(C:\Data)", 1)}, record(R"(C:\Data)", 9));
  EXPECT_EQ(kept.records[0].logical_bytes, 1u);
}

// A path neither below nor above a record removes it: asking for C:\Data\a leaves C:\Data, and
// asking for C:\Data leaves C:\Data\a. Equality is that of normalized paths, so c:/data/A does
// remove C:\Data\a.
TEST(RemoveBasketPath, OnlyAnEqualPathLeaves) {
  EXPECT_EQ(paths_of(remove_basket_path(records_of({R"(C:\Data)"}), R"(C:\Data\a)")), Paths{R"(C:\Data)"});
  EXPECT_EQ(paths_of(remove_basket_path(records_of({R"(C:\Data\a)", R"(C:\b)"}), R"(C:\Data)")),
            (Paths{R"(C:\Data\a)", R"(C:\b)"}));
  EXPECT_EQ(paths_of(remove_basket_path(records_of({R"(C:\Data\a)", R"(C:\b)"}), R"(c:/data/A)")),
            Paths{R"(C:\b)"});
}

TEST(FindBasketRecord, ExactNormalizedEquality) {
  const Paths listed = {R"(c:/Temp/)", R"(D:\x)"};
  struct Case {
    std::string path;
    bool found;
  };
  const Case cases[] = {{R"(C:\TEMP)", true}, {R"(C:\Temp\old.log)", false}, {R"(C:)", false}, {R"(\\?\d:\X)", true}};
  for (const Case& c : cases) EXPECT_EQ(find_basket_record(listed, c.path), c.found) << c.path;
  EXPECT_FALSE(find_basket_record({}, R"(C:\TEMP)"));
}

// ---- A scan to resolve against ---------------------------------------------------------------

// C:\ (0) - Users (1) - User1 (2, protected)
//                     - a (3) - f.txt (4, identity 1)
//                             - h1 (5), h2 (6): hard links of one file
//         - Data (7) - c.txt (8, cloud-only)
//                    - locked (9, restricted)
//                    - lnk (10, symbolic link)
//         - Windows (11, protected)
//         - Unknown Space (12)
ScanSnapshot basket_scan() {
  // No entry below is marked protected itself; the protection of User1 and Windows comes from
  // these rules.
  const RiskRules rules = testing::standard_rules();
  // Parents are given by number, so an entry inserted in the middle shifts every later number here
  // and in the case tables. h1 and h2 share identity 2, which makes their 4096 bytes on disk count
  // once. The volume usage of 1 << 20 bytes is far more than the files account for and brings in
  // Unknown Space as the last node. The times go by node number, and only f.txt, node 4, gets one
  // that is not 0.
  return build_scan_snapshot(
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\Users)"), folder(1, R"(C:\Users\User1)"), folder(1, R"(C:\Users\a)"),
                    file(3, R"(C:\Users\a\f.txt)", 10, 4096, 1), file(3, R"(C:\Users\a\h1)", 100, 4096, 2),
                    file(3, R"(C:\Users\a\h2)", 100, 4096, 2),
                    folder(0, R"(C:\Data)"),
                    file(7, R"(C:\Data\c.txt)", 5, 0, std::nullopt, EntryFlags::kCloudOnly),
                    node(7, R"(C:\Data\locked)", NodeKind::restricted()),
                    node(7, R"(C:\Data\lnk)", NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink)),
                    folder(0, R"(C:\Windows)")},
                   rules),
             rules, VolumeUsage{1 << 20, FileSystemKind::Ntfs}),
      {0, 0, 0, 0, 1700000000});
}

TEST(ClaimBasketNode, RefusalsComeFirst) {
  const ScanSnapshot snapshot = basket_scan();
  const StorageTree& tree = snapshot.tree;
  // Pins the last node number: the cases take 12 as Unknown Space and 13 as the first number
  // outside the tree.
  ASSERT_EQ(tree.unknown_space_id, std::optional<NodeId>(12));
  struct Case {
    NodeId node;
    bool smaller_items;
    std::optional<BasketRefusal> refusal;
  };
  // Node 3 could be collected as an item, so its refusal comes from the smaller_items flag alone.
  // Restricted entries and symbolic links, 9 and 10, are accepted although neither is an ordinary
  // file or folder.
  const Case cases[] = {
      {3, true, BasketRefusal::NotConcrete},
      {13, false, BasketRefusal::NotInScan},
      {0, false, BasketRefusal::Protected},
      {12, false, BasketRefusal::NotConcrete},
      {1, false, BasketRefusal::Protected},  // safe itself, a protected folder below
      {11, false, BasketRefusal::Protected},
      {9, false, std::nullopt},
      {10, false, std::nullopt},
      {4, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, since a successful claim adds to the list it is given and could
    // affect the cases after it.
    std::vector<NodeId> claimed;
    EXPECT_EQ(claim_basket_node(claimed, tree, c.smaller_items, c.node).refusal, c.refusal) << c.node;
  }
}

TEST(ClaimBasketNode, AgainstClaimedNodes) {
  const ScanSnapshot snapshot = basket_scan();
  using Kind = NodeClaimOutcome::Kind;
  // 99 is no node of this 13-node tree. A number the tree does not hold must neither break the
  // walk nor be dropped from the list.
  std::vector<NodeId> claimed{4, 8, 99};
  EXPECT_EQ(claim_basket_node(claimed, snapshot.tree, false, 4).kind, Kind::AlreadyClaimed);
  const NodeClaimOutcome folder_claim = claim_basket_node(claimed, snapshot.tree, false, 3);
  EXPECT_EQ(folder_claim, (NodeClaimOutcome{Kind::Claimed, {4}, {}, {}}));
  // Claiming folder 3 takes out 4, which lies below it, keeps 8 and 99 in their order, and appends
  // 3. The repeated claim of 4 before it added nothing.
  EXPECT_EQ(claimed, (std::vector<NodeId>{8, 99, 3}));
  // Relies on the claim of 3 just above: h1 lies in that folder, so the outcome names 3 as the
  // node that covers it.
  EXPECT_EQ(claim_basket_node(claimed, snapshot.tree, false, 5),
            (NodeClaimOutcome{Kind::CoveredBy, {}, 3, {}}));
}

TEST(ClaimBasketNode, TheRootOfAFolderScanMayBeCollected) {
  const ScanSnapshot snapshot = build_scan_snapshot(
      finish(build(R"(C:\Work)", NodeKind::folder(), {file(0, R"(C:\Work\a)", 1, 1)})), {});
  // Node 0 is not refused merely for being the root. In basket_scan it is a drive and Protected;
  // here it is a plain folder, built without rules.
  std::vector<NodeId> claimed;
  EXPECT_EQ(claim_basket_node(claimed, snapshot.tree, false, 0).kind, NodeClaimOutcome::Kind::Claimed);
}

TEST(ResolveBasketView, ItemsAndExistence) {
  const ScanSnapshot snapshot = basket_scan();
  std::vector<BasketRecord> records = {
      record(R"(C:\USERS\A)", 1, true),  // resolves: the tree's path, sizes and identity
      record(R"(C:\Data\c.txt)"),
      record(R"(C:\Gone)", 7),            // missing: below the root, not in the tree
      record(R"(D:\Elsewhere)", 11),      // outside the scan
      record(R"(C:\Unknown Space)", 5),   // a record of Unknown Space drops out
      record(R"(C:\Windows)", 3),         // became protected: stays, marked
      record(R"(E:\pending)", 13, true),  // pending and unresolved: counts in no total
  };
  const CleanupBasket basket = resolve_basket_view("scan-1", snapshot, records);
  EXPECT_EQ(basket.scan_id, "scan-1");
  // Seven records give six items. The record of Unknown Space leaves no gap, so C:\Windows is item
  // 4 and the pending one item 5 in the checks below.
  EXPECT_EQ(paths_of(basket), (Paths{R"(C:\Users\a)", R"(C:\Data\c.txt)", R"(C:\Gone)", R"(D:\Elsewhere)",
                                     R"(C:\Windows)", R"(E:\pending)"}));
  const CleanupBasketItem& folder_a = basket.items[0];
  // The record came in pending; finding its node settles that.
  EXPECT_FALSE(folder_a.pending_verification);
  EXPECT_EQ(folder_a.node_id, std::optional<NodeId>(3));
  EXPECT_EQ(folder_a.parent_id, std::optional<NodeId>(1));
  // f.txt takes 4096 and the linked pair h1 and h2 another 4096 together, where adding up all
  // three files would give 12288.
  EXPECT_EQ(folder_a.size_on_disk_bytes, 8192u);
  // The folder carries the mark because of the linked files inside it.
  EXPECT_TRUE(folder_a.hard_linked);
  EXPECT_EQ(folder_a.existence, BasketExistenceState::Exists);
  // The fixture gives this folder no identity, so there is no volume serial to report either.
  EXPECT_EQ(folder_a.volume_serial, std::nullopt);

  const CleanupBasketItem& cloud = basket.items[1];
  // c.txt has 5 logical bytes and none on disk, so it adds to one total below and not to the
  // other.
  EXPECT_TRUE(cloud.cloud_only);
  EXPECT_FALSE(cloud.hard_linked);

  EXPECT_EQ(basket.items[2].existence, BasketExistenceState::Missing);
  EXPECT_EQ(basket.items[2].node_id, std::nullopt);
  EXPECT_EQ(basket.items[3].existence, BasketExistenceState::OutsideScan);
  // The record itself carried no protection; both the mark and the risk come from the node in the
  // current scan.
  EXPECT_TRUE(basket.items[4].is_protected);
  EXPECT_EQ(basket.items[4].risk, RiskLevel::Protected);
  EXPECT_TRUE(basket.items[5].pending_verification);
  // 8192 + 0 + 7 + 11 + 0, the Windows folder being empty.
  EXPECT_EQ(basket.total_size_on_disk_bytes, 8192u + 7 + 11);
  // Folder a holds 10 + 100 bytes, the linked pair counting once. The record size of 3 for
  // C:\Windows gives way to the tree's 0, and the pending 13 is left out.
  EXPECT_EQ(basket.total_logical_bytes, 110u + 5 + 7 + 11);
}

TEST(ResolveBasketView, IdentityModifiedTimeAndSaturatedTotals) {
  const ScanSnapshot snapshot = basket_scan();
  const CleanupBasket basket = resolve_basket_view(
      "s", snapshot, {record(R"(C:\Users\a\f.txt)"), record(R"(D:\a)", kMax), record(R"(D:\b)", 2)});
  const CleanupBasketItem& item = basket.items[0];
  EXPECT_EQ(item.volume_serial, std::optional<std::uint64_t>(7));
  // The fixture's identity 1 is written as 32 hexadecimal digits with the lowest byte first, which
  // is why the text starts with 01.
  EXPECT_EQ(item.file_id, "01000000000000000000000000000000");
  EXPECT_EQ(item.modified_at_epoch_seconds, 1700000000u);
  // 10 + kMax + 2 would wrap round to 11, and 4096 + kMax + 2 on disk to 4097; both totals stop at
  // the largest value instead.
  EXPECT_EQ(basket.total_logical_bytes, kMax);
  EXPECT_EQ(basket.total_size_on_disk_bytes, kMax);
  EXPECT_EQ(resolve_basket_view("s", snapshot, {}), (CleanupBasket{"s", {}, 0, 0}));
}

TEST(BasketViewWithoutTree, EverythingOutsideAndPendingUncounted) {
  const CleanupBasket basket =
      basket_view_without_tree("s", {record(R"(C:\a)", 3, true), record(R"(C:\b)", 4), record(R"(c:\A\x)", 5)});
  EXPECT_EQ(paths_of(basket), (Paths{R"(C:\a)", R"(C:\b)"}));
  for (const CleanupBasketItem& item : basket.items) {
    EXPECT_EQ(item.existence, BasketExistenceState::OutsideScan);
  }
  // C:\a is pending, and c:\A\x has folded into it, so neither its 3 bytes nor the 5 of the other
  // record count.
  EXPECT_EQ(basket.total_logical_bytes, 4u);
}

TEST(ResolveBasketAdd, OutcomesAndRefusals) {
  const ScanSnapshot snapshot = basket_scan();
  using Status = BasketAddResolution::Status;
  using Kind = BasketAddition::Kind;
  struct Case {
    BasketAddition addition;
    Paths basket;
    Status status;
    std::optional<BasketRefusal> refusal;
    // The node's path is reported for a refused item too, as long as the tree holds the node.
    // Number 13 has no path, and a request for the smaller items group names no candidate.
    std::optional<std::string> candidate;
    Paths absorbed;
    std::optional<std::string> ancestor;
    Paths after;
  };
  const Case cases[] = {
      {{Kind::SmallerItems, 3}, {R"(C:\Data)"}, Status::Refused, BasketRefusal::NotConcrete, {}, {}, {},
       {R"(C:\Data)"}},
      {{Kind::Item, 0}, {}, Status::Refused, BasketRefusal::Protected, R"(C:\)", {}, {}, {}},
      {{Kind::Item, 13}, {}, Status::Refused, BasketRefusal::NotInScan, {}, {}, {}, {}},
      {{Kind::Item, 12}, {}, Status::Refused, BasketRefusal::NotConcrete, R"(C:\Unknown Space)", {}, {}, {}},
      {{Kind::Item, 3},
       {R"(C:\Data)", R"(c:\users\a\h1)", R"(C:\Users\a\f.txt)"},
       Status::Added, {}, R"(C:\Users\a)",
       {R"(C:\Users\a\h1)", R"(C:\Users\a\f.txt)"}, {},
       {R"(C:\Data)", R"(C:\Users\a)"}},
      {{Kind::Item, 4}, {R"(C:\Users\a)"}, Status::AlreadyIncluded, {}, R"(C:\Users\a\f.txt)", {},
       R"(C:\Users\a)", {R"(C:\Users\a)"}},
      {{Kind::Item, 7}, {R"(c:\data)"}, Status::AlreadyPresent, {}, R"(C:\Data)", {}, {}, {R"(C:\Data)"}},
  };
  for (const Case& c : cases) {
    const BasketAddResolution resolution =
        resolve_basket_add("s", snapshot, c.addition, records_of(c.basket));
    const std::string label = std::to_string(c.addition.node);
    EXPECT_EQ(resolution.status, c.status) << label;
    EXPECT_EQ(resolution.refusal, c.refusal) << label;
    EXPECT_EQ(resolution.candidate_path, c.candidate) << label;
    EXPECT_EQ(resolution.absorbed_paths, c.absorbed) << label;
    EXPECT_EQ(resolution.ancestor_path, c.ancestor) << label;
    EXPECT_EQ(paths_of(resolution.basket), c.after) << label;
  }
}

// C:\Work (0) - Report.txt (1), report.txt (2)
//            - Cache (3) - f (4)
//            - cache (5) - f (6)
ScanSnapshot case_variant_scan() {
  // Each pair of names has clearly different sizes, 3000 against 10 and 9000 against 20, so an
  // item resolved to the wrong twin shows up in its size as well as its number.
  return build_scan_snapshot(
      finish(build(
          R"(C:\Work)", NodeKind::folder(),
          {file(0, R"(C:\Work\Report.txt)", 3000, 4096), file(0, R"(C:\Work\report.txt)", 10, 4096),
           folder(0, R"(C:\Work\Cache)"), file(3, R"(C:\Work\Cache\f)", 9000, 12288),
           folder(0, R"(C:\Work\cache)"), file(5, R"(C:\Work\cache\f)", 20, 4096)})),
      {});
}

TEST(ResolveBasketAdd, NamesThatDifferOnlyInCaseAreNeverTakenForEachOther) {
  const ScanSnapshot snapshot = case_variant_scan();
  using Status = BasketAddResolution::Status;
  struct Case {
    Paths basket;
    NodeId node;
    Status status;
    std::optional<std::string> case_variant;
    Paths after;
  };
  // Both twins share one normalized path, so only the exact spelling tells them apart. With
  // report.txt in the basket, node 2 is already present while node 1 is refused. The same holds
  // across levels: node 6 lies in cache, not in the collected Cache, and node 3 is Cache, not the
  // parent of the collected cache\f. A refusal leaves the basket as it was.
  const Case cases[] = {
      {{}, 2, Status::Added, {}, {R"(C:\Work\report.txt)"}},
      {{}, 5, Status::Added, {}, {R"(C:\Work\cache)"}},
      {{R"(C:\Work\report.txt)"}, 2, Status::AlreadyPresent, {}, {R"(C:\Work\report.txt)"}},
      {{R"(C:\Work\report.txt)"},
       1,
       Status::Refused,
       R"(C:\Work\report.txt)",
       {R"(C:\Work\report.txt)"}},
      {{R"(C:\Work\Cache)"}, 6, Status::Refused, R"(C:\Work\Cache)", {R"(C:\Work\Cache)"}},
      {{R"(C:\Work\cache\f)"}, 3, Status::Refused, R"(C:\Work\cache\f)", {R"(C:\Work\cache\f)"}},
  };
  for (const Case& c : cases) {
    const BasketAddResolution resolution = resolve_basket_add(
        "s", snapshot, {BasketAddition::Kind::Item, c.node}, records_of(c.basket));
    const std::string label = std::to_string(c.node);
    EXPECT_EQ(resolution.status, c.status) << label;
    EXPECT_EQ(resolution.case_variant_path, c.case_variant) << label;
    // The refusal is set exactly when a variant is named; the cases without one expect no refusal
    // at all.
    EXPECT_EQ(resolution.refusal,
              c.case_variant ? std::optional(BasketRefusal::CaseVariant) : std::nullopt)
        << label;
    EXPECT_EQ(paths_of(resolution.basket), c.after) << label;
  }
  // Each item keeps its own node and size.
  const CleanupBasket basket =
      resolve_basket_view("s", snapshot, records_of({R"(C:\Work\report.txt)", R"(C:\Work\cache)"}));
  ASSERT_EQ(basket.items.size(), 2u);
  EXPECT_EQ(basket.items[0].node_id, std::optional<NodeId>(2));
  EXPECT_EQ(basket.items[0].logical_bytes, 10u);
  EXPECT_EQ(basket.items[1].node_id, std::optional<NodeId>(5));
  // These are the bytes of the f inside cache; the one inside Cache would have given 9000.
  EXPECT_EQ(basket.items[1].logical_bytes, 20u);
}

// A record whose exact spelling is gone matches a node only under the Windows comparison: a
// sibling whose name differs in letter case (another item), or the item itself renamed in case.
// C:\Work (0) - Report.txt (1, identity 0xab)
//            - Cache (2, identity 3) - f (3, identity 4)
//            - Lnk (4, a symbolic link, no identity)
//            - REPORT.TXT (5, identity 0xcd)
TEST(ResolveBasketView, ARecordFoundOnlyByLetterCaseMustBeTheSameItem) {
  testing::Entry cache = folder(0, R"(C:\Work\Cache)");
  // File identities are not node numbers: this folder becomes node 2 with identity 3, and the f
  // below it node 3 with identity 4.
  cache.file_id = 3;
  const ScanSnapshot snapshot = build_scan_snapshot(
      finish(build(
          R"(C:\Work)", NodeKind::folder(),
          {file(0, R"(C:\Work\Report.txt)", 3000, 4096, 0xab), cache,
           file(2, R"(C:\Work\Cache\f)", 9000, 12288, 4),
           node(0, R"(C:\Work\Lnk)", NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink)),
           file(0, R"(C:\Work\REPORT.TXT)", 3000, 4096, 0xcd)})),
      {});
  // The volume is stored only along with a file id. The default of 7 is the serial that the
  // fixtures' files with an identity get, so 8 in the cases below stands for a different volume.
  auto with_identity = [](std::string path, std::optional<std::string> file_id,
                          std::optional<std::uint64_t> volume = 7) {
    BasketRecord r = record(std::move(path), 10);
    if (file_id) r.volume_serial = volume;
    r.file_id = std::move(file_id);
    return r;
  };
  const std::string id_ab = "ab000000000000000000000000000000";
  // No entry of this tree has this identity, so a record carrying it must not be matched, whatever
  // its path.
  const std::string id_02 = "02000000000000000000000000000000";
  struct Case {
    const char* name;
    BasketRecord record;
    std::optional<NodeId> node;  // none: Missing, with the record's own path and identity
  };
  // Nodes 1 and 5 both answer to the normalized path of report.txt. A stored identity decides
  // between them, so the id starting with cd leads to 5; with no identity the lower number, 1, is
  // taken. Lnk has no identity to compare, so a record with one stays unmatched there. Where the
  // second half of the id is filled in the record but zero in the scan, the first 16 digits
  // decide.
  const Case cases[] = {
      {"a sibling stays", with_identity(R"(C:\Work\report.txt)", id_02), std::nullopt},
      {"renamed in case", with_identity(R"(C:\Work\report.txt)", id_ab), 1},
      {"renamed in case beside a sibling",
       with_identity(R"(C:\Work\report.txt)", "cd000000000000000000000000000000"), 5},
      {"its id in capitals",
       with_identity(R"(C:\Work\report.txt)", "AB000000000000000000000000000000"), 1},
      {"the id on another volume", with_identity(R"(C:\Work\report.txt)", id_ab, 8), std::nullopt},
      {"no identity", with_identity(R"(C:\Work\report.txt)", std::nullopt), 1},
      {"a folder's sibling", with_identity(R"(C:\Work\cache)", id_02), std::nullopt},
      {"in a folder's sibling", with_identity(R"(C:\Work\cache\f)", id_02), std::nullopt},
      {"its folder renamed in case",
       with_identity(R"(C:\Work\cache\f)", "04000000000000000000000000000000"), 3},
      {"a link beside an item", with_identity(R"(C:\Work\lnk)", id_02), std::nullopt},
      {"a link", with_identity(R"(C:\Work\lnk)", std::nullopt), 4},
      // Spelled exactly: the node's unless it is surely another item in the collected one's
      // place, whose identity the record would otherwise take past Deletion Review.
      {"the exact spelling", with_identity(R"(C:\Work\Report.txt)", id_ab), 1},
      {"another item at the exact spelling", with_identity(R"(C:\Work\Report.txt)", id_02),
       std::nullopt},
      {"at the exact spelling, moved in case",
       with_identity(R"(C:\Work\Report.txt)", "cd000000000000000000000000000000"), 5},
      {"the exact spelling with a reuse stamp the scan lacks",
       with_identity(R"(C:\Work\Report.txt)", "ab000000000000000102030405060708"), 1},
      {"another inode with a reuse stamp",
       with_identity(R"(C:\Work\Report.txt)", "02000000000000000102030405060708"), std::nullopt},
      {"the exact spelling on another volume", with_identity(R"(C:\Work\Report.txt)", id_ab, 8),
       std::nullopt},
      {"a link in a collected folder's place", with_identity(R"(C:\Work\Lnk)", id_02), std::nullopt},
  };
  for (const Case& c : cases) {
    // The direct lookup and the view below have to agree on the node for every record.
    EXPECT_EQ(find_record_node(snapshot.tree, c.record), c.node) << c.name;
    const CleanupBasket basket = resolve_basket_view("s", snapshot, {c.record});
    ASSERT_EQ(basket.items.size(), 1u) << c.name;
    const CleanupBasketItem& item = basket.items[0];
    EXPECT_EQ(item.node_id, c.node) << c.name;
    if (c.node) {
      EXPECT_EQ(item.existence, BasketExistenceState::Exists) << c.name;
      // The tree's spelling replaces the record's, so an item renamed in case shows its present
      // name.
      EXPECT_EQ(item.path, snapshot.tree.nodes.path(*c.node)) << c.name;
    } else {
      // Compares just the record part of the item: path, sizes and identity must come through
      // untouched when no node is matched, so that the collected item can still be recognized
      // later.
      EXPECT_EQ(static_cast<const BasketRecord&>(item), c.record) << c.name;
      EXPECT_EQ(item.existence, BasketExistenceState::Missing) << c.name;
    }
  }
}

TEST(ResolveBasketAdd, TheAddedItemIsResolvedAndCounted) {
  const ScanSnapshot snapshot = basket_scan();
  const BasketAddResolution resolution =
      resolve_basket_add("s", snapshot, {BasketAddition::Kind::Item, 4}, {record(R"(D:\x)", 1, true)});
  ASSERT_EQ(resolution.basket.items.size(), 2u);
  const CleanupBasketItem& added = resolution.basket.items[1];
  EXPECT_FALSE(added.pending_verification);
  EXPECT_EQ(added.existence, BasketExistenceState::Exists);
  // Only f.txt counts; the record of D:\x stays in front of it but is still pending.
  EXPECT_EQ(resolution.basket.total_size_on_disk_bytes, 4096u);
}

TEST(ResolveBasketRemove, RemovesAndRefreshesTheRest) {
  const ScanSnapshot snapshot = basket_scan();
  // The last path normalizes to C:\Users\a, which then takes in the record of f.txt. With C:\Data
  // removed, one item is left.
  const CleanupBasket basket = resolve_basket_remove(
      "s", snapshot, R"(c:\data)", {record(R"(C:\Data)"), record(R"(C:\USERS\A\F.TXT)"), record(R"(C:\Users\a\h1\..)")});
  EXPECT_EQ(paths_of(basket), (Paths{R"(C:\Users\a)"}));
  EXPECT_EQ(basket.items[0].size_on_disk_bytes, 8192u);
  // Removing a path that is not in the basket still resolves the others, which turns F.TXT into
  // the tree's f.txt.
  EXPECT_EQ(paths_of(snapshot_basket_remove(snapshot, "s", R"(C:\nothing)", {record(R"(C:\USERS\A\F.TXT)")})),
            Paths{R"(C:\Users\a\f.txt)"});
}

TEST(FindNodeByPath, TheExactSpellingElseTheLowestNodeOfTheNormalizedPath) {
  // The third entry is an ordinary folder that happens to be called Unknown Space. Its path has to
  // lead to that folder, node 3, although a volume usage is given as well.
  const StorageTree tree = finish(build(
      R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\Data)"), folder(0, R"(C:\DATA)"), folder(0, R"(C:\Unknown Space)")}),
      {}, VolumeUsage{100, FileSystemKind::Ntfs});
  // Neither folder is spelled this way, and both share the normalized path, so the lower number
  // wins. The exact spelling in the next check reaches node 2 in spite of that.
  EXPECT_EQ(find_node_by_path(tree, R"(c:\data\)"), std::optional<NodeId>(1));
  EXPECT_EQ(find_node_by_path(tree, R"(C:\DATA)"), std::optional<NodeId>(2));
  EXPECT_EQ(find_node_by_path(tree, R"(C:\Data)"), std::optional<NodeId>(1));
  EXPECT_EQ(find_node_by_path(tree, R"(C:\Unknown Space)"), std::optional<NodeId>(3));
  EXPECT_EQ(find_node_by_path(tree, R"(C:\nothing)"), std::nullopt);
}

// ---- Record conversions ----------------------------------------------------------------------

TEST(BasketRecordConversions, RoundTrips) {
  BasketRecord stored = record(R"(C:\x)", 5);
  stored.risk = RiskLevel::Protected;
  stored.file_id = "";
  stored.volume_serial = 3;
  stored.modified_at_epoch_seconds = 77;
  stored.cloud_only = true;
  stored.hard_linked = true;

  const std::vector<CleanupBasketItem> items = collect_basket_rows({stored});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].is_protected);
  EXPECT_EQ(items[0].existence, BasketExistenceState::OutsideScan);
  EXPECT_EQ(items[0].file_id, std::optional<std::string>(""));
  BasketRecord back = basket_record_from_entry(items[0]);
  EXPECT_TRUE(back.is_protected);
  // The item's mark is derived from its risk and was false in the stored record, so it is the one
  // field that does not come back equal. Clearing it lets the comparison cover all the others.
  back.is_protected = false;
  EXPECT_EQ(back, stored);

  CleanupBasketItem resolved = items[0];
  resolved.node_id = 4;
  resolved.parent_id = 1;
  resolved.existence = BasketExistenceState::Exists;
  resolved.file_id.reset();
  resolved.volume_serial.reset();
  CleanupBasketItem missing = resolved;
  missing.existence = BasketExistenceState::Missing;
  // A record keeps neither node numbers nor existence, so two items that differ only in existence
  // become the same record.
  EXPECT_EQ(basket_record_from_entry(resolved), basket_record_from_entry(missing));
  // Without a tree to resolve against, a rebuilt item has no node or parent and counts as outside
  // the scan, even though it existed before the conversion.
  const CleanupBasketItem again = collect_basket_rows({basket_record_from_entry(resolved)})[0];
  EXPECT_EQ(again.node_id, std::nullopt);
  EXPECT_EQ(again.parent_id, std::nullopt);
  EXPECT_EQ(again.existence, BasketExistenceState::OutsideScan);
  EXPECT_EQ(again.file_id, std::nullopt);
  EXPECT_EQ(again.volume_serial, std::nullopt);

  EXPECT_TRUE(basket_records_from_entries({}).empty());
  EXPECT_TRUE(collect_basket_rows({}).empty());
}

TEST(FilterBasketCandidates, DropsEqualPathsOnly) {
  struct Case {
    Paths listed;
    Paths records, kept;
  };
  const Case cases[] = {
      {{}, {R"(C:\b)", R"(C:\a)"}, {R"(C:\b)", R"(C:\a)"}},
      {{R"(c:/Temp/)"}, {R"(C:\TEMP)", R"(C:\Temp\old.log)", R"(C:\)"}, {R"(C:\Temp\old.log)", R"(C:\)"}},
      {{R"(C:\a)"}, {R"(C:\A)", R"(c:\a\)", R"(C:\b)"}, {R"(C:\b)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_of(filter_basket_candidates(records_of(c.records), c.listed)), c.kept);
  }
}

}  // namespace
}  // namespace tallowbee::storage
