/*
 * Checks the exact JSON text that encode and reply produce for command results and channel
 * messages. Small builders make sample values, constants beside them hold the JSON each must give,
 * and goldens() joins those constants into the text of larger results. The ResultWriters tests
 * compare those rows and their shared parts. The Replies tests check the success flag that reply
 * puts beside the text and the two forms a failure can take. The last test follows the text
 * through a ChannelSender into a recording sink. The tests share no mutable state, so they can run
 * in any order.
 */
#include "tallowbee/commands/encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/commands/app.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/commands/elevation.h"
#include "tallowbee/commands/guidance.h"
#include "tallowbee/commands/inspection.h"
#include "tallowbee/commands/overview.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/commands/scan.h"
#include "tallowbee/commands/telemetry.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/commands/window.h"

namespace tallowbee::commands {
namespace {

// The largest 64-bit value, 18446744073709551615, has more digits than a double holds exactly. A
// writer that went through floating point would round it to 18446744073709551616, and the rows
// that use it would no longer match.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Turns the outcome of encode into one string that a row can hold. A value that cannot be written
// gives a text starting with "<write failure: ", which equals none of the expected texts, so the
// row fails and prints the reason instead of reading an empty result.
template <class T>
std::string text_of(T value) {
  auto text = encode(std::move(value));
  return text ? *text : "<write failure: " + text.error().message + ">";
}

// Positional, so the numbers follow the member order: scan time, measured bytes, unknown bytes,
// files, folders, restricted. All six differ, so two of them written under each other's key would
// show against the `summary` text in goldens().
ScanRecordSummary sample_summary() { return {1760000000, kMax, 0, 12, 3, 1}; }

ScanProgress sample_progress() {
  return {.scan_id = "scan-1",
          .current_path = "C:\\Users\\ana\\\"q\"\t\x01/\xC3\xA9",
          .files_discovered = 10,
          .folders_discovered = 2,
          .bytes_measured = 4096,
          .inaccessible_item_count = 1,
          .elapsed_millis = 250,
          .status = ScanStatus::Scanning};
}
constexpr std::string_view kSampleProgress =
    R"({"scanId":"scan-1","currentPath":"C:\\Users\\ana\\\"q\"\t\u0001/)"
    "\xC3\xA9"
    R"(","filesDiscovered":10,"foldersDiscovered":2,"bytesMeasured":4096,)"
    R"("inaccessibleItemCount":1,"elapsedMillis":250,"status":"scanning"})";

// The top of a tree: it has no parent, and its node id 0 is a real id that must be written as 0
// and not as null. Its own flags stay unset while `contains` has two set, so the text tells an
// item's own state from that of its contents.
StorageItem root_item() {
  return {.id = 0,
          .parent_id = std::nullopt,
          .name = "C:\\",
          .path = "C:\\",
          .item_type = ItemType::Drive,
          .logical_bytes = 900,
          .size_on_disk_bytes = 1024,
          .risk = RiskLevel::Caution,
          .child_count = 2,
          .modified_at_epoch_seconds = 0,
          .contains = {.restricted = true, .is_protected = true}};
}
// Members that root_item leaves out still appear with their defaults: the flags as false,
// knownLocation as null. A modification time of 0 is written as a number too. The member
// is_protected goes by the key "protected", both on the item and inside contains.
constexpr std::string_view kRootItem =
    R"({"id":0,"parentId":null,"name":"C:\\","path":"C:\\","itemType":"drive",)"
    R"("logicalBytes":900,"sizeOnDiskBytes":1024,"risk":"caution","childCount":2,)"
    R"("modifiedAtEpochSeconds":0,"cloudOnly":false,"compressed":false,"sparse":false,)"
    R"("hardLinked":false,"stale":false,"restricted":false,"protected":false,)"
    R"("contains":{"cloudOnly":false,"stale":false,"restricted":true,"managed":false,)"
    R"("protected":true},"knownLocation":null})";

// A file whose host name held a byte that is not UTF-8 (a lone surrogate inside).
StorageItem file_item() {
  // The bytes ED B2 80 would decode to U+DC80, a lone surrogate, which UTF-8 does not allow. From
  // cloud_only to is_protected the flags alternate between true and false, so two neighbours
  // swapped in the writer change the text. parent_id 0 has to stay distinct from the null that
  // root_item gives.
  return {.id = 1,
          .parent_id = 0,
          .name = "a\xED\xB2\x80.iso",
          .path = "C:\\Downloads\\a\xED\xB2\x80.iso",
          .item_type = ItemType::File,
          .logical_bytes = kMax,
          .size_on_disk_bytes = 1,
          .risk = RiskLevel::Protected,
          .child_count = 0,
          .modified_at_epoch_seconds = 1700000000,
          .cloud_only = true,
          .compressed = false,
          .sparse = true,
          .hard_linked = false,
          .stale = true,
          .restricted = false,
          .is_protected = true,
          .contains = {.cloud_only = true, .managed = true},
          .known_location = KnownLocation::downloads};
}
// The three bad bytes come out as a single U+FFFD (EF BF BD), once in the name and once in the
// path; a replacement for each byte would give three.
constexpr std::string_view kFileItem =
    R"({"id":1,"parentId":0,"name":"a)"
    "\xEF\xBF\xBD"
    R"(.iso","path":"C:\\Downloads\\a)"
    "\xEF\xBF\xBD"
    R"(.iso","itemType":"file","logicalBytes":18446744073709551615,"sizeOnDiskBytes":1,)"
    R"("risk":"protected","childCount":0,"modifiedAtEpochSeconds":1700000000,"cloudOnly":true,)"
    R"("compressed":false,"sparse":true,"hardLinked":false,"stale":true,"restricted":false,)"
    R"("protected":true,"contains":{"cloudOnly":true,"stale":false,"restricted":false,)"
    R"("managed":true,"protected":false},"knownLocation":"downloads"})";

