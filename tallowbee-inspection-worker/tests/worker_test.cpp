/*
 * Tests the worker from its parts up to the built program. PDF cases use files generated in a
 * scratch folder, and media cases mostly use files that ffmpeg makes once and the MediaFiles
 * fixture shares. The read budget is tested directly on small files with a budget of 16 bytes. The
 * last test starts the program itself and compares its output with the expected line, so it covers
 * input, decoding, reading and encoding together.
 */
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "media_metadata.h"
#include "pdf_preview.h"
#include "read_budget.h"
#include "run_inspection.h"
#include "worker_fixture.h"

namespace tallowbee::inspection_worker {
namespace {

using testing::make_pdf;
using testing::PdfPage;
using testing::Scratch;
using Reason = PreviewUnavailableReason;

// Carries the same byte limit as the real answers, since the comparisons cover the whole value and
// not just the reason.
ItemPreview unavailable_preview(Reason reason) {
  return {ItemPreview::Unavailable{reason, kMaxWorkerReadBytes}};
}

MediaMetadata unavailable_media(MediaKind kind, Reason reason) {
  return {MediaMetadata::Unavailable{kind, reason, kMaxWorkerReadBytes}};
}

// Escapes a path for use inside a JSON string, so C:\a becomes C:\\a. It handles only backslashes
// and quotes, which suits paths without control characters.
std::string json_path(const std::string& windows) {
  std::string escaped;
  for (char c : windows) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Gives an empty string when the text is not valid Base64, which the callers then notice by its
// length.
std::string decoded_base64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // Decoded bytes never outnumber the characters, so a buffer as long as the text is enough. No
  // characters are set to be ignored, and with no end pointer the call fails unless the whole text
  // is consumed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 02 64 gives 2 * 256 +
// 100 = 612. At least four bytes must follow `at`.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended and setting the higher bits.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(WorkerInput, IsReadUpToItsLimitAndDecodedStrictly) {
  const std::string head = R"({"kind":"audio","path":"C:\\missing\\)";
  const std::string tail = R"("})";
  // Pads the path with letters until the request is exactly as long as allowed, so the next checks
  // sit on both sides of the limit.
  const std::string exact = head + std::string(kMaxRequestBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(exact.size(), kMaxRequestBytes);
  // InvalidContent shows that the request was decoded and passed on; only the file it names is
  // missing.
  EXPECT_EQ(answer(exact), Response{unavailable_media(MediaKind::Audio, Reason::InvalidContent)});
  // The reader stops one byte past the limit, so anything longer looks like this.
  EXPECT_EQ(answer(exact + " "), Response{Failed{}});
  EXPECT_EQ(answer(""), Response{Failed{}});
  // A failed read of the input is answered like an undecodable one.
  EXPECT_EQ(answer(std::unexpected(platform::HostError::from_errno(5, "read"))),
            Response{Failed{}});
  EXPECT_EQ(result_line({Failed{}}), "TALLOWBEE_INSPECTION_RESULT:{\"kind\":\"failed\"}\n");
}

TEST(PdfPagePixelSize, FitsIntoTheLargestSideWithoutEnlarging) {
  struct Case {
    float width, height;
    std::uint16_t expected_width, expected_height;
  };
  // 595.28 x 841.89 keeps scale 1 and only loses its fractions. 1190.55 x 841.89 scales by 0.860
  // to 1024 x 724. The last two rows reach the lower bound of one pixel, on one side and on both.
  const Case cases[] = {
      {595.28f, 841.89f, 595, 841}, {612, 792, 612, 792},   {2000, 1000, 1024, 512},
      {1190.55f, 841.89f, 1024, 724}, {3000, 2, 1024, 1}, {0.2f, 0.3f, 1, 1},
  };
  for (const auto& c : cases) {
    const PagePixelSize size = pdf_page_pixel_size(c.width, c.height);
    EXPECT_EQ(size.width, c.expected_width) << c.width << " x " << c.height;
    EXPECT_EQ(size.height, c.expected_height) << c.width << " x " << c.height;
  }
}

