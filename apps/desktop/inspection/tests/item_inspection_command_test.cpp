// The item inspection body over a real back end that scanned a small folder of the build
// tree: the item is found by its node id and the worker is the program the build made (named
// here, as only tests may).
#include "tallowbee/inspection/item_inspection_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "scanned_folder.h"
#include "stub_backend.h"

namespace tallowbee::commands {
namespace {

using backend::testing::CallLog;
using backend::testing::ScannedFolder;
using backend::testing::windows_of;
using Reason = PreviewUnavailableReason;

// Puts the three callbacks into one log in call order, so a test compares a single list of strings
// and notices a missing, additional or misplaced report.
class SpyReports final : public inspection::ItemInspectionReports {
 public:
  // The measured time differs from run to run, so only the fact that a run was timed is logged.
  void worker_duration(double) override { log_.add("inspection.worker"); }
  // The "worker " prefix here and "inspection " below keep a code apart from the same code sent
  // through the other callback.
  void worker_failure(std::string_view code) override { log_.add("worker " + std::string(code)); }
  void inspection_command_failure(std::string_view code) override {
    log_.add("inspection " + std::string(code));
  }
  std::vector<std::string> calls() const { return log_.calls(); }

 private:
  CallLog log_;
};

// One page of text with its cross-reference table, enough for the worker to render.
std::string tiny_pdf() {
  // An object's number is its position here plus one, and the references inside the strings rely
  // on that: "2 0 R" is the page tree and "3 0 R" the page. Reordering the list breaks them.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 36] >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset must be taken before the object is appended, since the table points at the first
    // byte of "N 0 obj". The header line has 9 bytes, so object 1 starts at 9, and its 49 bytes
    // put object 2 at 58.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table also counts the free entry 0, so three objects give a size of 4, here and in the
  // trailer.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // Table entries have a fixed width of 20 bytes with the line end, so offset 9 is written as
    // "0000000009". The padding length is unsigned and needs an offset of at most ten digits.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A scan of a few known files, with the inspection called as the command would call it. Tests name
// a file, turn it into a request by node id and choose the worker run themselves.
class ItemCommands : public ScannedFolder {
 protected:
  void SetUp() override {
    start(false);
    // The files have to be on disk before scan_pinned() runs: a later one would have no node to
    // ask for. The 12 bytes written here are the size the first test expects.
    std::ofstream(work_ / "pinned" / "notes.txt") << "hello there\n";
    // Only the signature is that of a real PNG. The text after it can't be decoded, so the test
    // also shows that the preview passes the bytes on as they are.
    std::ofstream(work_ / "pinned" / "dot.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << "rest of the image";
    std::ofstream(work_ / "pinned" / "page.pdf", std::ios::binary) << tiny_pdf();
    std::ofstream(work_ / "pinned" / "song.mp3", std::ios::binary) << "not really audio";
    scan_id_ = scan_pinned();
  }

  // Every call shares the fixture's back end and recorder; only the request and the worker run
  // vary. state_ is dereferenced, so SetUp must have started the back end.
  std::expected<ItemInspection, CommandError> inspect(
      ItemRequest request, const ::tallowbee::inspection::WorkerRun& run) {
    return inspection::get_item_inspection(std::move(request), *state_, reports_, run);
  }
  // Static, so that it can be handed over as a worker run without binding the fixture.
  static std::expected<inspection_worker::Response, ::tallowbee::inspection::InspectionWorkerError>
  real_worker(const inspection_worker::Request& request) {
    return ::tallowbee::inspection::run_worker_program(windows_of(TALLOWBEE_WORKER_PROGRAM),
                                                       request);
  }

  // GoogleTest builds a new fixture for each test, so the log starts empty and can be compared
  // whole.
  SpyReports reports_;
};

TEST_F(ItemCommands, InspectsTheScannedItemByItsNodeId) {
  auto text = inspect(item("notes.txt"), real_worker);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(text->metadata.full_path, pinned_ + R"(\notes.txt)");
  EXPECT_EQ(text->metadata.logical_bytes, 12u);
  EXPECT_EQ(text->metadata.access, AccessStatus::Readable);
  EXPECT_EQ(text->metadata.hard_link_count, 1u);
  EXPECT_EQ(text->preview, (ItemPreview{ItemPreview::Text{"hello there\n", 12}}));
  EXPECT_FALSE(text->demo_mode);

  auto image = inspect(item("dot.png"), real_worker);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  const auto* picture = std::get_if<ItemPreview::Image>(&image->preview.value);
  ASSERT_NE(picture, nullptr) << encode(image->preview).value_or("");
  // The 8 signature bytes and the 17 of the text make 25, which is 8 groups of three and one byte
  // over: 36 characters, ending in "==".
  EXPECT_EQ(picture->data_url, "data:image/png;base64,iVBORw0KGgpyZXN0IG9mIHRoZSBpbWFnZQ==");

  // A folder is not an error: the answer has metadata, and the reason for the missing preview
  // stands in the preview itself. Link count and media stay empty.
  auto folder = inspect(item("sub"), real_worker);
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_EQ(folder->preview, (ItemPreview{ItemPreview::Unavailable{Reason::NotAFile, {}}}));
  EXPECT_EQ(folder->metadata.hard_link_count, std::nullopt);
  EXPECT_EQ(folder->metadata.media, std::nullopt);
  // Nothing of these three went to the worker.
  EXPECT_TRUE(reports_.calls().empty());
}

TEST_F(ItemCommands, APdfIsRenderedByTheBuiltWorker) {
  auto pdf = inspect(item("page.pdf"), real_worker);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message;
  const auto* page = std::get_if<ItemPreview::Pdf>(&pdf->preview.value);
  ASSERT_NE(page, nullptr) << encode(pdf->preview).value_or("");
  EXPECT_EQ(page->page_count, 1u);
  EXPECT_TRUE(page->data_url.starts_with("data:image/png;base64,"));
  // One entry means one timed run without a failure code, and that the PDF caused no second run
  // for media.
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"inspection.worker"});
}

TEST_F(ItemCommands, LookupFailuresAnswerTheBackEndsTextAndReportNothing) {
  // The first request names a real scan but a node it lacks, the second a scan that doesn't exist.
  const ItemRequest missing[] = {{scan_id_, 9999}, {"scan-404", 0}};
  for (const ItemRequest& request : missing) {
    auto expected = backend::lookup_scan_item(request, *state_);
    ASSERT_FALSE(expected.has_value());
    auto answer = inspect(request, real_worker);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, expected.error()) << request.scan_id;
  }
  // The loop only shows that both answers agree; this pins the wording itself for one of them.
  EXPECT_EQ(inspect({"scan-404", 0}, real_worker).error().message, "That Scan does not exist");
  EXPECT_TRUE(reports_.calls().empty());
}

TEST_F(ItemCommands, AnInspectionThatCannotFinishIsReported) {
  // The body only throws, so the return type has to be spelled out: it would otherwise be deduced
  // as void and not fit a worker run.
  const auto broken = [](const inspection_worker::Request&)
      -> std::expected<inspection_worker::Response,
                       ::tallowbee::inspection::InspectionWorkerError> {
    throw std::runtime_error("the worker run broke");
  };
  // An audio file is used because its media details need the worker, so the throwing run is really
  // reached.
  auto answer = inspect(item("song.mp3"), broken);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "File inspection could not finish");
  // The exception becomes an error answer and a single report; the broken run leaves neither a
  // duration nor a worker failure.
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"inspection blocking_task_failed"});
}