// Has no node id, parent id, volume serial or file id, so those four keys must come out as null
// and not be dropped.
CleanupBasketItem missing_basket_item() {
  // The inner braces fill a nested aggregate by member name and the outer ones go by position,
  // because C++ does not allow both styles in one list. The two nullopt values are the node id and
  // the parent id, in that order.
  return {{.pending_verification = true,
           .path = "D:\\old",
           .logical_bytes = 5,
           .size_on_disk_bytes = 8,
           .modified_at_epoch_seconds = 3,
           .risk = RiskLevel::Managed,
           .is_protected = true,
           .hard_linked = true},
          std::nullopt,
          std::nullopt,
          BasketExistenceState::Missing};
}
// The nested part is written flat: nodeId and parentId stand between pendingVerification and path
// although they come from the outer braces, and existence sits among the nested fields. The
// builder does not set an overlap state, so "noOverlap" is the default.
constexpr std::string_view kMissingBasketItem =
    R"({"pendingVerification":true,"nodeId":null,"parentId":null,"path":"D:\\old",)"
    R"("logicalBytes":5,"sizeOnDiskBytes":8,"risk":"managed","existence":"missing",)"
    R"("protected":true,"cloudOnly":false,"hardLinked":true,"overlapState":"noOverlap",)"
    R"("modifiedAtEpochSeconds":3,"volumeSerial":null,"fileId":null})";

// The counterpart with its identity filled in. The volume serial 3735928559 lies above 2147483647,
// so a conversion to a signed 32-bit number would write it as negative. The file id is text and
// keeps its quotes and leading zeros.
CleanupBasketItem present_basket_item() {
  return {{.path = "C:\\tmp",
           .volume_serial = 3735928559,
           .file_id = "000102030405060708090a0b0c0d0e0f",
           .logical_bytes = 100,
           .size_on_disk_bytes = 128,
           .modified_at_epoch_seconds = 9,
           .risk = RiskLevel::Safe,
           .cloud_only = true,
           .hard_linked = true},
          7,
          2,
          BasketExistenceState::Exists};
}
constexpr std::string_view kPresentBasketItem =
    R"({"pendingVerification":false,"nodeId":7,"parentId":2,"path":"C:\\tmp",)"
    R"("logicalBytes":100,"sizeOnDiskBytes":128,"risk":"safe","existence":"exists",)"
    R"("protected":false,"cloudOnly":true,"hardLinked":true,"overlapState":"noOverlap",)"
    R"("modifiedAtEpochSeconds":9,"volumeSerial":3735928559,)"
    R"("fileId":"000102030405060708090a0b0c0d0e0f"})";

// Feeds the analytics payload row, where the eight values become `dimensions` under snake_case
// keys instead of the camelCase of the other results. Most are strings given by position, so a
// swap would still compile; the last two are the release and the build, and the release ends in
// the same 40 digits as the build.
RuntimeContext sample_context() {
  return {2,
          "tallowbee",
          "desktop",
          "windows-x64",
          "production",
          false,
          "tallowbee-desktop+0123456789abcdef0123456789abcdef01234567",
          "0123456789abcdef0123456789abcdef01234567"};
}

// One comparison. The text is already encoded when the row is built, so the test that walks the
// rows only compares strings. `what` may be a view because the rows pass literals, which outlive
// the vector.
struct Golden {
  std::string_view what;
  std::string written;
  std::string expected;
};

