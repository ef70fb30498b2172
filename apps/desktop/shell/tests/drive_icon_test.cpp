// The drive-icon scheme and the shell pictures: the query's rules, the answers per status,
// and PNGs that decode back to the asked size with an alpha channel.
#include "tallowbee/shell/drive_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "stub_backend.h"
#include "tallowbee/backend/backend_state.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/shell/assets.h"

namespace tallowbee::shell {
namespace {

using Target = std::variant<std::string, std::uint64_t>;

// Each row checks one text against a parsed query, or against nothing where the text must be
// refused. DriveIconQuery holds the target, a drive name or a pin number, and the size in pixels.
// The two kinds of target are told apart by the variant's type, so pin=7 and drive=7 would not
// compare equal.
TEST(DriveIconQuery, FormRules) {
  struct Case {
    std::string_view uri;
    std::optional<DriveIconQuery> expected;  // none: 400
  };
  // A missing size gives 40, and sizes are clamped to 16..256, so 0 becomes 16 and 100000 becomes
  // 256, while 99999999999 is refused rather than clamped. The later of two parameters wins, for
  // drive against pin as for a repeated size. Names are case-sensitive, so "Size=x" is ignored
  // like an unknown name. "%2B24" decodes to "+24" and is accepted, but a bare "+" decodes to a
  // space and " 24" is refused. The pin limit is the largest 64-bit value, and one more is
  // refused.
  const Case kCases[] = {
      {"drive-icon:/?drive=C%3A&size=32", DriveIconQuery{Target{"C:"}, 32}},
      {"drive-icon:/?drive=C%3A", DriveIconQuery{Target{"C:"}, 40}},
      {"drive-icon:/", std::nullopt},
      {"drive-icon:/?size=32", std::nullopt},
      {"drive-icon:/?drive=", std::nullopt},
      {"drive-icon:/?drive=C%3A&pin=7", DriveIconQuery{Target{std::uint64_t{7}}, 40}},
      {"drive-icon:/?pin=7&drive=D", DriveIconQuery{Target{"D"}, 40}},
      {"drive-icon:/?pin=x", std::nullopt},
      {"drive-icon:/?pin=-1", std::nullopt},
      {"drive-icon:/?pin=18446744073709551616", std::nullopt},
      {"drive-icon:/?pin=18446744073709551615",
       DriveIconQuery{Target{std::uint64_t{18446744073709551615u}}, 40}},
      {"drive-icon:/?pin=1&size=", std::nullopt},
      {"drive-icon:/?pin=1&size=0", DriveIconQuery{Target{std::uint64_t{1}}, 16}},
      {"drive-icon:/?pin=1&size=100000", DriveIconQuery{Target{std::uint64_t{1}}, 256}},
      {"drive-icon:/?pin=1&size=%2B24", DriveIconQuery{Target{std::uint64_t{1}}, 24}},
      {"drive-icon:/?pin=1&size=+24", std::nullopt},
      {"drive-icon:/?pin=1&size=99999999999", std::nullopt},
      {"drive-icon:/?pin=1&size=20&size=30", DriveIconQuery{Target{std::uint64_t{1}}, 30}},
      {"drive-icon:/?drive=My+Disk&Size=x&other=%zz", DriveIconQuery{Target{"My Disk"}, 40}},
      {"not a url?drive=C", std::nullopt},
      {"?drive=C", std::nullopt},
  };
  for (const Case& c : kCases) {
    auto parsed = parse_drive_icon_query(c.uri);
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.uri;
    } else {
      // This has to be an ASSERT, since the next line dereferences the result. It ends the whole
      // test, so rows after a failing one are not reached.
      ASSERT_TRUE(parsed) << c.uri;
      EXPECT_EQ(*parsed, *c.expected) << c.uri;
    }
  }
}

// A picture read back from PNG bytes: four bytes per pixel in the order red, green, blue, alpha,
// rows joined without padding.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes with libpng's simplified API in two steps: the first reads the header and fills in width
// and height, the second writes the pixels. Bytes that are not a readable PNG give nullopt.
std::optional<Decoded> decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  // libpng checks the version field before anything else and refuses the image when it is not set.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Set after the header is read, because that step stores the file's own format here, and before
  // the buffer is sized, because PNG_IMAGE_SIZE depends on it. A 40 by 40 picture then needs 40 *
  // 40 * 4 = 6400 bytes.
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 asks for tightly packed rows, which is what the buffer was sized for.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Lists the chunk types in file order without checking the data or the checksums. The walk starts
// at 8, just past the PNG signature, and goes on while a length and a type still fit.
std::vector<std::string> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> out;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // PNG stores lengths big-endian, and the length counts the chunk's data alone.
    const std::uint32_t length =
        (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // Length, type and checksum take 4 bytes each, hence 12. IHDR starts at 8 with 13 bytes of
    // data, so the next chunk starts at 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  return out;
}

// Looks at the fourth byte of each pixel, its alpha, and is true as soon as one is below 255.
bool has_transparency(const Decoded& d) {
  for (std::size_t i = 3; i < d.rgba.size(); i += 4) {
    if (d.rgba[i] != 255) return true;
  }
  return false;
}

// Takes the encoder alone, on made-up pixels, so that a swapped channel, a changed alpha or a
// shifted row shows up as a byte difference.
TEST(ShellPictures, EncodedPixelsDecodeBackUnchanged) {
  IconPixels pixels{40, 40, std::vector<std::uint8_t>(40 * 40 * 4)};
  // Since 7 shares no factor with 256, the bytes run through all 256 values before repeating. Many
  // pixels have colours above their alpha, such as pixel 9 with 252, 3, 10, 17, so the encoder
  // must not treat the input as premultiplied.
  for (std::size_t i = 0; i < pixels.pixels.size(); ++i)
    pixels.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto png = encode_png(pixels);
  ASSERT_TRUE(png) << png.error().text();
  // One IDAT and no optional chunks, so the file carries no gamma or colour profile that could
  // change how the picture is shown.
  EXPECT_EQ(chunks(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // IHDR: width 40, height 40, depth 8, colour type 6, compression, filter, interlace 0.
  const std::vector<std::uint8_t> ihdr(png->begin() + 16, png->begin() + 29);
  // Offset 16 skips the 8-byte signature and the length and type of IHDR, and the 13 bytes up to
  // 29 are all its data.
  EXPECT_EQ(ihdr, (std::vector<std::uint8_t>{0, 0, 0, 40, 0, 0, 0, 40, 8, 6, 0, 0, 0}));
  auto back = decode(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, pixels.pixels);
}

TEST(ShellPictures, AlphaRepairs) {
  // Premultiplied: every colour at most its alpha.
  IconPixels premultiplied{2, 1, {64, 32, 0, 128, 10, 20, 30, 255}};
  // Each colour becomes colour * 255 / alpha, rounded: 64 * 255 / 128 = 127.5 gives 128, and 32
  // gives 63.75, so 64. The second pixel has alpha 255 and keeps its values.
  straighten_alpha(premultiplied);
  EXPECT_EQ(premultiplied.pixels, (std::vector<std::uint8_t>{128, 64, 0, 128, 10, 20, 30, 255}));
  // One colour above its alpha: straight already, nothing changes.
  IconPixels straight{2, 1, {64, 32, 0, 128, 200, 0, 0, 100}};
  // The choice is made for the whole picture. The first pixel is the same as above and would be
  // scaled alone, but 200 over alpha 100 in the second one leaves both as they are.
  straighten_alpha(straight);
  EXPECT_EQ(straight.pixels, (std::vector<std::uint8_t>{64, 32, 0, 128, 200, 0, 0, 100}));
  // No alpha at all: black mask pixels opaque, white ones transparent.
  IconPixels colour{2, 1, {1, 2, 3, 0, 4, 5, 6, 0}};
  alpha_from_mask(colour, IconPixels{2, 1, {0, 0, 0, 0, 255, 255, 255, 0}});
  EXPECT_EQ(colour.pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 0}));
  // If this white mask were applied, the first pixel would turn transparent, so its alpha staying
  // 255 shows that a mask of another size is ignored.
  alpha_from_mask(colour, IconPixels{1, 1, {255, 255, 255, 0}});  // other size: unchanged
  EXPECT_EQ(colour.pixels[3], 255);
}

TEST(ShellPictures, PicturesAndTheirFailures) {
  // 15 and 257 lie just outside the two ends of the range, and the size is refused with the same
  // words for an item and for a stock picture.
  EXPECT_EQ(item_image("C:\\", 15).error().text(), "icon size 15 is outside 16..=256");
  EXPECT_EQ(stock_icon_image(DriveIconKind::Folder, 257).error().text(),
            "icon size 257 is outside 16..=256");
  auto missing = item_image("C:\\tallowbee-no-such-item-here", 32);
  ASSERT_FALSE(missing);
  // Only the start is compared, because the rest is the reason for the failure.
  EXPECT_TRUE(missing.error().text().starts_with("SHCreateItemFromParsingName failed: "))
      << missing.error().text();
  EXPECT_EQ(bitmap_pixels(platform::HostBitmap{}).error().text(), "the icon has no color bitmap");

  auto folder = stock_icon_image(DriveIconKind::Folder, 48);
  ASSERT_TRUE(folder) << folder.error().text();
  auto decoded = decode(*folder);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 48u);
  EXPECT_EQ(decoded->height, 48u);
  // An icon whose alpha was lost would come back as a fully opaque square and fail here.
  EXPECT_TRUE(has_transparency(*decoded));
  auto root = item_image("C:\\", 32);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(decode(*root)->width, 32u);
}