// A name that is not valid Unicode reaches the page in its repaired spelling, which here is
// also a sibling's real name: the inspection still reads the file the node stands for.
class UnspellableNames : public ItemCommands {
 protected:
  // Replaces the parent's files with two pairs. In each pair one name holds the byte FF, which is
  // never valid in UTF-8, and the other really contains U+FFFD, the character that FF is repaired
  // to.
  void SetUp() override {
    start(false);
    std::ofstream(work_ / "pinned" / "odd\xFF.txt") << "the real one\n";
    std::ofstream(work_ / "pinned" / "odd\uFFFD.txt") << "a sibling\n";
    std::ofstream(work_ / "pinned" / "odd\xFF.pdf", std::ios::binary) << tiny_pdf();
    std::ofstream(work_ / "pinned" / "odd\uFFFD.pdf", std::ios::binary) << tiny_pdf();
    scan_id_ = scan_pinned();
  }

  // Every node whose shown path is `relative` under the pinned folder.
  std::vector<ItemRequest> shown_as(const std::string& relative) {
    std::vector<ItemRequest> found;
    // Asks for ids one by one and skips those without a node. The bound must stay above the
    // highest id in this small scan, or the size checks of the test fail.
    for (std::uint64_t id = 0; id < 64; ++id) {
      auto item = backend::lookup_scan_item({scan_id_, id}, *state_);
      if (item && item->path == pinned_ + "\\" + relative) found.push_back({scan_id_, id});
    }
    return found;
  }
};

