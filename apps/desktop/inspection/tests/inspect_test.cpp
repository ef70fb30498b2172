/*
 * Tests inspections of real files and of demo items. The InspectItem tests put files into a
 * scratch folder and call inspect_item with a scripted run in place of the worker, so they can
 * check both the result and the requests that were sent. The demo tests use made-up Windows paths
 * and need neither files nor a worker, because their expected values follow from the item's own
 * fields.
 */
#include "tallowbee/inspection/inspect.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "inspection_fixture.h"

namespace tallowbee::inspection {
namespace {

using commands::AccessStatus;
using commands::CloudState;
using commands::ItemType;
using inspection_worker::PreviewKind;
using inspection_worker::PreviewUnavailableReason;
using testing::file_item;
using testing::item;
using testing::RecordedReports;
using testing::Scratch;
using testing::ScriptedRun;
using Reason = PreviewUnavailableReason;

// Files made by the test belong to the effective user, so that is the name to expect as owner.
// Without a passwd entry the result is empty.
std::string own_user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "";
}

// GoogleTest builds a new fixture for each test, so requests and durations start empty; within one
// test they add up over several inspections.
class InspectItem : public ::testing::Test {
 protected:
  ItemInspection inspect(commands::StorageItem scanned) {
    // Copied first, because the next line moves `scanned` away.
    std::string disk_path = scanned.path;
    return inspect_item(std::move(scanned), std::move(disk_path), reports, worker.run());
  }
  Scratch dir;
  RecordedReports reports;
  // The answer given to whichever request arrives. AFileOnDisk expects it back unchanged.
  ScriptedRun worker{Response{MediaMetadata{MediaMetadata::Audio{1000, {}, {}, {}, {}, {}, {}, {}}}},
                     {}};
};

TEST_F(InspectItem, AFileOnDisk) {
  // The content is not audio on purpose: the media values must come from the scripted answer, and
  // nothing before the run may reject the file for its bytes.
  dir.write("song.mp3", "not really audio");
  auto scanned = file_item(dir.windows("song.mp3"));
  // Far from any real time, so the check on the modification time below fails if the scan's value
  // wins over the one on disk.
  scanned.modified_at_epoch_seconds = 5;
  const ItemInspection inspection = inspect(scanned);
  const commands::ItemMetadata& metadata = inspection.metadata;
  EXPECT_EQ(metadata.full_path, scanned.path);
  EXPECT_EQ(metadata.access, AccessStatus::Readable);
  EXPECT_EQ(metadata.owner, own_user_name());
  EXPECT_EQ(metadata.hard_link_count, 1u);
  EXPECT_EQ(metadata.file_type, "MP3 file");
  EXPECT_GT(metadata.modified_at_epoch_seconds.value_or(0), 1'600'000'000u);  // from the disk
  EXPECT_GT(metadata.accessed_at_epoch_seconds.value_or(0), 1'600'000'000u);
  EXPECT_EQ(metadata.media, std::get<MediaMetadata>(worker.answer->value));  // the worker's
  // The extension has no preview kind, so the refusal carries no size limit.
  EXPECT_EQ(inspection.preview, (ItemPreview{ItemPreview::Unavailable{Reason::Unsupported, {}}}));
  EXPECT_FALSE(inspection.demo_mode);
  // One request, with the path spelled as the scan had it.
  EXPECT_EQ(worker.requests, std::vector<Request>{Request{Request::Audio{scanned.path}}});
  EXPECT_EQ(reports.durations.size(), 1u);
}

// The count belongs to the file and not to a name: one file and two added links make 3, whichever
// name is asked for.
TEST_F(InspectItem, EveryNameOfAHardLinkedFileCountsAllLinks) {
  dir.write("a.bin", "x");
  ASSERT_EQ(::link(dir.host("a.bin").c_str(), dir.host("b.bin").c_str()), 0);
  ASSERT_EQ(::link(dir.host("a.bin").c_str(), dir.host("c.bin").c_str()), 0);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    EXPECT_EQ(inspect(file_item(dir.windows(name))).metadata.hard_link_count, 3u) << name;
  }
}

TEST_F(InspectItem, ABrokenLinkShowsWhatTheScanKnew) {
  // The target was never created, so reading through the link finds nothing and the item's own
  // fields are all there is.
  ASSERT_EQ(::symlink(dir.host("gone.txt").c_str(), dir.host("link.txt").c_str()), 0);
  auto scanned = item(ItemType::SymbolicLink, dir.windows("link.txt"));
  scanned.modified_at_epoch_seconds = 77;
  const ItemInspection inspection = inspect(scanned);
  EXPECT_EQ(inspection.metadata.access, AccessStatus::Unavailable);
  EXPECT_EQ(inspection.metadata.owner, std::nullopt);
  EXPECT_EQ(inspection.metadata.created_at_epoch_seconds, std::nullopt);
  EXPECT_EQ(inspection.metadata.accessed_at_epoch_seconds, std::nullopt);
  // The scan's time fills the gap, while the creation and access times above stay empty for want
  // of such a fallback.
  EXPECT_EQ(inspection.metadata.modified_at_epoch_seconds, 77u);
  EXPECT_EQ(inspection.metadata.hard_link_count, std::nullopt);
  EXPECT_EQ(inspection.metadata.media, std::nullopt);
  EXPECT_EQ(inspection.preview, (ItemPreview{ItemPreview::Unavailable{Reason::NotAFile, {}}}));

  // The read still fails, yet the access changes from Unavailable to Restricted: the scan's flag
  // is looked at first.
  scanned.restricted = true;
  EXPECT_EQ(inspect(scanned).metadata.access, AccessStatus::Restricted);
  // Holds for both inspections above.
  EXPECT_TRUE(worker.requests.empty());
}

TEST_F(InspectItem, AFileDeeperThanTheHostPathLimitIsReadLikeAnyOther) {
  // The scan walks folder by folder, so it lists files whose whole path no single host call
  // takes; mkdir cannot take such a path either, so the folders are made one below the other.
  const std::string name(200, 'd');
  std::string relative;
  int parent = ::open(dir.host().c_str(), O_DIRECTORY | O_RDONLY);
  // Linux takes at most 4096 bytes in one path, and each round adds about 201, so some twenty
  // folders lead past it. A single name of 200 bytes stays within the usual limit of 255.
  while (dir.host(relative).size() < 4200) {
    ASSERT_EQ(::mkdirat(parent, name.c_str(), 0755), 0) << errno;
    // Each level is opened relative to the one above, and the parent is closed only after that, so
    // just one folder stays open from round to round.
    const int child = ::openat(parent, name.c_str(), O_DIRECTORY | O_RDONLY);
    ::close(parent);
    parent = child;
    relative += (relative.empty() ? "" : "/") + name;
  }
  const int file = ::openat(parent, "notes.txt", O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ::close(parent);

  const ItemInspection inspection = inspect(file_item(dir.windows(relative + "/notes.txt")));
  EXPECT_EQ(inspection.metadata.access, AccessStatus::Readable);
  EXPECT_EQ(inspection.metadata.owner, own_user_name());
  EXPECT_EQ(inspection.metadata.hard_link_count, 1u);
  // The sum is nonzero as soon as one of the two times was read, so the test does not insist on
  // both.
  EXPECT_NE(inspection.metadata.created_at_epoch_seconds.value_or(0) +
                inspection.metadata.accessed_at_epoch_seconds.value_or(0),
            0u);
  // The content has to arrive as well, which shows that the preview's own open and read cope with
  // the long path.
  EXPECT_EQ(inspection.preview, (ItemPreview{ItemPreview::Text{"deep", 4}}));
}

TEST_F(InspectItem, VideosOutsideTheTrackListStartNoWorker) {
  // The name counts as video, but its extension is not one the track reader is used for.
  dir.write("old.avi", "RIFF");
  const ItemInspection inspection = inspect(file_item(dir.windows("old.avi")));
  EXPECT_EQ(inspection.metadata.media,
            (MediaMetadata{MediaMetadata::Unavailable{MediaKind::Video, Reason::Unsupported, {}}}));
  EXPECT_TRUE(worker.requests.empty());
  // Without a run there is no duration to report, not even a zero.
  EXPECT_TRUE(reports.durations.empty());
}

TEST(InspectDemoItem, BuildsEverythingFromTheItem) {
  constexpr std::uint64_t day = 86'400;
  struct Case {
    std::uint64_t id;
    std::uint64_t modified;
    std::uint64_t created;
  };
  // The expected ages fit 30 + id % 60 days: id 59 gives 89 days and id 60 wraps round to 30. In
  // the last case 30 days before day 29 would lie before 1970, and the expected time is 0.
  const Case ages[] = {
      {59, 1000 * day, 1000 * day - 89 * day},
      {60, 1000 * day, 1000 * day - 30 * day},
      {0, 29 * day, 0},
  };
  for (const auto& c : ages) {
    auto scanned = file_item("C:\\Users\\a.bin");
    scanned.id = c.id;
    scanned.modified_at_epoch_seconds = c.modified;
    const auto metadata = inspect_demo_item(scanned).metadata;
    EXPECT_EQ(metadata.created_at_epoch_seconds, c.created) << c.id;
    EXPECT_EQ(metadata.modified_at_epoch_seconds, c.modified) << c.id;
    // A demo item has no access time of its own, so the modification time is expected in its
    // place.
    EXPECT_EQ(metadata.accessed_at_epoch_seconds, c.modified) << c.id;
  }

  // The system owner is expected for paths that begin with the Windows folder's name in any letter
  // case, which takes in "Windows.old" too. The bare drive root belongs to the demo user.
  const std::pair<std::string, std::string> owners[] = {
      {"C:\\Windows\\WinSxS\\component-store.bin", "SYSTEM"},
      {"C:\\Windows.old\\x", "SYSTEM"},
      {"c:\\WINDOWS", "SYSTEM"},
      {"C:\\", "Jory"},
      {"C:\\Users\\x", "Jory"},
  };
  for (const auto& [path, owner] : owners) {
    EXPECT_EQ(inspect_demo_item(file_item(path)).metadata.owner, owner) << path;
  }
}

TEST(InspectDemoItem, PlaceholdersStandInForEveryPreviewAndMediaValue) {
  struct Case {
    commands::StorageItem item;
    ItemPreview preview;
    std::optional<MediaMetadata> media;
  };
  const ItemPreview unsupported{ItemPreview::Unavailable{Reason::Unsupported, {}}};
  // The folder named like a song shows that the item type goes before the extension, and "a.PNG"
  // that letter case does not matter. The AVI file gets a placeholder here, although a real
  // inspection refuses that format.
  const Case cases[] = {
      {item(ItemType::Folder, "C:\\Music.mp3"), unsupported, std::nullopt},
      {file_item("C:\\a.mp3"), unsupported,
       MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Audio}}},
      {file_item("C:\\a.avi"), unsupported,
       MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Video}}},
      {file_item("C:\\a.PNG"), {ItemPreview::DemoPlaceholder{PreviewKind::Image}}, std::nullopt},
      {file_item("C:\\a.pdf"), {ItemPreview::DemoPlaceholder{PreviewKind::Pdf}}, std::nullopt},
      {file_item("C:\\a.md"), {ItemPreview::DemoPlaceholder{PreviewKind::Text}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const ItemInspection inspection = inspect_demo_item(c.item);
    EXPECT_EQ(inspection.preview, c.preview) << c.item.path;
    EXPECT_EQ(inspection.metadata.media, c.media) << c.item.path;
    // None of these items is marked as hard linked, so no count may be made up for them.
    EXPECT_EQ(inspection.metadata.hard_link_count, std::nullopt) << c.item.path;
    EXPECT_EQ(inspection.metadata.access, AccessStatus::Readable) << c.item.path;
    EXPECT_TRUE(inspection.demo_mode);
  }

  // A folder with all three flags set shows that they reach the metadata whatever the item type.
  // The demo has no real links to count, and 2 is the number expected for a hard-linked item.
  auto folder = item(ItemType::Folder, "C:\\Data");
  folder.hard_linked = true;
  folder.restricted = true;
  folder.cloud_only = true;
  const auto metadata = inspect_demo_item(folder).metadata;
  EXPECT_EQ(metadata.hard_link_count, 2u);
  EXPECT_EQ(metadata.access, AccessStatus::Restricted);
  EXPECT_EQ(metadata.cloud_state, CloudState::CloudOnly);
  EXPECT_EQ(metadata.file_type, "Folder");
}

}  // namespace
}  // namespace tallowbee::inspection