// One row per result and channel type, and per variant of every tagged type.
std::vector<Golden> goldens() {
  using S = UpdateStatus;
  using P = CleanupProgress;
  // Copied into strings so that the rows below can join them to literals with +.
  const std::string root(kRootItem);
  const std::string file(kFileItem);
  const std::string progress(kSampleProgress);
  const std::string summary =
      R"({"scannedAtEpochSeconds":1760000000,"measuredBytes":18446744073709551615,)"
      R"("unknownBytes":0,"fileCount":12,"folderCount":3,"restrictedCount":1})";
  // Matches SmallerItemsGroup{0, 3, 30, 40}. The group must read the same among the children of a
  // ScanResult node and among the items of a FolderChildrenPage, whereas a single item is written
  // as its nodeId in the first and as the whole item in the second.
  const std::string smaller_items =
      R"({"kind":"smallerItems","parentId":0,"itemCount":3,"logicalBytes":30,)"
      R"("sizeOnDiskBytes":40})";
  // The first two members are null although present_basket_item has both: a fingerprint is written
  // from its own members, not from the item beside it.
  const std::string fingerprint =
      R"({"volumeSerial":null,"fileId":null,"logicalBytes":100,"sizeOnDiskBytes":128,)"
      R"("modifiedAtEpochSeconds":9,"risk":"safe","hardLinked":true})";
  // By position: volume serial, file id, logical bytes, size on disk, modification time, risk,
  // hard link flag. The last five repeat the values of present_basket_item by hand; encode does
  // not compare them.
  const CleanupReviewFingerprint fingerprint_value{std::nullopt, std::nullopt, 100, 128, 9,
                                                   RiskLevel::Safe, true};
  // A complete object, closing brace included, in spite of its name. The ItemInspection row puts
  // it after the "metadata" key and goes on with the preview.
  const std::string metadata_head =
      R"({"fullPath":"C:\\Users\\ana\\Mus)"
      "\xC3\xAF"
      R"(k","logicalBytes":10,"sizeOnDiskBytes":12,"createdAtEpochSeconds":null,)"
      R"("modifiedAtEpochSeconds":1700000000,"accessedAtEpochSeconds":null,"fileType":"Folder",)"
      R"("owner":null,"access":"readable","cloudState":"local","compressed":false,)"
      R"("sparse":false,"hardLinkCount":null,"media":null})";
  // Sets no creation time, access time, owner, link count or media, which gives the five nulls in
  // metadata_head. cloud_state is left out as well and comes out as its default, "local".
  const ItemMetadata folder_metadata{.full_path = "C:\\Users\\ana\\Mus\xC3\xAFk",
                                     .logical_bytes = 10,
                                     .size_on_disk_bytes = 12,
                                     .modified_at_epoch_seconds = 1700000000,
                                     .file_type = "Folder",
                                     .access = AccessStatus::Readable};

  // Adjacent literals join before any + applies, so a + is needed only next to a std::string. The
  // failure reason that contains )" is wrapped in R"x(...)x", as those two characters would end a
  // plain raw literal. Some numbers sit at an edge: wire_hresult(0x80070005) must give
  // -2147024891, which is 2147942405 minus 2^32, and a total of 4294967295 must stay unsigned.
  // Totals are written as given, not summed: the basket whose items have 5 and 100 logical bytes
  // states kMax.
  return {
      {"AppInfo", text_of(AppInfo{"Tallowbee", "0.1.0", true}),
       R"({"name":"Tallowbee","version":"0.1.0","demoMode":true})"},
      {"TelemetryConsentState, undecided", text_of(TelemetryConsentState{}),
       R"({"decided":false,"productAnalytics":"refused","diagnostics":"refused",)"
       R"("decidedAtEpochSeconds":null})"},
      {"TelemetryConsentState, decided",
       text_of(TelemetryConsentState{true, ConsentDecision::Granted, ConsentDecision::Refused,
                                     1760000000}),
       R"({"decided":true,"productAnalytics":"granted","diagnostics":"refused",)"
       R"("decidedAtEpochSeconds":1760000000})"},
      {"NativeTelemetrySnapshot", text_of(NativeTelemetrySnapshot{true, false, false, true, 3, 0}),
       R"({"productAnalyticsGranted":true,"diagnosticsGranted":false,)"
       R"("diagnosticsAdapterActive":false,"analyticsBridgeReady":true,)"
       R"("analyticsSignalsSent":3,"diagnosticsSignalsSent":0})"},
      {"PinnedFolderSummary of an absent source",
       text_of(PinnedFolderSummary{4, "Photos", "D:\\Photos", std::nullopt, false, std::nullopt}),
       R"({"pinId":4,"name":"Photos","path":"D:\\Photos","driveId":null,"available":false,)"
       R"("lastScan":null})"},
      {"PinnedFolderSummary with a last scan",
       text_of(PinnedFolderSummary{1, "Projects", "C:\\Projects", "C", true, sample_summary()}),
       R"({"pinId":1,"name":"Projects","path":"C:\\Projects","driveId":"C","available":true,)"
       R"("lastScan":)" +
           summary + "}"},
      {"list of DriveSummary",
       text_of(std::vector<DriveSummary>{
           {"C", "System", "C:\\", FileSystem::ReFs, DriveType::Nvme, 1000, 600, 400, true,
            std::nullopt},
           {"E", "", "E:\\", FileSystem::ExFat, DriveType::CdRom, 0, 0, 0, false,
            sample_summary()}}),
       R"([{"id":"C","name":"System","mountPath":"C:\\","fileSystem":"refs","driveType":"nvme",)"
       R"("totalBytes":1000,"usedBytes":600,"availableBytes":400,"online":true,"lastScan":null},)"
       R"({"id":"E","name":"","mountPath":"E:\\","fileSystem":"exFat","driveType":"cdRom",)"
       R"("totalBytes":0,"usedBytes":0,"availableBytes":0,"online":false,"lastScan":)" +
           summary + "}]"},
      {"empty list of PinnedFolderSummary", text_of(std::vector<PinnedFolderSummary>{}), "[]"},
      {"StartScanResponse", text_of(StartScanResponse{"scan-1", "C"}),
       R"({"scanId":"scan-1","driveId":"C"})"},
      {"ScanProgress", text_of(sample_progress()), progress},
      {"list of ScanListing",
       text_of(std::vector<ScanListing>{
           {"scan-1", {"C", std::nullopt, std::nullopt}, 1, sample_progress()},
           {"scan-2",
            {"C", "C:\\Projects", 1},
            2,
            {"scan-2", "C:\\Projects", 0, 0, 0, 0, 0, ScanStatus::Stale}}}),
       R"([{"scanId":"scan-1","source":{"driveId":"C","folderPath":null,"pinId":null},)"
       R"("sequence":1,"progress":)" +
           progress +
           R"(},{"scanId":"scan-2","source":{"driveId":"C","folderPath":"C:\\Projects",)"
           R"("pinId":1},"sequence":2,"progress":{"scanId":"scan-2","currentPath":"C:\\Projects",)"
           R"("filesDiscovered":0,"foldersDiscovered":0,"bytesMeasured":0,)"
           R"("inaccessibleItemCount":0,"elapsedMillis":0,"status":"stale"}}])"},
      {"ScanResult",
       text_of(ScanResult{
           .revision = 7,
           .status = ScanStatus::Completed,
           .scan_id = "scan-1",
           .root_id = 0,
           .nodes = {{root_item(),
                      {{HierarchySegment::Item{1}}, {SmallerItemsGroup{0, 3, 30, 40}}}},
                     {file_item(), {}}},
           .elevation_available = true,
           .elevated_rescan_offer = ElevatedRescanOfferMetadata{2, 4096}}),
       R"({"revision":7,"status":"completed","scanId":"scan-1","rootId":0,"nodes":[{"item":)" +
           root + R"(,"children":[{"kind":"item","nodeId":1},)" + smaller_items +
           R"(]},{"item":)" + file +
           R"(,"children":[]}],"wholeScanStale":false,"elevationAvailable":true,)"
           R"("elevatedRescanOffer":{"restrictedCount":2,"unknownBytes":4096},)"
           R"("includesAdministratorMeasurements":false})"},
      {"ScanResult of the demo back end",
       text_of(ScanResult{.scan_id = "demo-scan-1", .whole_scan_stale = true}),
       R"({"revision":null,"status":null,"scanId":"demo-scan-1","rootId":0,"nodes":[],)"
       R"("wholeScanStale":true,"elevationAvailable":false,"elevatedRescanOffer":null,)"
       R"("includesAdministratorMeasurements":false})"},
      {"FolderChildrenPage",
       text_of(FolderChildrenPage{
           .parent_item = root_item(),
           .revision = 3,
           .status = ScanStatus::Scanning,
           .scan_id = "scan-1",
           .page = 0,
           .page_size = 2,
           .total_items = 5,
           .items = {{FolderChild::Item{file_item()}}, {SmallerItemsGroup{0, 3, 30, 40}}}}),
       R"({"parentItem":)" + root +
           R"(,"revision":3,"status":"scanning","scanId":"scan-1","parentId":0,"page":0,)"
           R"("pageSize":2,"totalItems":5,"items":[{"kind":"item","item":)" +
           file + "}," + smaller_items + "]}"},
      {"FolderChildrenPage past the end",
       text_of(FolderChildrenPage{
           .scan_id = "scan-1", .parent_id = 4, .page = 9, .page_size = 100, .total_items = 42}),
       R"({"parentItem":null,"revision":null,"status":null,"scanId":"scan-1","parentId":4,)"
       R"("page":9,"pageSize":100,"totalItems":42,"items":[]})"},
      {"CleanupBasket, empty", text_of(CleanupBasket{.scan_id = "scan-1"}),
       R"({"scanId":"scan-1","items":[],"totalLogicalBytes":0,"totalSizeOnDiskBytes":0})"},
      {"CleanupBasket",
       text_of(CleanupBasket{"scan-1", {missing_basket_item(), present_basket_item()}, kMax, 128}),
       R"({"scanId":"scan-1","items":[)" + std::string(kMissingBasketItem) + "," +
           std::string(kPresentBasketItem) +
           R"(],"totalLogicalBytes":18446744073709551615,"totalSizeOnDiskBytes":128})"},
      {"BasketUpdate, added",
       text_of(BasketUpdate{BasketUpdateStatus::Added,
                            "C:\\tmp",
                            {"C:\\tmp\\a", "C:\\tmp\\b"},
                            std::nullopt,
                            {"scan-1", {present_basket_item()}, 100, 128}}),
       R"({"status":"added","candidatePath":"C:\\tmp","absorbedPaths":["C:\\tmp\\a",)"
       R"("C:\\tmp\\b"],"ancestorPath":null,"basket":{"scanId":"scan-1","items":[)" +
           std::string(kPresentBasketItem) +
           R"(],"totalLogicalBytes":100,"totalSizeOnDiskBytes":128}})"},
      {"BasketUpdate, already included",
       text_of(BasketUpdate{BasketUpdateStatus::AlreadyIncluded,
                            "C:\\tmp\\a",
                            {},
                            "C:\\tmp",
                            {"scan-1", {}, 0, 0}}),
       R"({"status":"alreadyIncluded","candidatePath":"C:\\tmp\\a","absorbedPaths":[],)"
       R"("ancestorPath":"C:\\tmp","basket":{"scanId":"scan-1","items":[],)"
       R"("totalLogicalBytes":0,"totalSizeOnDiskBytes":0}})"},
      {"CleanupPlan",
       text_of(CleanupPlan{
           "scan-1",
           {{present_basket_item(), CleanupReviewState::Ready, {}, 100, 128, true, false,
             std::nullopt, fingerprint_value, KnownLocation::temporaryFiles},
            {missing_basket_item(),
             CleanupReviewState::Changed,
             {CleanupReviewChange::Access, CleanupReviewChange::HardLinks},
             5,
             8,
             false,
             false,
             "Access is denied. (0x80070005)",
             std::nullopt,
             std::nullopt}},
           100,
           128}),
       R"({"scanId":"scan-1","items":[{"item":)" + std::string(kPresentBasketItem) +
           R"(,"reviewState":"ready","changeReasons":[],"currentLogicalBytes":100,)"
           R"("currentSizeOnDiskBytes":128,"recycleBestEffort":true,"deletionWillFail":false,)"
           R"("failureReason":null,"reviewFingerprint":)" +
           fingerprint + R"(,"knownLocation":"temporaryFiles"},{"item":)" +
           std::string(kMissingBasketItem) +
           R"(,"reviewState":"changed","changeReasons":["access","hardLinks"],)"
           R"("currentLogicalBytes":5,"currentSizeOnDiskBytes":8,"recycleBestEffort":false,)"
           R"x("deletionWillFail":false,"failureReason":"Access is denied. (0x80070005)",)x"
           R"("reviewFingerprint":null,"knownLocation":null}],)"
           R"("expectedRecoveryLogicalBytes":100,"expectedRecoverySizeOnDiskBytes":128})"},
      {"CleanupProgress, checking", text_of(P{P::Checking{"C:\\tmp", 0, 3}}),
       R"({"kind":"checking","path":"C:\\tmp","checked":0,"total":3})"},
      {"CleanupProgress, checked", text_of(P{P::Checked{"C:\\tmp", 1, 4294967295}}),
       R"({"kind":"checked","path":"C:\\tmp","checked":1,"total":4294967295})"},
      {"CleanupProgress, deleting", text_of(P{P::Deleting{"C:\\tmp"}}),
       R"({"kind":"deleting","path":"C:\\tmp"})"},
      {"CleanupProgress, deleted and failed",
       text_of(P{P::Deleted{"C:\\tmp", DeletionStatus::Failed, std::nullopt, 0}}),
       R"({"kind":"deleted","path":"C:\\tmp","status":"failed","disposition":null,)"
       R"("recoveredSizeOnDiskBytes":0})"},
      {"CleanupProgress, deleted and recycled",
       text_of(P{P::Deleted{"C:\\tmp", DeletionStatus::Deleted, DeletionDisposition::Recycled, 128}}),
       R"({"kind":"deleted","path":"C:\\tmp","status":"deleted","disposition":"recycled",)"
       R"("recoveredSizeOnDiskBytes":128})"},
      {"DeletionReport",
       text_of(DeletionReport{
           "scan-1",
           {{7, "C:\\tmp", DeletionStatus::Deleted, DeletionDisposition::Destroyed, 100, 128, 0,
             std::nullopt},
            {8, "C:\\locked", DeletionStatus::Failed, std::nullopt, 0, 0, wire_hresult(0x80070005),
             "Access is denied."},
            {std::nullopt, "C:\\gone", DeletionStatus::Failed, std::nullopt, 0, 0, std::nullopt,
             "The item changed since it was reviewed."}},
           100,
           128,
           true,
           "The items were deleted, but saving the basket failed."}),
       R"({"scanId":"scan-1","outcomes":[{"nodeId":7,"path":"C:\\tmp","status":"deleted",)"
       R"("disposition":"destroyed","recoveredLogicalBytes":100,"recoveredSizeOnDiskBytes":128,)"
       R"("hresult":0,"failureReason":null},{"nodeId":8,"path":"C:\\locked","status":"failed",)"
       R"("disposition":null,"recoveredLogicalBytes":0,"recoveredSizeOnDiskBytes":0,)"
       R"("hresult":-2147024891,"failureReason":"Access is denied."},{"nodeId":null,)"
       R"("path":"C:\\gone","status":"failed","disposition":null,"recoveredLogicalBytes":0,)"
       R"("recoveredSizeOnDiskBytes":0,"hresult":null,)"
       R"("failureReason":"The item changed since it was reviewed."}],)"
       R"("recoveredLogicalBytes":100,"recoveredSizeOnDiskBytes":128,"operationsAborted":true,)"
       R"("followUpWarning":"The items were deleted, but saving the basket failed."})"},
      {"ElevatedRescanResult, declined",
       text_of(ElevatedRescanResult{"scan-1", ElevatedRescanStatus::Declined, 0, 2, false}),
       R"({"scanId":"scan-1","status":"declined","measuredPathCount":0,)"
       R"("remainingRestrictedCount":2,"includesAdministratorMeasurements":false})"},
      {"ElevatedRescanProgress",
       text_of(ElevatedRescanProgress{1, "C:\\System Volume Information", 5, 1, 4096, 0, 12,
                                      ElevatedProgressStatus::Running}),
       R"({"targetIndex":1,"currentPath":"C:\\System Volume Information","filesDiscovered":5,)"
       R"("foldersDiscovered":1,"bytesMeasured":4096,"inaccessibleItemCount":0,)"
       R"("elapsedMillis":12,"status":"running"})"},
      {"UpdateStatus, idle", text_of(S{S::Idle{}}), R"({"status":"idle"})"},
      {"UpdateStatus, checking", text_of(S{S::Checking{}}), R"({"status":"checking"})"},
      {"UpdateStatus, up to date", text_of(S{S::UpToDate{}}), R"({"status":"upToDate"})"},
      {"UpdateStatus, available", text_of(S{S::Available{"1.2.0"}}),
       R"({"status":"available","version":"1.2.0"})"},
      {"UpdateStatus, downloading without a total", text_of(S{S::Downloading{1048576, std::nullopt}}),
       R"({"status":"downloading","received":1048576,"total":null})"},
      {"UpdateStatus, downloading", text_of(S{S::Downloading{1, 2}}),
       R"({"status":"downloading","received":1,"total":2})"},
      {"UpdateStatus, ready", text_of(S{S::Ready{"1.2.0", UpdateInstaller::Msi}}),
       R"({"status":"ready","version":"1.2.0","installer":"msi"})"},
      {"UpdateStatus, installing", text_of(S{S::Installing{}}), R"({"status":"installing"})"},
      {"UpdateStatus, failed",
       text_of(S{S::Failed{UpdateStage::Check, UpdateFailureReason::EndpointUnreachable, "..."}}),
       R"({"status":"failed","stage":"check","reason":"endpointUnreachable","message":"..."})"},
      {"ItemInspection of a folder",
       text_of(ItemInspection{folder_metadata, {ItemPreview::Unavailable{
                                                   PreviewUnavailableReason::NotAFile,
                                                   std::nullopt}},
                              false}),
       R"({"metadata":)" + metadata_head +
           R"(,"preview":{"kind":"unavailable","reason":"notAFile","maxBytes":null},)"
           R"("demoMode":false})"},
      {"ItemMetadata of an audio file",
       text_of(ItemMetadata{.full_path = "C:\\a.flac",
                            .created_at_epoch_seconds = 1,
                            .modified_at_epoch_seconds = 2,
                            .accessed_at_epoch_seconds = 3,
                            .file_type = "FLAC file",
                            .owner = "ana",
                            .access = AccessStatus::Restricted,
                            .cloud_state = CloudState::CloudOnly,
                            .compressed = true,
                            .sparse = true,
                            .hard_link_count = 2,
                            .media = MediaMetadata{MediaMetadata::Audio{
                                180000, 900, 44100, 24, 2, "Song", std::nullopt, "Album"}}}),
       R"({"fullPath":"C:\\a.flac","logicalBytes":0,"sizeOnDiskBytes":0,)"
       R"("createdAtEpochSeconds":1,"modifiedAtEpochSeconds":2,"accessedAtEpochSeconds":3,)"
       R"("fileType":"FLAC file","owner":"ana","access":"restricted","cloudState":"cloudOnly",)"
       R"("compressed":true,"sparse":true,"hardLinkCount":2,"media":{"kind":"audio",)"
       R"("durationMillis":180000,"overallBitrateKbps":900,"sampleRateHz":44100,"bitDepth":24,)"
       R"("channels":2,"title":"Song","artist":null,"album":"Album"}})"},
      {"MediaMetadata, audio without properties", text_of(MediaMetadata{MediaMetadata::Audio{}}),
       R"({"kind":"audio","durationMillis":null,"overallBitrateKbps":null,"sampleRateHz":null,)"
       R"("bitDepth":null,"channels":null,"title":null,"artist":null,"album":null})"},
      {"MediaMetadata, video",
       text_of(MediaMetadata{MediaMetadata::Video{5000, 1920, 1080, std::nullopt}}),
       R"({"kind":"video","durationMillis":5000,"widthPixels":1920,"heightPixels":1080,)"
       R"("author":null})"},
      {"MediaMetadata, demo placeholder",
       text_of(MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Video}}),
       R"({"kind":"demoPlaceholder","mediaKind":"video"})"},
      {"MediaMetadata, unavailable",
       text_of(MediaMetadata{MediaMetadata::Unavailable{
           MediaKind::Audio, PreviewUnavailableReason::TooLarge, 268435456}}),
       R"({"kind":"unavailable","mediaKind":"audio","reason":"tooLarge","maxBytes":268435456})"},
      {"ItemPreview, text", text_of(ItemPreview{ItemPreview::Text{"line 1\nline 2", 14}}),
       R"({"kind":"text","content":"line 1\nline 2","bytesRead":14})"},
      {"ItemPreview, image",
       text_of(ItemPreview{ItemPreview::Image{"data:image/png;base64,iVBORw0K", 4096}}),
       R"({"kind":"image","dataUrl":"data:image/png;base64,iVBORw0K","bytesRead":4096})"},
      {"ItemPreview, pdf",
       text_of(ItemPreview{ItemPreview::Pdf{"data:image/png;base64,AA==", 9, kMax, 65535, 1}}),
       R"({"kind":"pdf","dataUrl":"data:image/png;base64,AA==","bytesRead":9,)"
       R"("pageCount":18446744073709551615,"widthPixels":65535,"heightPixels":1})"},
      {"ItemPreview, demo placeholder",
       text_of(ItemPreview{ItemPreview::DemoPlaceholder{PreviewKind::Pdf}}),
       R"({"kind":"demoPlaceholder","previewKind":"pdf"})"},
      {"ItemPreview, unavailable",
       text_of(ItemPreview{ItemPreview::Unavailable{PreviewUnavailableReason::Changed, 1024}}),
       R"({"kind":"unavailable","reason":"changed","maxBytes":1024})"},
      {"optional text, absent", text_of(std::optional<std::string>{}), "null"},
      {"optional text", text_of(std::optional<std::string>{"A scan is running."}),
       R"("A scan is running.")"},
      {"boolean", text_of(true), "true"},
      {"no value", text_of(NoValue{}), "null"},
      {"CommandError", text_of(CommandError{"That Scan does not exist"}),
       R"({"message":"That Scan does not exist"})"},
      {"analytics event payload",
       text_of(AnalyticsSignal{
           "scan_started", "desktop", "windows-x64", sample_context(),
           json::Value::from_object({{"scope", json::Value::from_string("drive")}}), false}),
       R"({"name":"scan_started","owner_surface":"desktop","owner_runtime":"windows-x64",)"
       R"("dimensions":{"telemetry_schema_version":2,"tallowbee_product":"tallowbee",)"
       R"("tallowbee_surface":"desktop","tallowbee_runtime":"windows-x64",)"
       R"("tallowbee_environment":"production","tallowbee_verification":false,)"
       R"("tallowbee_release":"tallowbee-desktop+0123456789abcdef0123456789abcdef01234567",)"
       R"("tallowbee_build":"0123456789abcdef0123456789abcdef01234567"},)"
       R"("properties":{"scope":"drive"},"process_person_profile":false})"},
  };
}