// A back end with one SSD "C:" mounted at the root, and no pins.
class OneDrive final : public backend::testing::StubBackend {
 public:
  // The id is what a query's drive name is matched with, and the mount path is what the picture is
  // taken from. The Ssd type is what the resolving test below sees as DriveIconKind::Fixed.
  backend::Answer<std::vector<backend::DriveListing>> drives() override {
    backend::DriveListing c;
    c.summary.id = "C:";
    c.summary.mount_path = "C:\\";
    c.summary.drive_type = commands::DriveType::Ssd;
    c.summary.online = true;
    return std::vector<backend::DriveListing>{c};
  }
};

// Collects what the handler answers, from whichever thread it does so. The mutex guards both
// vectors, which grow together, so threads[i] is the thread that gave answers[i].
struct Served {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<IconResponse> answers;
  std::vector<std::string> threads;

  // The callback keeps a bare pointer to this object, so the object must live until the answer has
  // arrived.
  IconResponder responder() {
    return [this](IconResponse r) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(r));
      threads.push_back(platform::current_thread_name());
      // Notified while the lock is held, so the waiting thread cannot wake, return and destroy the
      // condition variable during this call.
      done.notify_all();
    };
  }
  IconResponse wait() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); }));
    // After a timeout the status is 0, which none of the tests expects, so the caller's own checks
    // fail as well.
    return answers.empty() ? IconResponse{0, {}, {}} : answers.front();
  }
};

