/*
 * Checks how the preview and the media details of an item are chosen, read and refused. It goes
 * from rules on names and leading bytes, through the bounded read of a file, to whole answers for
 * files in a scratch folder. A disk test first writes a file, then reads its metadata, then asks
 * for the preview, which holds the file to the size just measured. The worker is scripted: it
 * keeps the requests it gets and gives a fixed answer, so the tests can also prove that no run
 * took place.
 */
#include "tallowbee/inspection/previews.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "inspection_fixture.h"

namespace tallowbee::inspection {
namespace {

using commands::ItemType;
using testing::file_item;
using testing::item;
using testing::RecordedReports;
using testing::Scratch;
using testing::ScriptedRun;
using Reason = PreviewUnavailableReason;

// In these tests TooLarge, Changed and InvalidContent carry the byte limit of the file's class.
// Refusals made before that, and a failed worker run, carry none.
ItemPreview unavailable(Reason reason, std::optional<std::uint64_t> max_bytes = {}) {
  return {ItemPreview::Unavailable{reason, max_bytes}};
}

TEST(PreviewKindOfItem, GoesByTheExtensionOfFilesOnly) {
  struct Case {
    ItemType type;
    std::string path;
    std::optional<PreviewKind> expected;
  };
  // The item type comes first, so a folder or link named like a text or image has no kind. The
  // extension is compared without regard to case, and ".txt" is a name without an extension.
  const Case cases[] = {
      {ItemType::File, "C:\\a\\A.PNG", PreviewKind::Image},
      {ItemType::File, "C:\\a\\b.jpeg", PreviewKind::Image},
      {ItemType::File, "C:\\a\\b.webp", PreviewKind::Image},
      {ItemType::File, "C:\\a\\b.Pdf", PreviewKind::Pdf},
      {ItemType::File, "C:\\a\\b.JSON", PreviewKind::Text},
      {ItemType::File, "C:\\a\\b.c", PreviewKind::Text},
      {ItemType::File, "C:\\a\\b.java", PreviewKind::Text},
      {ItemType::File, "C:\\a\\b.zip", std::nullopt},
      {ItemType::File, "C:\\a\\Makefile", std::nullopt},
      {ItemType::File, "C:\\a\\.txt", std::nullopt},
      {ItemType::Folder, "C:\\a\\b.txt", std::nullopt},
      {ItemType::SymbolicLink, "C:\\a\\b.png", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_kind_of_item(item(c.type, c.path)), c.expected) << c.path;
  }
}

TEST(ImageMimeType, NeedsTheSignatureOfTheExtension) {
  const std::string png = "\x89PNG\r\n\x1A\n";
  // Four size bytes stand between the two tags, 12 bytes in all, so the 11-byte row below is too
  // short. The explicit length keeps the zero bytes, at which a plain literal would end.
  const std::string webp = "RIFF" + std::string("\x10\x00\x00\x00", 4) + "WEBP";
  struct Case {
    std::string path;
    std::string bytes;
    std::optional<std::string_view> expected;
  };
  // Extension and signature must agree: PNG bytes named ".jpg" are refused, and so is a signature
  // cut by one byte. Bytes after the signature don't matter.
  const Case cases[] = {
      {"C:\\a.jpg", "\xFF\xD8\xFF", "image/jpeg"},
      {"C:\\a.JPEG", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"C:\\a.jpg", "\xFF\xD8", std::nullopt},
      {"C:\\a.png", png, "image/png"},
      {"C:\\a.png", png.substr(0, 7), std::nullopt},
      {"C:\\a.jpg", png, std::nullopt},
      {"C:\\a.gif", "GIF87a", "image/gif"},
      {"C:\\a.gif", "GIF89a..", "image/gif"},
      {"C:\\a.gif", "GIF88a", std::nullopt},
      {"C:\\a.bmp", "BM", "image/bmp"},
      {"C:\\a.webp", webp, "image/webp"},
      {"C:\\a.webp", webp.substr(0, 11), std::nullopt},
      {"C:\\a.tiff", "II*\x00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_mime_type(c.path, c.bytes), c.expected) << c.path;
}

TEST(IsTrackVideoExtension, ListsTheContainersTheTrackParserReads) {
  // ".mka" passes although it holds audio; the question is whether the track parser reads the
  // container. The media test at the end shows it sent as a track of kind Audio.
  for (const char* path : {"a.webm", "a.M4V", "a.mka", "a.mkv", "a.mov", "a.Mp4", "a.3gp"}) {
    EXPECT_TRUE(is_track_video_extension(path)) << path;
  }
  // Being a video isn't enough, as ".avi" and ".wmv" show. "mkv" and ".mkv" have no extension at
  // all.
  for (const char* path : {"a.avi", "a.wmv", "a.mpeg", "a.mp3", "mkv", ".mkv", "a.mk\xED\xB2\x80"}) {
    EXPECT_FALSE(is_track_video_extension(path)) << path;
  }
}

TEST(ReadPreviewBytes, ReadsTheExpectedLengthOrSaysWhyNot) {
  Scratch dir;
  dir.write("ten", "0123456789");
  ASSERT_EQ(::mkdir(dir.host("folder").c_str(), 0755), 0);
  // Nobody writes to this pipe, so a plain blocking open would hang the test instead of failing
  // it.
  ASSERT_EQ(::mkfifo(dir.host("pipe").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::uint64_t expected_bytes;
    std::expected<std::string, Reason> result;
  };
  // Every row is read with a limit of 10. The expected size is held against it first, so the
  // missing file is TooLarge at 11 and Unavailable at 10, and exactly 10 is still allowed.
  const Case cases[] = {
      {"ten", 10, "0123456789"},
      {"missing", 11, std::unexpected(Reason::TooLarge)},  // refused before opening
      {"missing", 10, std::unexpected(Reason::Unavailable)},
      {"folder", 0, std::unexpected(Reason::Unavailable)},
      {"pipe", 0, std::unexpected(Reason::Unavailable)},  // a pipe never blocks the read
      {"ten", 9, std::unexpected(Reason::Changed)},       // longer than measured
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_preview_bytes(dir.windows(c.name), c.expected_bytes, 10), c.result)
        << c.name << " " << c.expected_bytes;
  }
  // Shorter than measured.
  EXPECT_EQ(read_preview_bytes(dir.windows("ten"), 11, 20), std::unexpected(Reason::Changed));
}

class DiskPreviews : public ::testing::Test {
 protected:
  // The metadata is read after the write, so the measured size fits the file. The item itself has
  // only a type and a path, so the size has to come from that read.
  ItemPreview preview_of(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    const auto scanned = file_item(dir.windows(name));
    return item_preview(scanned, read_inspection_metadata(scanned.path), reports, worker.run());
  }

  Scratch dir;
  RecordedReports reports;
  // Answers with a timeout unless a test changes it. The run it hands out points back to this
  // object, which must therefore outlive it, as a fixture member does.
  ScriptedRun worker{std::unexpected(InspectionWorkerError::Timeout), {}};
};

TEST_F(DiskPreviews, TextIsStrictUtf8WithinItsLimit) {
  struct Case {
    std::string name;
    std::string bytes;
    ItemPreview expected;
  };
  // 256 KiB, the most a text may have: this size is still shown whole and one byte more is
  // refused.
  const std::string largest(262'144, 'a');
  // A leading byte order mark is dropped from the text but counted as read: "marked.md" has 3
  // bytes of mark, 3 of ASCII and 2 for the accented letter, so 8. Invalid UTF-8 is refused whole,
  // not repaired, be it a character cut at the end or an encoded surrogate.
  const Case cases[] = {
      {"largest.txt", largest, {ItemPreview::Text{largest, 262'144}}},
      {"larger.txt", largest + "a", unavailable(Reason::TooLarge, 262'144)},
      {"mark.txt", "\xEF\xBB\xBF", {ItemPreview::Text{"", 3}}},
      {"marked.md", "\xEF\xBB\xBF# T\xC3\xA9", {ItemPreview::Text{"# T\xC3\xA9", 8}}},
      {"empty.log", "", {ItemPreview::Text{"", 0}}},
      {"utf16.txt", "\xFF\xFEh\x00i\x00", unavailable(Reason::InvalidContent, 262'144)},
      {"cut.txt", "caf\xC3", unavailable(Reason::InvalidContent, 262'144)},
      {"surrogate.txt", "\xED\xA0\x80", unavailable(Reason::InvalidContent, 262'144)},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_of(c.name, c.bytes), c.expected) << c.name;
}

TEST_F(DiskPreviews, ImagesPassUndecodedAsDataUrls) {
  const std::string png = "\x89PNG\r\n\x1A\n";
  // Nine bytes are three full groups, so the 12 characters need no padding.
  EXPECT_EQ(preview_of("a.png", png + "1"), (ItemPreview{ItemPreview::Image{
                                                "data:image/png;base64,iVBORw0KGgox", 9}}));
  EXPECT_EQ(preview_of("photo.jpg", png), unavailable(Reason::InvalidContent, 4'194'304));
  // An empty file can't carry a signature, so it is invalid as an image, while an empty text above
  // is a valid preview.
  EXPECT_EQ(preview_of("empty.png", ""), unavailable(Reason::InvalidContent, 4'194'304));
  // 6 + 4,194,299 bytes are one more than the limit of 4 MiB.
  EXPECT_EQ(preview_of("larger.gif", "GIF89a" + std::string(4'194'299, '\0')),
            unavailable(Reason::TooLarge, 4'194'304));

  // With the 8 signature bytes this is exactly 4,194,304, the largest image allowed.
  const ItemPreview largest = preview_of("largest.png", png + std::string(4'194'296, '\0'));
  const auto* image = std::get_if<ItemPreview::Image>(&largest.value);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->bytes_read, 4'194'304u);
  // 22 is the length of "data:image/png;base64,". The rest is four characters for each started
  // group of three bytes: 1,398,102 groups, so 5,592,408 characters.
  EXPECT_EQ(image->data_url.size(), 22 + 4 * ((4'194'304 + 2) / 3));
  EXPECT_TRUE(image->data_url.starts_with("data:image/png;base64,iVBORw0KGgoAAAA"));
  EXPECT_TRUE(image->data_url.ends_with("AAAA" "AA=="));  // 4194304 = 3 x 1398101 + 1
}

TEST_F(DiskPreviews, TheFirstRuleThatAppliesDecides) {
  dir.write("notes.txt", "hello");
  ASSERT_EQ(::mkdir(dir.host("folder.txt").c_str(), 0755), 0);
  // Measured from notes.txt and handed to the folder row as well, so there only the item's type
  // can cause the refusal.
  const auto read = read_inspection_metadata(dir.windows("notes.txt"));
  auto restricted = file_item(dir.windows("notes.txt"));
  restricted.restricted = true;
  auto cloud = file_item(dir.windows("notes.txt"));
  cloud.cloud_only = true;
  struct Case {
    std::string name;
    commands::StorageItem item;
    std::optional<ItemMetadataRead> read;
    ItemPreview expected;
  };
  // The folder has a text extension, yet its type decides. "no class" has no disk read either and
  // still answers Unsupported, so the extension is judged before the missing read. The last row
  // shows that the same file is shown when no rule applies.
  const Case cases[] = {
      {"folder", item(ItemType::Folder, dir.windows("folder.txt")), read, unavailable(Reason::NotAFile)},
      {"restricted", restricted, read, unavailable(Reason::Restricted)},
      {"cloud-only", cloud, read, unavailable(Reason::CloudOnly)},
      {"no class", file_item(dir.windows("notes.bin")), std::nullopt, unavailable(Reason::Unsupported)},
      {"unread", file_item(dir.windows("notes.txt")), std::nullopt, unavailable(Reason::Unavailable)},
      {"read", file_item(dir.windows("notes.txt")), read, {ItemPreview::Text{"hello", 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(item_preview(c.item, c.read, reports, worker.run()), c.expected) << c.name;
  }
  EXPECT_TRUE(worker.requests.empty());
  EXPECT_TRUE(reports.durations.empty());
}

TEST_F(DiskPreviews, AFileThatChangesAfterItsMetadataReadIsChanged) {
  dir.write("grows.txt", "abc");
  dir.write("shrinks.txt", "abc");
  // Both sizes are measured as 3 here, between the two writes. The files then have 4 and 2 bytes,
  // far below the text limit, so only the difference can refuse them.
  const auto grows = read_inspection_metadata(dir.windows("grows.txt"));
  const auto shrinks = read_inspection_metadata(dir.windows("shrinks.txt"));
  dir.write("grows.txt", "abcd");
  dir.write("shrinks.txt", "ab");
  EXPECT_EQ(item_preview(file_item(dir.windows("grows.txt")), grows, reports, worker.run()),
            unavailable(Reason::Changed, 262'144));
  EXPECT_EQ(item_preview(file_item(dir.windows("shrinks.txt")), shrinks, reports, worker.run()),
            unavailable(Reason::Changed, 262'144));
}

TEST_F(DiskPreviews, PdfsGoToTheWorkerWithTheMeasuredSize) {
  dir.write("doc.pdf", "%PDF-1.4 twelve");
  const auto scanned = file_item(dir.windows("doc.pdf"));
  EXPECT_EQ(item_preview(scanned, read_inspection_metadata(scanned.path), reports, worker.run()),
            unavailable(Reason::Unavailable));
  // The worker gets the item's own path and the 15 bytes measured on disk, not a size from the
  // scan.
  EXPECT_EQ(worker.requests, (std::vector<Request>{Request{Request::Pdf{scanned.path, 15}}}));
  EXPECT_EQ(reports.failures, std::vector<std::string>{"worker_timeout"});
  // The failed run is timed as well, so a timeout gives both a duration and a failure code.
  ASSERT_EQ(reports.durations.size(), 1u);

  // Over 8 MiB: refused without a worker, reported as a run of 0 ms.
  ASSERT_EQ(::truncate(dir.host("doc.pdf").c_str(), 9'000'000), 0);
  // The metadata is read again because the file has just been extended to 9,000,000 bytes; the old
  // size of 15 would let it through to the worker.
  EXPECT_EQ(item_preview(scanned, read_inspection_metadata(scanned.path), reports, worker.run()),
            unavailable(Reason::TooLarge, 8'388'608));
  // Still the one request from the first half; the failure count below is unchanged as well, so
  // the refusal is not reported as a worker failure.
  EXPECT_EQ(worker.requests.size(), 1u);
  EXPECT_EQ(reports.durations.back(), 0);
  EXPECT_EQ(reports.failures.size(), 1u);
}

TEST(ItemMedia, ChoosesTheRequestByCategoryAndExtension) {
  const ItemMetadataRead read{std::nullopt, 0, 0, 1};
  // Given back even for video requests: the test checks that the worker's answer is passed on
  // unchanged, not that it suits the file.
  const MediaMetadata answered{MediaMetadata::Audio{}};
  const auto refused = [](MediaKind kind, Reason reason) {
    return MediaMetadata{MediaMetadata::Unavailable{kind, reason, {}}};
  };
  // Every file is on disk: one that cannot be opened is never sent, since the worker would
  // call it unparsable.
  Scratch dir;
  // Writes the file and returns its path. Rows call it twice for one name, which only writes the
  // same byte again.
  const auto at = [&](const std::string& name) {
    dir.write(name, "x");
    return dir.windows(name);
  };
  // Made by hand and named below through dir.windows: at() would open the pipe for writing and
  // wait for a reader that never comes.
  EXPECT_EQ(::mkfifo(dir.host("pipe.mp3").c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool restricted, cloud_only;
    std::optional<ItemMetadataRead> read;
    std::optional<MediaMetadata> expected;
    std::optional<Request> request;
  };
  // Plain audio goes out as an Audio request, while ".mka" and ".mkv" are both Track requests that
  // differ in kind. A refusal keeps the kind its extension implies, but ".txt" has no media at all
  // and gives no value instead of a refusal.
  const Case cases[] = {
      {at("a.mp3"), false, false, read, answered, Request{Request::Audio{at("a.mp3")}}},
      {at("a.flac"), false, false, read, answered, Request{Request::Audio{at("a.flac")}}},
      {at("a.MKA"), false, false, read, answered, Request{Request::Track{at("a.MKA"), MediaKind::Audio}}},
      {at("a.mkv"), false, false, read, answered, Request{Request::Track{at("a.mkv"), MediaKind::Video}}},
      {at("a.wmv"), false, false, read, refused(MediaKind::Video, Reason::Unsupported), std::nullopt},
      {at("a.avi"), false, false, read, refused(MediaKind::Video, Reason::Unsupported), std::nullopt},
      {at("a.mp3"), true, false, read, refused(MediaKind::Audio, Reason::Restricted), std::nullopt},
      {at("a.mp3"), false, true, read, refused(MediaKind::Audio, Reason::CloudOnly), std::nullopt},
      {at("a.mp4"), false, false, std::nullopt, refused(MediaKind::Video, Reason::Unavailable),
       std::nullopt},
      {at("a.txt"), false, false, read, std::nullopt, std::nullopt},
      {dir.windows("pipe.mp3"), false, false, read, refused(MediaKind::Audio, Reason::Unavailable),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Recorder and worker are new for each row, so the counts below are those of one item.
    RecordedReports reports;
    ScriptedRun worker{Response{answered}, {}};
    auto scanned = file_item(c.path);
    scanned.restricted = c.restricted;
    scanned.cloud_only = c.cloud_only;
    EXPECT_EQ(item_media(scanned, c.read, reports, worker.run()), c.expected) << c.path;
    EXPECT_EQ(worker.requests, c.request ? std::vector<Request>{*c.request} : std::vector<Request>{})
        << c.path;
    // A run is measured whether it worked or not; a refusal without a run reports nothing.
    EXPECT_EQ(reports.durations.size(), c.request ? 1u : 0u) << c.path;
    EXPECT_TRUE(reports.failures.empty()) << c.path;
  }
}

}  // namespace
}  // namespace tallowbee::inspection