// EXPECT_EQ does not stop the loop, so one run names every row that differs. Comparing whole
// strings fixes the key order, the spacing and the explicit nulls as well as the values.
TEST(ResultWriters, WriteEveryShapeByteForByte) {
  for (const auto& golden : goldens()) EXPECT_EQ(golden.written, golden.expected) << golden.what;
}

// goldens() uses these four texts as pieces of larger ones. Checking each alone shows whether a
// failing ScanResult or CleanupPlan row goes wrong in the item or in the object around it.
TEST(ResultWriters, PartsOfGoldensAreTheItemWriters) {
  EXPECT_EQ(text_of(root_item()), kRootItem);
  EXPECT_EQ(text_of(file_item()), kFileItem);
  EXPECT_EQ(text_of(missing_basket_item()), kMissingBasketItem);
  EXPECT_EQ(text_of(present_basket_item()), kPresentBasketItem);
}

// The rules: a value succeeds with its JSON, success without a value and an empty optional succeed
// with null, a CommandError fails with an object that holds its message, and a value that cannot
// be encoded fails with a bare JSON string.
TEST(Replies, FollowTheOutcomeRules) {
  struct Case {
    std::string_view what;
    Reply reply;
    Reply expected;
  };
  // The last two rows cast numbers that have no wire name. The second puts risk 4 inside an item
  // of a basket that is itself a successful result; the reply still becomes a failure and carries
  // no part of the basket. The text tells the two kinds of failure apart: an object for a
  // command's own error, a quoted string for a value that could not be written.
  const Case cases[] = {
      {"plain value", reply(AppInfo{"Tallowbee", "0.1.0", false}),
       {true, R"({"name":"Tallowbee","version":"0.1.0","demoMode":false})"}},
      {"success without a value", reply(std::expected<void, CommandError>{}), {true, "null"}},
      {"no blocker", reply(std::optional<std::string>{}), {true, "null"}},
      {"body failure",
       reply(std::expected<ScanProgress, CommandError>(std::unexpect,
                                                        CommandError{"That Scan does not exist"})),
       {false, R"({"message":"That Scan does not exist"})"}},
      {"body failure without a value",
       reply(std::expected<void, CommandError>(std::unexpect, CommandError{"Access \"denied\""})),
       {false, R"({"message":"Access \"denied\""})"}},
      {"a value that cannot be written fails as a bare string",
       reply(ScanProgress{.scan_id = "scan-1", .status = static_cast<ScanStatus>(9)}),
       {false, R"("ScanStatus value 9 has no wire name")"}},
      {"a nested value that cannot be written",
       reply(std::expected<CleanupBasket, CommandError>(CleanupBasket{
           "scan-1", {{{.risk = static_cast<RiskLevel>(4)}}}, 0, 0})),
       {false, R"("RiskLevel value 4 has no wire name")"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.success, c.expected.success) << c.what;
    EXPECT_EQ(c.reply.json, c.expected.json) << c.what;
  }
}

// Compares the two routes with each other and not with a fixed text, so it keeps its meaning when
// the shape of the JSON changes.
TEST(Replies, ResultAndChannelMessageAreTheSameBytes) {
  // subscribe_scan_progress answers the snapshot that its channel also carries.
  const Reply answered = reply(std::expected<ScanProgress, CommandError>(sample_progress()));
  const auto message = encode(sample_progress());
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(answered.success);
  EXPECT_EQ(answered.json, *message);

  // A tagged type handed to reply as a plain value, where the case above wraps its value in an
  // expected, so both ways into reply are compared with encode.
  const UpdateStatus status{UpdateStatus::Downloading{1048576, std::nullopt}};
  EXPECT_EQ(reply(status).json, encode(status).value());
}

TEST(ChannelSender, SendsTheEncodedPayloadInOrderAndADefaultSenderDropsIt) {
  // The test keeps its own shared pointer to read the messages back after the sender has used the
  // sink. The 7 is the id that sender.id() must pass on.
  auto sink = std::make_shared<RecordingChannelSink>(7);
  const ChannelSender<ScanProgress> sender(sink);
  // Differs from the first message in its status alone, which is enough for the list comparison
  // below to prove the order.
  ScanProgress second = sample_progress();
  second.status = ScanStatus::Completed;
  ASSERT_TRUE(sender.send(sample_progress()).has_value());
  ASSERT_TRUE(sender.send(second).has_value());
  EXPECT_EQ(sender.id(), 7u);
  // Comparing the whole list also rules out an extra or repeated message.
  EXPECT_EQ(sink->messages(),
            (std::vector<std::string>{std::string(kSampleProgress), encode(second).value()}));

  // A sender without a sink tests false, yet send reports success and the message goes nowhere, so
  // a command can send progress without checking first. The elevated rescan failure cases pass
  // such a sender because progress does not matter to them.
  const ChannelSender<ScanProgress> detached;
  EXPECT_FALSE(detached);
  EXPECT_TRUE(detached.send(sample_progress()).has_value());
}

}  // namespace
}  // namespace tallowbee::commands
