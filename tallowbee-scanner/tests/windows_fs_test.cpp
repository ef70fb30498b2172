/*
 * Checks how a Windows folder is listed and how its raw records become entries, against a fake
 * host, so no real volume is needed. A test fills the fake's buffers and failures, runs
 * read_directory with a Recorder as listener, then compares the messages, the progress calls and
 * the outcome. The listing tests cover the volume decision, the step down through three listing
 * levels, cancellation and folders that vanish. The later tests call the helpers directly: failure
 * codes, entry kinds with their link targets, times and sizes, file system names and mount point
 * lookup.
 */
#include "tallowbee/scanner/windows_fs.h"

#include <gtest/gtest.h>

#include "fake_directory_host.h"

namespace tallowbee::scanner {
namespace {

namespace file_attribute = platform::file_attribute;
namespace reparse_tag = platform::reparse_tag;
using storage::FileSystemKind;
using storage::NameSurrogateKind;
using testing::FakeDirectory;
using testing::FakeDirectoryHost;
using testing::record;
using testing::win32_failure;

struct Progress {
  std::string path;
  std::uint64_t files, folders, bytes;
};

// Keeps what read_directory reports, in order of arrival. A message is stored even when `accept`
// is false, so a test can refuse messages and still see what was sent.
struct Recorder : DirectoryListener {
  std::vector<DirectoryMessage> messages;
  std::vector<Progress> progress_calls;
  bool accept = true;
  void progress(std::string_view path, std::uint64_t files, std::uint64_t folders,
                std::uint64_t bytes) override {
    progress_calls.push_back({std::string(path), files, folders, bytes});
  }
  bool sink(DirectoryMessage message) override {
    messages.push_back(std::move(message));
    return accept;
  }
  // Both at() and std::get throw, so a wrong index or a volume message at that place fails the
  // test instead of reading something else.
  const std::vector<DirectoryEntry>& entries(std::size_t i) const {
    return std::get<EntriesMessage>(messages.at(i)).entries;
  }
};

// The fake finds a folder by this exact text, so the same constant has to serve as key and as
// argument.
constexpr const char* kDir = R"(\\?\C:\data)";

TEST(ReadDirectory, EmptyRootSendsVolumeThenOneEmptyBuffer) {
  FakeDirectoryHost host;
  // Both names are dropped during classification, yet the buffer still yields an entries message
  // and a progress call, each with nothing in it.
  host.directories[kDir].levels[ListingLevel::IdExtended].buffers = {{record("."), record("..")}};
  Recorder rec;
  std::atomic<bool> cancel = false;
  ASSERT_TRUE(read_directory(host, kDir, std::nullopt, true, cancel, rec));
  ASSERT_EQ(rec.messages.size(), 2u);
  auto volume = std::get<VolumeMessage>(rec.messages[0]);
  // The fake's serial when a test sets none; tests that pass 0x1234 as the expected serial
  // therefore get no volume message.
  EXPECT_EQ(volume.volume_serial, 0x1234u);
  EXPECT_EQ(volume.file_system, FileSystemKind::Ntfs);
  EXPECT_TRUE(rec.entries(1).empty());
  ASSERT_EQ(rec.progress_calls.size(), 1u);
  EXPECT_EQ(rec.progress_calls[0].files + rec.progress_calls[0].folders, 0u);
}

TEST(ReadDirectory, CountsEachBufferAndSaturatesBytes) {
  FakeDirectoryHost host;
  auto& level = host.directories[kDir].levels[ListingLevel::IdExtended];
  // Two sizes of INT64_MAX add up to 2^64 - 2, which still fits; the third would wrap around, so
  // the sum has to stop at UINT64_MAX. Progress adds up the last argument of record(), not the one
  // before it.
  level.buffers = {{record("a", 0, 1, INT64_MAX), record("b", 0, 1, INT64_MAX),
                    record("c", 0, 1, INT64_MAX), record("d", file_attribute::kDirectory)},
                   {record("c", 0, 10, 4096)}};
  Recorder rec;
  std::atomic<bool> cancel = false;
  ASSERT_TRUE(read_directory(host, kDir, 0x1234, false, cancel, rec));
  ASSERT_EQ(rec.messages.size(), 2u);  // the serial matched: no volume message
  ASSERT_EQ(rec.progress_calls.size(), 2u);
  EXPECT_EQ(rec.progress_calls[0].files, 3u);
  EXPECT_EQ(rec.progress_calls[0].folders, 1u);
  EXPECT_EQ(rec.progress_calls[0].bytes, UINT64_MAX);
  // Numbers are per buffer, not running totals: the second call reports 4096 although the first
  // one was already at the maximum.
  EXPECT_EQ(rec.progress_calls[1].bytes, 4096u);
}

TEST(ReadDirectory, StepsDownOnlyOnFirstCallOfALevelWithTheFallbackCodes) {
  struct Case {
    const char* what;
    std::uint32_t level1_code;       // failure of level 1 at its first call
    std::optional<std::uint32_t> level2_code;
    // Counted from 0, and used only when level2_code is set.
    std::size_t level2_fail_call;
    bool succeeds;
    std::optional<std::uint16_t> error_code;
    std::vector<ListingLevel> calls;
  };
  using L = ListingLevel;
  // In `calls`, a level that works appears twice: one call returns its buffer, the next finds the
  // end. The last row shows why the position matters: code 87 steps down at the first call of
  // level 1, but at the second call of level 2 it is the result, because entries of that level
  // have already been delivered.
  const Case cases[] = {
      {"invalid parameter steps to level 2", 87, std::nullopt, 0, true, std::nullopt,
       {L::IdExtended, L::IdBoth, L::IdBoth}},
      {"not supported steps to level 2", 50, std::nullopt, 0, true, std::nullopt,
       {L::IdExtended, L::IdBoth, L::IdBoth}},
      {"both rejected steps to level 3", 1, 87, 0, true, std::nullopt,
       {L::IdExtended, L::IdBoth, L::Full, L::Full}},
      {"access denied is no fallback", 5, std::nullopt, 0, false, 5, {L::IdExtended}},
      {"error at a later call is no fallback", 87, 87, 1, false, 87,
       {L::IdExtended, L::IdBoth, L::IdBoth}},
  };
  for (const auto& c : cases) {
    FakeDirectoryHost host;
    auto& dir = host.directories[kDir];
    dir.levels[L::IdExtended].fail_at_call = 0;
    dir.levels[L::IdExtended].failure = win32_failure(c.level1_code);
    auto two = record("two");
    two.file_id = FileId{7};
    dir.levels[L::IdBoth].buffers = {{two}};
    if (c.level2_code) {
      dir.levels[L::IdBoth].fail_at_call = c.level2_fail_call;
      dir.levels[L::IdBoth].failure = win32_failure(*c.level2_code);
    }
    // Filled in for all rows, so a step down too far would find something to list and show up in
    // host.calls.
    dir.levels[L::Full].buffers = {{record("three")}};
    Recorder rec;
    std::atomic<bool> cancel = false;
    auto outcome = read_directory(host, kDir, 0x1234, false, cancel, rec);
    EXPECT_EQ(outcome.has_value(), c.succeeds) << c.what;
    if (c.error_code) {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_TRUE(outcome.error().win32) << c.what;
      EXPECT_EQ(outcome.error().code, *c.error_code) << c.what;
    }
    // The order of calls is the real proof here, since the outcome alone does not tell which level
    // delivered the entries.
    EXPECT_EQ(host.calls, c.calls) << c.what;
  }
}

TEST(ReadDirectory, LowerLevelsCarryTheirIdentity) {
  FakeDirectoryHost host;
  auto& dir = host.directories[kDir];
  dir.levels[ListingLevel::IdExtended].fail_at_call = 0;
  dir.levels[ListingLevel::IdExtended].failure = win32_failure(87);
  auto r = record("f");
  // The remaining bytes of the identifier are zero-initialized, so the comparison below also
  // covers the widened part.
  r.file_id = FileId{1, 2, 3, 4, 5, 6, 7, 8};  // 64 bits widened with zero high bytes
  dir.levels[ListingLevel::IdBoth].buffers = {{r}};
  Recorder rec;
  std::atomic<bool> cancel = false;
  ASSERT_TRUE(read_directory(host, kDir, 0x1234, false, cancel, rec));
  ASSERT_EQ(rec.entries(0).size(), 1u);
  EXPECT_EQ(rec.entries(0)[0].file_id, r.file_id);
  EXPECT_EQ(rec.entries(0)[0].volume_serial, 0x1234u);
}

TEST(ReadDirectory, VolumeDecision) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> expected;
    bool is_root;
    std::size_t volume_messages;
    std::size_t entry_messages;
  };
  // The fake's serial is 0x1234. With 0x9999 expected, the call succeeds after the volume message
  // alone, for the root as well, so success does not mean that entries were sent. With no serial
  // expected, the volume message comes in addition to the entries.
  const Case cases[] = {
      {"other volume below the root: volume only, nothing listed", 0x9999, false, 1, 0},
      {"no root serial known yet", std::nullopt, false, 1, 1},
      {"same volume", 0x1234, false, 0, 1},
      {"root on another volume than expected", 0x9999, true, 1, 0},
  };
  for (const auto& c : cases) {
    FakeDirectoryHost host;
    host.directories[kDir].levels[ListingLevel::IdExtended].buffers = {{record("x")}};
    Recorder rec;
    std::atomic<bool> cancel = false;
    EXPECT_TRUE(read_directory(host, kDir, c.expected, c.is_root, cancel, rec)) << c.what;
    std::size_t volumes = 0, entries = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment reaches
    // it.
    for (const auto& m : rec.messages) (std::holds_alternative<VolumeMessage>(m) ? volumes : entries)++;
    EXPECT_EQ(volumes, c.volume_messages) << c.what;
    EXPECT_EQ(entries, c.entry_messages) << c.what;
  }
}