// An app holding just the back-end state, with OneDrive behind it. The context is declared first
// because the app is built from it, and the state is added before the states are frozen.
struct SchemeHarness {
  AppContext context = *build_app_context(fixture_assets());
  App app{context, {}};
  explicit SchemeHarness(bool demo) {
    app.states().manage(std::make_shared<backend::BackendState>(
        std::nullopt, std::make_unique<OneDrive>(), persistence::in_memory_store(), demo));
    app.states().freeze();
  }
  // Sends one request and blocks until it is answered, which also keeps the local Served alive for
  // the callback. An empty starter leaves the handler to its default way of starting a thread.
  IconResponse request(std::string_view uri, ThreadStarter starter = {},
                       std::string* thread = nullptr) {
    Served served;
    handle_drive_icon_request(app, uri, served.responder(), std::move(starter));
    IconResponse answer = served.wait();
    if (thread) *thread = served.threads.front();
    return answer;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;
// Compared as a vector, so the order of the headers counts as well as their values.
const Headers kPictureHeaders = {{"Content-Type", "image/png"},
                                 {"Cache-Control", "private, max-age=3600"},
                                 {"Access-Control-Allow-Origin", "*"}};
const Headers kEmptyHeaders = {{"Access-Control-Allow-Origin", "*"}};

TEST(DriveIconScheme, AnswersPerStatus) {
  SchemeHarness h(false);
  std::string thread;
  const IconResponse c = h.request("drive-icon:/?drive=C%3A&size=32", {}, &thread);
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.headers, kPictureHeaders);
  // The name differs from the calling thread's, which shows that the picture is made on a thread
  // of its own.
  EXPECT_EQ(thread, "tallowbee-drive-icon");
  auto picture = decode(c.body);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 32u);
  EXPECT_EQ(picture->height, 32u);