TEST_F(UnspellableNames, TheInspectionReadsTheNodesOwnFile) {
  const auto texts = shown_as("odd\uFFFD.txt");
  // Both nodes must show the same path, or the rest would not test the clash of names.
  ASSERT_EQ(texts.size(), 2u);
  std::multiset<std::string> contents;
  for (const ItemRequest& request : texts) {
    auto answer = inspect(request, real_worker);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->metadata.full_path, pinned_ + "\\odd\uFFFD.txt");
    EXPECT_EQ(answer->metadata.access, AccessStatus::Readable);
    const auto* text = std::get_if<ItemPreview::Text>(&answer->preview.value);
    ASSERT_NE(text, nullptr) << encode(answer->preview).value_or("");
    contents.insert(text->content);
  }
  // The order of the two ids is left open, so the contents are compared as a multiset. Reading the
  // sibling for both nodes would give "a sibling\n" twice and fail.
  EXPECT_EQ(contents, (std::multiset<std::string>{"a sibling\n", "the real one\n"}));

  // The worker could only be sent the sibling's name: that PDF gets no worker run.
  std::vector<ItemPreview> previews;
  for (const ItemRequest& request : shown_as("odd\uFFFD.pdf")) {
    auto answer = inspect(request, real_worker);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    previews.push_back(answer->preview);
  }
  ASSERT_EQ(previews.size(), 2u);
  const auto unread = ItemPreview{ItemPreview::Unavailable{Reason::Unavailable, {}}};
  // Both PDFs have the same bytes, so only the outcomes tell them apart: one refusal and one
  // rendered page, in either order.
  EXPECT_EQ(std::ranges::count(previews, unread), 1);
  EXPECT_EQ(std::ranges::count_if(previews,
                                  [](const ItemPreview& p) {
                                    return std::holds_alternative<ItemPreview::Pdf>(p.value);
                                  }),
            1);
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"inspection.worker"});
}

// A Demo Mode back end whose items exist on no disk.
class DemoItems final : public backend::testing::StubBackend {
 public:
  // Answers for any scan id. Node 1 is the folder and every other id the audio file, so the test
  // needs no scan.
  backend::Answer<StorageItem> scan_item(std::string_view, std::uint64_t node_id) override {
    StorageItem item;
    item.id = node_id;
    item.item_type = node_id == 1 ? ItemType::Folder : ItemType::File;
    item.path = node_id == 1 ? R"(C:\Users\Jory\Music)" : R"(C:\Users\Jory\Music\tune.mp3)";
    item.modified_at_epoch_seconds = 10'000'000;
    return item;
  }
};

TEST(DemoInspection, ComesFromTheItemAloneAndStartsNoWorker) {
  auto state = backend::BackendState::new_demo(std::make_unique<DemoItems>(),
                                               persistence::in_memory_store());
  SpyReports reports;
  const auto no_worker = [](const inspection_worker::Request&)
      -> std::expected<inspection_worker::Response,
                       ::tallowbee::inspection::InspectionWorkerError> {
    // Fails the test but still returns an error, so the inspection can end normally.
    ADD_FAILURE() << "a demo item reached the worker";
    return std::unexpected(::tallowbee::inspection::InspectionWorkerError::NotFound);
  };
  auto folder = inspection::get_item_inspection({"scan-1", 1}, *state, reports, no_worker);
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_TRUE(folder->demo_mode);
  // Demo folders answer Unsupported, where a scanned folder answers NotAFile.
  EXPECT_EQ(folder->preview, (ItemPreview{ItemPreview::Unavailable{Reason::Unsupported, {}}}));
  auto tune = inspection::get_item_inspection({"scan-1", 2}, *state, reports, no_worker);
  ASSERT_TRUE(tune.has_value()) << tune.error().message;
  EXPECT_EQ(tune->metadata.media,
            (MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Audio}}));
  // The stub sets no owner; the expected name occurs only in the item's path, after "Users".
  EXPECT_EQ(tune->metadata.owner, "Jory");
  EXPECT_TRUE(reports.calls().empty());
}

}  // namespace
}  // namespace tallowbee::commands