TEST(ReadDirectory, FailuresAndStops) {
  std::atomic<bool> cancel = false;
  {
    FakeDirectoryHost host;
    host.directories[kDir].open_failure = win32_failure(5);
    Recorder rec;
    auto outcome = read_directory(host, kDir, std::nullopt, false, cancel, rec);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "failure 5");
    EXPECT_EQ(unreadable_reason(outcome.error().win32, outcome.error().code),
              UnreadableReason::AccessDenied);
    EXPECT_TRUE(rec.messages.empty());
  }
  {
    FakeDirectoryHost host;
    // The serial is needed before anything can be sent, so this failure leaves the listener
    // without a single message.
    host.directories[kDir].serial_failure = win32_failure(21);
    Recorder rec;
    EXPECT_FALSE(read_directory(host, kDir, std::nullopt, false, cancel, rec));
    EXPECT_TRUE(rec.messages.empty());
  }
  {
    FakeDirectoryHost host;
    host.directories[kDir].levels[ListingLevel::IdExtended].buffers = {{record("x")}};
    Recorder rec;
    // The expected serial matches, so the refused message is the one with the entries. A refusal
    // ends the listing with the same error as a cancellation: not a win32 one, code 0.
    rec.accept = false;  // nobody listens any more
    auto outcome = read_directory(host, kDir, 0x1234, false, cancel, rec);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Scan cancelled");
    EXPECT_FALSE(outcome.error().win32);
    EXPECT_EQ(outcome.error().code, 0);
  }
  {
    FakeDirectoryHost host;
    host.directories[kDir];
    Recorder rec;
    std::atomic<bool> stopped = true;
    auto outcome = read_directory(host, kDir, std::nullopt, true, stopped, rec);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Scan cancelled");
    // The flag was set beforehand, so the listing must stop before its first call to the host.
    EXPECT_TRUE(host.calls.empty());
  }
}