  // Unknown drive, unknown pin: the stock pictures.
  for (std::string_view uri : {"drive-icon:/?drive=Z%3A", "drive-icon:/?pin=9"}) {
    const IconResponse stock = h.request(uri);
    EXPECT_EQ(stock.status, 200) << uri;
    // Neither query names a size, so the stock pictures come in the default 40.
    EXPECT_EQ(decode(stock.body)->width, 40u) << uri;
  }

  const IconResponse refused = h.request("drive-icon:/?size=32");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.headers, kEmptyHeaders);
  EXPECT_TRUE(refused.body.empty());

  // No thread for the picture: answered 500, never left waiting.
  const IconResponse no_thread =
      h.request("drive-icon:/?drive=C%3A", [](std::function<void()>) { return false; });
  // The starter drops the work and returns false, so this answer cannot have come from the
  // picture's thread. If the handler stayed silent, request() would fail after 30 s with status 0.
  EXPECT_EQ(no_thread.status, 500);
  EXPECT_EQ(no_thread.headers, kEmptyHeaders);
}

// Checks the step between query and picture. The expected target is a path, if one was found, then
// the demo flag, then the stock kind, and a known drive has both a path and a kind.
TEST(DriveIconScheme, TargetsResolveThroughTheBackEnd) {
  SchemeHarness real(false);
  auto* state = real.app.states().find<backend::BackendState>();
  EXPECT_EQ(resolve_drive_icon_target(*state, {Target{"C:"}, 40}),
            (DriveIconTarget{"C:\\", false, DriveIconKind::Fixed}));
  EXPECT_EQ(resolve_drive_icon_target(*state, {Target{"Z:"}, 40}),
            (DriveIconTarget{std::nullopt, false, DriveIconKind::UnknownDrive}));
  // No pin is known here, so the lookup ends without a path, and the kind is Folder where an
  // unknown drive gives UnknownDrive.
  EXPECT_EQ(resolve_drive_icon_target(*state, {Target{std::uint64_t{3}}, 40}),
            (DriveIconTarget{std::nullopt, false, DriveIconKind::Folder}));
  SchemeHarness demo(true);
  // Demo mode keeps the resolved path and only raises the flag, so the code that makes the picture
  // has to look at the flag before it uses the path.
  EXPECT_EQ(resolve_drive_icon_target(*demo.app.states().find<backend::BackendState>(),
                                      {Target{"C:"}, 40}),
            (DriveIconTarget{"C:\\", true, DriveIconKind::Fixed}));
  // In demo mode the picture is the stock one, whatever is on the disk.
  EXPECT_EQ(demo.request("drive-icon:/?drive=C%3A").status, 200);
}

}  // namespace
}  // namespace tallowbee::shell