TEST(RenderPdfPreview, RendersTheFirstPageOnWhite) {
  Scratch dir;
  struct Case {
    PdfPage page;
    int pages;
    std::uint16_t width, height;
  };
  // The first row has three pages, so the page count must come from the document and not from the
  // single page rendered.
  const Case cases[] = {
      {{"595.28", "841.89"}, 3, 595, 841},
      {{"612", "792"}, 1, 612, 792},
      {{"2000", "1000"}, 1, 1024, 512},
      {{"2000", "1000", 90}, 1, 512, 1024},  // rotation swaps the sides
  };
  for (const auto& c : cases) {
    // Each round overwrites the same file, and the expected size is taken from the bytes just
    // written.
    const std::string pdf = make_pdf(c.page, c.pages);
    dir.write("page.pdf", pdf);
    const ItemPreview preview = render_pdf_preview(dir.windows("page.pdf"), pdf.size());
    // Null when the preview is not a rendered page; the assertion stops the test before the
    // pointer is used.
    const auto* page = std::get_if<ItemPreview::Pdf>(&preview.value);
    ASSERT_NE(page, nullptr) << c.page.width << " x " << c.page.height;
    EXPECT_EQ(page->bytes_read, pdf.size());
    EXPECT_EQ(page->page_count, static_cast<std::uint64_t>(c.pages));
    EXPECT_EQ(page->width_pixels, c.width);
    EXPECT_EQ(page->height_pixels, c.height);
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    ASSERT_TRUE(page->data_url.starts_with(kPrefix));
    const std::string png = decoded_base64(std::string_view(page->data_url).substr(kPrefix.size()));
    // The checks below read up to byte 25: an 8-byte signature, the length and type of the header
    // chunk, then width at 16, height at 20, bit depth at 24 and colour type at 25.
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(big_endian(png, 16), c.width);
    EXPECT_EQ(big_endian(png, 20), c.height);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

TEST(RenderPdfPreview, RefusesWhatItCannotTrust) {
  Scratch dir;
  const std::string pdf = make_pdf({"612", "792"});
  dir.write("page.pdf", pdf);
  dir.write("empty.pdf", "");
  dir.write("photo.pdf", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00");
  struct Case {
    std::string name;
    std::uint64_t expected_bytes;
    Reason reason;
  };
  // The missing file appears twice to show the order of the checks: past the limit it is TooLarge
  // without being opened, within the limit it is Unavailable. An empty file of the expected size 0
  // passes both size checks and is refused by the renderer's side.
  const Case cases[] = {
      {"missing.pdf", kMaxWorkerReadBytes + 1, Reason::TooLarge},
      {"missing.pdf", 100, Reason::Unavailable},
      {"page.pdf", pdf.size() - 1, Reason::Changed},  // the file is one byte longer
      {"page.pdf", pdf.size() + 1, Reason::Changed},  // one byte shorter
      {"empty.pdf", 0, Reason::InvalidContent},
      {"photo.pdf", dir.size("photo.pdf"), Reason::InvalidContent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_pdf_preview(dir.windows(c.name), c.expected_bytes), unavailable_preview(c.reason))
        << c.name << " " << c.expected_bytes;
  }
}

TEST(InspectionReadBudget, RefusesReadsPastTheBudgetButNotSeeks) {
  Scratch dir;
  dir.write("twenty", "0123456789abcdefghij");
  dir.write("sixteen", "0123456789abcdef");
  // The flag is shared with the budget, so the test can still look at it after the reads. The
  // files must have been written before this opens them.
  const auto open_budget = [&](const char* name, std::shared_ptr<std::atomic<bool>> flag) {
    return InspectionReadBudget(*platform::ReadableFile::open(dir.windows(name)), flag, 16);
  };
  char buffer[32];
  {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto budget = open_budget("twenty", flag);
    // Costs nothing, so the two reads of 10 that follow still share the full 16 bytes: the first
    // leaves 6.
    EXPECT_EQ(budget.read(buffer, 0), 0u);
    EXPECT_EQ(budget.read(buffer, 10), 10u);
    EXPECT_EQ(budget.read(buffer, 10), 6u);  // cut to what is left
    // With nothing left, an empty read still succeeds and leaves the flag unset; only a read of
    // one byte or more is refused.
    EXPECT_EQ(budget.read(buffer, 0), 0u);
    EXPECT_FALSE(flag->load());
    const auto refused = budget.read(buffer, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, kBudgetExceeded);
    EXPECT_TRUE(flag->load());
  }
  {
    // Spent exactly at the end of the file: the next read is refused, not answered with 0.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto budget = open_budget("sixteen", flag);
    EXPECT_EQ(budget.read(buffer, 32), 16u);
    EXPECT_FALSE(budget.read(buffer, 32).has_value());
    EXPECT_TRUE(flag->load());
  }
  {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto budget = open_budget("twenty", flag);
    // Four bytes before the end of 20 is 16, and 12 back from there is 4.
    EXPECT_EQ(budget.seek(-4, platform::SeekOrigin::End), 16u);
    EXPECT_EQ(budget.seek(-12, platform::SeekOrigin::Current), 4u);
    // The bytes from 4 to 20 are exactly the budget of 16, so getting them all proves that the two
    // seeks were free.
    EXPECT_EQ(budget.read(buffer, 32), 16u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    // Position and length still answer once the budget is spent.
    EXPECT_EQ(budget.position(), 20u);
    EXPECT_EQ(budget.length(), 20u);
    EXPECT_FALSE(flag->load());
  }
}

// Gives its tests the shared media files. The folder is looked up, or made, once for the suite,
// and stays empty when ffmpeg fails.
class MediaFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder = testing::media_folder(); }
  // A fatal failure here keeps the test body from running, which matters because media()
  // dereferences the folder unchecked.
  void SetUp() override {
    if (!folder) GTEST_FAIL() << "ffmpeg could not make the media files";
  }

  // The Windows path of one of the shared media files.
  static std::string media(const std::string& name) {
    return *platform::host_path_to_windows(*folder + "/" + name);
  }

  // Falls back to an empty Audio when the result holds something else, so a wrong result shows up
  // as failed field comparisons instead of a null dereference.
  static MediaMetadata::Audio audio_of(const MediaMetadata& media) {
    const auto* audio = std::get_if<MediaMetadata::Audio>(&media.value);
    return audio ? *audio : MediaMetadata::Audio{};
  }

  static inline std::optional<std::string> folder;
};

TEST_F(MediaFiles, AudioPropertiesAndTags) {
  MediaMetadata::Audio tone;
  tone.duration_millis = 1000;
  // 44100 samples of 16 bits on one channel make 705,600 bits a second, which is 706 kbps when
  // rounded.
  tone.overall_bitrate_kbps = 706;
  tone.sample_rate_hz = 44100;
  tone.bit_depth = 16;
  tone.channels = 1;
  EXPECT_EQ(read_audio_metadata(media("tone.wav")), MediaMetadata{tone});

  // The expected tags differ between the two tag formats, so the row for the file holding both
  // shows which one was used.
  struct TagCase {
    std::string name;
    std::string title, artist, album;
  };
  const TagCase cases[] = {
      {"v2.mp3", "Two", "Second", "Album2"},
      {"v1.mp3", "One", "First", "Album1"},
      {"both.mp3", "Two", "Second", "Album2"},  // the format's own tag wins over ID3v1
  };
  const MediaMetadata::Audio untagged = audio_of(read_audio_metadata(media("plain.mp3")));
  EXPECT_EQ(untagged.title, std::nullopt);
  EXPECT_EQ(untagged.artist, std::nullopt);
  EXPECT_EQ(untagged.album, std::nullopt);
  // An empty fallback from audio_of would also have no tags; the channel count proves that the
  // file was really read.
  EXPECT_EQ(untagged.channels, 1u);
  for (const auto& c : cases) {
    const MediaMetadata::Audio audio = audio_of(read_audio_metadata(media(c.name)));
    EXPECT_EQ(audio.title, c.title) << c.name;
    EXPECT_EQ(audio.artist, c.artist) << c.name;
    EXPECT_EQ(audio.album, c.album) << c.name;
    EXPECT_EQ(audio.sample_rate_hz, 44100u) << c.name;
    // Only a lower bound, because MP3 stores audio in whole frames and may run a little past the
    // two seconds asked for.
    EXPECT_GE(audio.duration_millis.value_or(0), 2000u) << c.name;
  }
}

TEST_F(MediaFiles, ALargeCoverPictureKeepsTheTags) {
  // Album art above half a megabyte is common; the tag reader takes such a picture, or the
  // whole tag holding it, in one read.
  Scratch dir;
  // The picture is an uncompressed BMP, which makes its size predictable: 480 x 400 pixels at 3
  // bytes each are 576,000 bytes.
  const std::string sources =
      "-f lavfi -i sine=frequency=440:duration=1 -f lavfi -i testsrc=size=480x400:duration=1 "
      "-map 0 -map 1 -frames:v 1 -c:v bmp -disposition:v attached_pic -metadata title=Cover "
      "-metadata artist=Painter -metadata album=Art ";
  ASSERT_TRUE(testing::run_ffmpeg(sources + "-c:a flac", dir.host("cover.flac")));
  ASSERT_TRUE(testing::run_ffmpeg(sources + "-c:a libmp3lame -id3v2_version 3",
                                  dir.host("cover.mp3")));
  for (const char* name : {"cover.flac", "cover.mp3"}) {
    // Makes sure the picture really went into the file; without it the tag checks would pass on a
    // small file and prove nothing.
    ASSERT_GT(dir.size(name), 576'000u) << name;
    const MediaMetadata::Audio audio = audio_of(read_audio_metadata(dir.windows(name)));
    EXPECT_EQ(audio.title, "Cover") << name;
    EXPECT_EQ(audio.artist, "Painter") << name;
    EXPECT_EQ(audio.album, "Art") << name;
    EXPECT_EQ(audio.sample_rate_hz, 44100u) << name;
  }
}

TEST_F(MediaFiles, TrackInformation) {
  // Both clips are 2 seconds at 64 x 48, so only the author differs between the containers.
  const auto video = [](const char* author) {
    return MediaMetadata{MediaMetadata::Video{2000, 64, 48, author}};
  };
  EXPECT_EQ(read_track_metadata(media("clip.mp4"), MediaKind::Video), video("Vid"));
  EXPECT_EQ(read_track_metadata(media("clip.mkv"), MediaKind::Video), video("Mk"));
  // The same MP4 asked for as audio gives its duration, and its artist tag lands in `artist`
  // instead of the video's author. The clip has no sound, so the other properties stay empty.
  MediaMetadata::Audio as_audio;
  as_audio.duration_millis = 2000;
  as_audio.artist = "Vid";
  EXPECT_EQ(read_track_metadata(media("clip.mp4"), MediaKind::Audio), MediaMetadata{as_audio});
}

TEST_F(MediaFiles, TheSizeOfVideoWhoseContainerLeavesItToTheStream) {
  // MP4 and 3GP hold MPEG-4 Part 2 and H.263 video of older cameras and phones; for those the
  // container parser gives no size, which is written in the stream's own header.
  Scratch dir;
  // H.263 allows only a few picture sizes, and 176 x 144 is one of them, so both codecs can use
  // this clip.
  const std::string clip = "-f lavfi -i testsrc=size=176x144:duration=2:rate=10 ";
  ASSERT_TRUE(testing::run_ffmpeg(clip + "-c:v mpeg4", dir.host("part2.mp4")));
  ASSERT_TRUE(testing::run_ffmpeg(clip + "-c:v h263", dir.host("phone.3gp")));
  for (const char* name : {"part2.mp4", "phone.3gp"}) {
    // The clips are made without an artist tag, so the author must be absent.
    EXPECT_EQ(read_track_metadata(dir.windows(name), MediaKind::Video),
              (MediaMetadata{MediaMetadata::Video{2000, 176, 144, std::nullopt}}))
        << name;
  }
}

TEST_F(MediaFiles, UnreadableFilesAreInvalidContent) {
  // The file has an audio extension but holds plain text, so the name alone must not make it
  // audio.
  EXPECT_EQ(read_audio_metadata(media("notes.mp3")),
            unavailable_media(MediaKind::Audio, Reason::InvalidContent));
  // Missing media files count as invalid content, unlike a missing PDF, whose reason is
  // Unavailable.
  EXPECT_EQ(read_audio_metadata(media("missing.mp3")),
            unavailable_media(MediaKind::Audio, Reason::InvalidContent));
  EXPECT_EQ(read_track_metadata(media("missing.mkv"), MediaKind::Video),
            unavailable_media(MediaKind::Video, Reason::InvalidContent));
  // A file of another container family is not parsed as a track.
  EXPECT_EQ(read_track_metadata(media("tone.wav"), MediaKind::Audio),
            unavailable_media(MediaKind::Audio, Reason::InvalidContent));
}

// The program itself, its standard error folded into the output so that any stray line
// breaks the byte-for-byte comparison.
std::string run_program(const Scratch& dir, const std::string& input) {
  dir.write("request", input);
  const std::string command =
      std::string("'") + TALLOWBEE_WORKER_PROGRAM + "' < '" + dir.host("request") + "' 2>&1";
  // The pipe is read to its end before it is closed, so a long answer cannot leave the program
  // blocked on a full pipe.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // Adds a nonzero status to the text, so a failing exit breaks the comparison even when the
  // printed line is right.
  if (status != 0) output += "\nexit status " + std::to_string(status);
  return output;
}

TEST_F(MediaFiles, TheProgramAnswersOneLine) {
  const std::string marker(kResultMarker);
  Scratch dir;
  const std::string pdf = make_pdf({"612", "792"});
  dir.write("page.pdf", pdf);
  dir.write("photo.pdf", "\xFF\xD8\xFF\xE0 not a pdf");
  // The path needs escaping because its Windows form contains backslashes, while the size is
  // passed in so that a case can name any value.
  const auto pdf_request = [&](const std::string& name, std::uint64_t size) {
    return R"({"kind":"pdf","path":")" + json_path(dir.windows(name)) +
           R"(","expected_bytes":)" + std::to_string(size) + "}";
  };
  struct Case {
    std::string input;
    std::string expected;
  };
  // The oversized row consists of spaces alone, one more than the largest request. The audio
  // request ends with a line feed, which must be accepted as trailing white space.
  const Case cases[] = {
      {"", marker + R"({"kind":"failed"})" + "\n"},
      {std::string(kMaxRequestBytes + 1, ' '), marker + R"({"kind":"failed"})" + "\n"},
      {pdf_request("missing.pdf", 10),
       marker + R"({"kind":"preview","value":{"kind":"unavailable","reason":"unavailable",)"
                R"("maxBytes":8388608}})" + "\n"},
      {pdf_request("photo.pdf", dir.size("photo.pdf")),
       marker + R"({"kind":"preview","value":{"kind":"unavailable","reason":"invalidContent",)"
                R"("maxBytes":8388608}})" + "\n"},
      {R"({"kind":"audio","path":")" + json_path(media("tone.wav")) + "\"}\n",
       marker + R"({"kind":"media","value":{"kind":"audio","durationMillis":1000,)"
                R"("overallBitrateKbps":706,"sampleRateHz":44100,"bitDepth":16,"channels":1,)"
                R"("title":null,"artist":null,"album":null}})" + "\n"},
      {R"({"kind":"track","path":")" + json_path(media("clip.mp4")) +
           R"(","media_kind":"video"})",
       marker + R"({"kind":"media","value":{"kind":"video","durationMillis":2000,)"
                R"("widthPixels":64,"heightPixels":48,"author":"Vid"}})" + "\n"},
  };
  for (const auto& c : cases) {
    // The message shows only the first 200 characters, since one of the inputs is as long as the
    // limit.
    EXPECT_EQ(run_program(dir, c.input), c.expected) << c.input.substr(0, 200);
  }

  // The PNG data in the middle depends on the renderer and the encoder, so only the text before
  // and after it is compared.
  const std::string page = run_program(dir, pdf_request("page.pdf", pdf.size()));
  const std::string head = marker + R"({"kind":"preview","value":{"kind":"pdf",)"
                                    R"("dataUrl":"data:image/png;base64,)";
  const std::string tail = R"(","bytesRead":)" + std::to_string(pdf.size()) +
                           R"(,"pageCount":1,"widthPixels":612,"heightPixels":792}})" + "\n";
  EXPECT_TRUE(page.starts_with(head)) << page.substr(0, 200);
  EXPECT_TRUE(page.ends_with(tail)) << page.substr(page.size() > 200 ? page.size() - 200 : 0);
  // The first line feed is also the last character, so the whole answer is a single line.
  EXPECT_EQ(page.find('\n'), page.size() - 1);
}

}  // namespace
}  // namespace tallowbee::inspection_worker