TEST(ReadDirectory, AFolderRemovedWhileListedEndsAsItStands) {
  struct Case {
    const char* what;
    std::uint32_t code;  // of the failure at the second listing call
    bool is_root;
    bool succeeds;
  };
  const Case cases[] = {
      {"file not found", 2, false, true},
      {"path not found", 3, false, true},
      {"the root itself", 2, true, false},
      {"another failure", 1117, false, false},
  };
  for (const auto& c : cases) {
    FakeDirectoryHost host;
    auto& level = host.directories[kDir].levels[ListingLevel::IdExtended];
    level.buffers = {{record("kept")}, {record("never read")}};
    // Calls count from 0: the first delivers "kept", the second fails. Had the listing gone on,
    // "never read" would be in the last message.
    level.fail_at_call = 1;
    level.failure = win32_failure(c.code);
    Recorder rec;
    std::atomic<bool> cancel = false;
    auto outcome = read_directory(host, kDir, 0x1234, c.is_root, cancel, rec);
    EXPECT_EQ(outcome.has_value(), c.succeeds) << c.what;
    // Entries sent before the failure stay with the listener, whether the outcome is a success or
    // an error.
    const auto& last = rec.messages.back();
    ASSERT_TRUE(std::holds_alternative<EntriesMessage>(last)) << c.what;
    ASSERT_EQ(std::get<EntriesMessage>(last).entries.size(), 1u) << c.what;
    EXPECT_EQ(std::get<EntriesMessage>(last).entries[0].name, "kept") << c.what;
  }
}

TEST(UnreadableReasonOf, Codes) {
  struct Case { bool win32; std::uint16_t code; UnreadableReason reason; };
  // The code counts only when it is a win32 one: 5 means access denied with the flag and Other
  // without it.
  const Case cases[] = {
      {true, 5, UnreadableReason::AccessDenied}, {true, 2, UnreadableReason::NotFound},
      {true, 3, UnreadableReason::NotFound},     {true, 32, UnreadableReason::Other},
      {false, 5, UnreadableReason::Other},       {false, 0, UnreadableReason::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(unreadable_reason(c.win32, c.code), c.reason) << c.code;
}

TEST(ClassifyEntry, KindsFlagsAndTargets) {
  FakeDirectoryHost host;
  const std::string parent = R"(C:\p)";
  host.mount_points[R"(C:\p\mounted\)"] = R"(\\?\Volume{1b2c}\)";
  host.link_names[R"(C:\p\junction)"] = R"(\??\C:\target)";
  host.full_path_identity = {R"(C:\target)"};
  host.link_names[R"(C:\p\odd)"] = R"(\??\C:\a\..\b)";  // the system would resolve it
  host.link_names[R"(C:\p\rel)"] = R"(..\x)";
  host.link_names[R"(C:\p\unc)"] = R"(\??\UNC\srv\share)";
  host.full_path_identity.push_back(R"(\\srv\share)");

  struct Case {
    std::string name;
    std::uint32_t attributes, tag;
    DirectoryEntryKind kind;
    NameSurrogateKind link_kind;
    std::optional<std::string> target;
    bool is_directory;
    std::uint8_t flags;
  };
  constexpr auto D = file_attribute::kDirectory, R = file_attribute::kReparsePoint;
  using K = DirectoryEntryKind;
  using N = NameSurrogateKind;
  // A link needs both the reparse attribute and a name-surrogate tag (bit 0x20000000): 0xA0000099
  // has that bit and gives a Link, 0x9000001A lacks it and stays a Folder. Flags are added bits:
  // compressed with dedup gives 10 (8 + 2), offline with sparse 5 (4 + 1). A link whose target
  // cannot be read is still a link, with no target.
  const Case cases[] = {
      {"mounted", D | R, reparse_tag::kMountPoint, K::Link, N::VolumeMountPoint, R"(\\?\Volume{1b2c}\)", true, 0},
      {"junction", D | R, reparse_tag::kMountPoint, K::Link, N::Junction, R"(C:\target)", true, 0},
      {"odd", D | R, reparse_tag::kMountPoint, K::Link, N::Junction, R"(\\?\C:\a\..\b)", true, 0},
      {"unc", R, reparse_tag::kSymlink, K::Link, N::SymbolicLink, R"(\\srv\share)", false, 0},
      {"rel", D | R, reparse_tag::kSymlink, K::Link, N::SymbolicLink, R"(..\x)", true, 0},
      {"unreadable", R, reparse_tag::kSymlink, K::Link, N::SymbolicLink, std::nullopt, false, 0},
      {"other", R, 0xA0000099, K::Link, N::Other, std::nullopt, false, 0},
      {"surrogate tag without the attribute", 0, reparse_tag::kSymlink, K::File, N::Other, std::nullopt, false, 0},
      {"dedup", R | file_attribute::kCompressed, reparse_tag::kDedup, K::File, N::Other, std::nullopt, false, 10},
      {"cloud folder", D | R | file_attribute::kRecallOnDataAccess, 0x9000001A, K::Folder, N::Other, std::nullopt, true, 1},
      {"offline sparse", file_attribute::kOffline | file_attribute::kSparseFile, 0, K::File, N::Other, std::nullopt, false, 5},
  };
  for (const auto& c : cases) {
    auto r = record(c.name, c.attributes);
    r.reparse_tag = c.tag;
    auto e = classify_entry(host, parent, 0x42, r);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->kind, c.kind) << c.name;
    // For files and folders the N::Other in the table is only a filler, so it is not compared.
    if (c.kind == K::Link) {
      EXPECT_EQ(e->link_kind, c.link_kind) << c.name;
    }
    EXPECT_EQ(e->link_target, c.target) << c.name;
    EXPECT_EQ(e->is_directory, c.is_directory) << c.name;
    EXPECT_EQ(e->flags, c.flags) << c.name;
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->volume_serial, 0x42u);
  }
  EXPECT_FALSE(classify_entry(host, parent, 0, record(".")));
  EXPECT_FALSE(classify_entry(host, parent, 0, record("..")));
}

TEST(ClassifyEntry, SizesAndTimes) {
  FakeDirectoryHost host;
  struct Case { std::int64_t ticks; std::uint64_t seconds; };
  // Ticks are 100 ns long and 116444736000000000 of them lead up to 1970. Whole seconds are cut,
  // not rounded: 19'999'999 ticks after that point give 1. Earlier and negative times become 0
  // instead of wrapping around.
  const Case times[] = {
      {116444735999999999, 0}, {116444736000000000, 0}, {116444736000000000 + 10'000'000, 1},
      {116444736000000000 + 19'999'999, 1}, {0, 0}, {-5, 0},
  };
  for (const auto& c : times) {
    auto r = record("t");
    r.last_write_time = c.ticks;
    EXPECT_EQ(classify_entry(host, "C:", 0, r)->modified_at_epoch_seconds, c.seconds) << c.ticks;
  }
  // Negative sizes become 0; cast to unsigned, -1 would turn into the largest possible size.
  auto negative = classify_entry(host, "C:", 0, record("n", 0, -1, -4096));
  EXPECT_EQ(negative->logical_bytes, 0u);
  EXPECT_EQ(negative->size_on_disk_bytes, 0u);
}

TEST(FileSystemKindFromName, ExactNamesOnly) {
  struct Case { std::optional<std::string_view> name; FileSystemKind kind; };
  // Case and a trailing blank both matter, and a volume without a name counts as Other.
  const Case cases[] = {
      {"NTFS", FileSystemKind::Ntfs},   {"ReFS", FileSystemKind::ReFs},
      {"FAT32", FileSystemKind::Fat32}, {"exFAT", FileSystemKind::ExFat},
      {"NTFS ", FileSystemKind::Other}, {"ntfs", FileSystemKind::Other},
      {"ext4", FileSystemKind::Other},  {std::nullopt, FileSystemKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(file_system_kind_from_name(c.name), c.kind);
}

TEST(VolumeOfMountPoint, AddsTheTrailingSeparatorOnce) {
  FakeDirectoryHost host;
  host.mount_points[R"(C:\m\)"] = "vol";
  // A slash already counts as a separator: with a backslash added, the lookup would miss this key.
  host.mount_points["C:/m/"] = "slash";
  EXPECT_EQ(volume_of_mount_point(host, R"(C:\m)"), "vol");
  EXPECT_EQ(volume_of_mount_point(host, R"(C:\m\)"), "vol");
  EXPECT_EQ(volume_of_mount_point(host, "C:/m/"), "slash");
  EXPECT_EQ(volume_of_mount_point(host, R"(C:\none)"), std::nullopt);
}

}  // namespace
}  // namespace tallowbee::scanner
