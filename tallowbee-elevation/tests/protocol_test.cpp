/*
 * Pins the exact JSON text and error wording of the frames exchanged over the pipe. Writer tests
 * compare whole encoded documents; reader tests feed text through the in-memory pipe ends, or
 * straight to the decoders, and compare the message or the refusal. The last two tests cover how a
 * scanner snapshot and a finished storage tree become messages. A change in key order, escaping or
 * wording therefore fails here even when both programs could still understand each other.
 */
#include "tallowbee/elevation/protocol.h"

#include <gtest/gtest.h>

#include "memory_pipe.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::elevation {
namespace {

using testing::MemorySink;
using testing::reader_of;

// The flags object is required in a node and so are its members, so cases that must get past it
// splice this text in.
constexpr std::string_view kFlagsOff =
    R"({"cloudOnly":false,"compressed":false,"sparse":false,"deduplicated":false})";

// The members are raw JSON text placed inside the node object, which lets a case leave one out,
// repeat one or give it the wrong type. That could not be expressed by encoding a WireNode.
std::string node_json(std::string_view members) {
  return R"({"type":"node","targetIndex":0,"node":{)" + std::string(members) + "}}";
}

// A node record with every required member, `extra` members appended.
std::string full_node(std::string_view extra = "") {
  return node_json(R"("id":4,"parentId":0,"path":"C:\\D\\f","kind":"file","logicalBytes":1,)"
                   R"("sizeOnDiskBytes":2,"flags":)" +
                   std::string(kFlagsOff) + R"(,"modifiedAtEpochSeconds":9)" + std::string(extra));
}

// Covers both modes, a volume that is absent and one that is present. An absent volume is written
// as null and not left out, non-ASCII letters go out unescaped, and backslashes and quotes are
// escaped.
TEST(PipeWriter, TheRequestIsWrittenKeyByKey) {
  ElevatedScanRequest request;
  request.mode = ElevatedScanMode::FullRoot;
  request.root = R"(C:\Données)";
  request.targets = {request.root};
  EXPECT_EQ(*encode_message(HostMessage{ScanMessage{request}}),
            R"({"type":"scan","request":{"mode":"fullRoot","root":"C:\\Données",)"
            R"("targets":["C:\\Données"],"volume":null}})");

  request.mode = ElevatedScanMode::RestrictedTopUp;
  request.root = R"(C:\)";
  request.targets = {R"(C:\a)", R"(C:\b"q)"};
  // The largest 64-bit value, 2^64 - 1, must come out digit for digit; a detour through a double
  // would round it to 18446744073709551616.
  request.volume = ElevatedVolume{18446744073709551615u, WireFileSystem::ReFs};
  EXPECT_EQ(*encode_message(HostMessage{ScanMessage{request}}),
            R"({"type":"scan","request":{"mode":"restrictedTopUp","root":"C:\\",)"
            R"("targets":["C:\\a","C:\\b\"q"],)"
            R"("volume":{"usedBytes":18446744073709551615,"fileSystem":"reFs"}}})");
}

// Each kind of helper message is compared as a whole frame, so key order and the nulls for absent
// optional members are fixed as well.
TEST(PipeWriter, HelperMessagesAreExact) {
  WireNode root;
  root.path = R"(C:\D)";
  WireNode file;
  file.id = 3;
  file.parent_id = 0;
  // Holds a real tab character, which the expected text shows as the two characters \t.
  file.path = "C:\\D\\a\tb";
  file.kind = WireNodeKind::File;
  file.logical_bytes = 5;
  file.size_on_disk_bytes = 4096;
  file.flags.sparse = true;
  // The empty braces zero the whole id, which is why sixteen zeros are expected.
  file.identity = WireIdentity{7, {}};
  file.modified_at_epoch_seconds = 1700000000;
  WireNode link;
  link.id = 4;
  link.parent_id = 0;
  link.path = R"(C:\D\l)";
  link.kind = WireNodeKind::SymbolicLink;
  link.link_target = "..\\x";

  const std::pair<HelperMessage, std::string_view> cases[] = {
      {helper::Complete{}, R"({"type":"complete"})"},
      {helper::TreeStart{0, std::nullopt}, R"({"type":"treeStart","targetIndex":0,"fileSystem":null})"},
      {helper::TreeStart{2, WireFileSystem::ExFat},
       R"({"type":"treeStart","targetIndex":2,"fileSystem":"exFat"})"},
      {helper::TreeEnd{1}, R"({"type":"treeEnd","targetIndex":1})"},
      {helper::TargetUnavailable{5}, R"({"type":"targetUnavailable","targetIndex":5})"},
      {helper::Failure{"boom \"x\""}, R"({"type":"failure","message":"boom \"x\""})"},
      {helper::Event{ProgressEvent{1, R"(C:\x)", 2, 3, 4, 5, 6, WireScanStatus::Failed}},
       R"({"type":"event","event":{"type":"progress","targetIndex":1,"currentPath":"C:\\x",)"
       R"("filesDiscovered":2,"foldersDiscovered":3,"bytesMeasured":4,)"
       R"("inaccessibleItemCount":5,"elapsedMillis":6,"status":"failed"}})"},
      {helper::Node{0, root},
       R"({"type":"node","targetIndex":0,"node":{"id":0,"parentId":null,"path":"C:\\D",)"
       R"("kind":"folder","logicalBytes":0,"sizeOnDiskBytes":0,"flags":{"cloudOnly":false,)"
       R"("compressed":false,"sparse":false,"deduplicated":false},"identity":null,)"
       R"("linkTarget":null,"modifiedAtEpochSeconds":0}})"},
      {helper::Node{1, file},
       R"({"type":"node","targetIndex":1,"node":{"id":3,"parentId":0,"path":"C:\\D\\a\tb",)"
       R"("kind":"file","logicalBytes":5,"sizeOnDiskBytes":4096,"flags":{"cloudOnly":false,)"
       R"("compressed":false,"sparse":true,"deduplicated":false},"identity":{"volumeSerial":7,)"
       R"("fileId":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},"linkTarget":null,)"
       R"("modifiedAtEpochSeconds":1700000000}})"},
      {helper::Node{0, link},
       R"({"type":"node","targetIndex":0,"node":{"id":4,"parentId":0,"path":"C:\\D\\l",)"
       R"("kind":"symbolicLink","logicalBytes":0,"sizeOnDiskBytes":0,"flags":{"cloudOnly":false,)"
       R"("compressed":false,"sparse":false,"deduplicated":false},"identity":null,)"
       R"("linkTarget":"..\\x","modifiedAtEpochSeconds":0}})"},
  };
  for (const auto& [message, expected] : cases) {
    // A new string for each case, because the sink appends and earlier frames would otherwise
    // remain in it.
    auto sink_bytes = std::make_shared<std::string>();
    MemorySink sink(sink_bytes);
    ASSERT_TRUE(write_pipe_frame(sink, message)) << expected;
    // The writer ends each frame with a line feed, which the expected texts leave out.
    EXPECT_EQ(*sink_bytes, std::string(expected) + "\n");
  }
}

// Windows file names may hold an unpaired surrogate, which has no valid UTF-8 form. Each message
// that carries a path must refuse it, since a replaced character would name a different file.
TEST(PipeWriter, APathThatIsNotUnicodeIsNotWritten) {
  // The three bytes ED A0 80 are what U+D800 would be in UTF-8, where surrogates are not allowed.
  const std::string lone_surrogate = "C:\\bad\xED\xA0\x80";
  WireNode node;
  node.path = lone_surrogate;
  ProgressEvent progress;
  progress.current_path = lone_surrogate;
  ElevatedScanRequest request;
  request.targets = {lone_surrogate};
  for (const auto& written :
       {encode_message(HelperMessage{helper::Node{0, node}}),
        encode_message(HelperMessage{helper::Event{progress}}),
        encode_message(HostMessage{ScanMessage{request}})}) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), PipeError::json("path contains invalid UTF-8 characters"));
  }
  // Free text is no path: its stray sequence is written as U+FFFD.
  EXPECT_EQ(*encode_message(HelperMessage{helper::Failure{"x\xFF"}}),
            "{\"type\":\"failure\",\"message\":\"x\xEF\xBF\xBD\"}");
}

// The document and its line feed are written as separate parts, and the error kind tells which one
// failed: json for the document, io for the line feed.
TEST(PipeWriter, AFailedWriteSaysWhichPartWasGoingOut) {
  const std::string document = R"({"type":"complete"})";
  auto bytes = std::make_shared<std::string>();
  // The document has 19 bytes and this sink takes 18, so the last brace cannot be written.
  MemorySink short_of_document(bytes, document.size() - 1);
  EXPECT_EQ(write_pipe_frame(short_of_document, HelperMessage{helper::Complete{}}).error(),
            PipeError::json("The pipe has been ended. (os error 109)"));
  // The sink works out its room from the size of this shared string, so what the first attempt
  // left must go before the next sink uses it.
  bytes->clear();
  // Room for all 19 bytes of the document but not for the line feed after it.
  MemorySink short_of_line_feed(bytes, document.size());
  EXPECT_EQ(write_pipe_frame(short_of_line_feed, HelperMessage{helper::Complete{}}).error(),
            PipeError::io("The pipe has been ended. (os error 109)"));
}

// A frame may have 4194304 bytes, line feed included. One test frame is exactly that long and the
// other passes the limit before its line feed is reached.
TEST(PipeFrames, TheSizeLimitCountsTheLineFeed) {
  const std::string document = R"({"type":"complete"})";
  // Padding with spaces makes the frame longer without changing its meaning: 19 bytes of document,
  // 4194284 spaces and the line feed add up to the limit.
  std::string exact = document + std::string(kMaxFrameBytes - document.size() - 1, ' ') + "\n";
  ASSERT_EQ(exact.size(), 4194304u);
  // Small chunks make the reader gather this frame from at least 4195 reads, so the limit must
  // apply to the sum and not to one read.
  FrameReader fits = reader_of(exact, 1000);
  EXPECT_TRUE(std::holds_alternative<helper::Complete>(*read_pipe_frame<HelperMessage>(fits)));

  // Already one byte over the limit without the line feed, which is added only when the reader is
  // made.
  std::string over = document + std::string(kMaxFrameBytes + 1 - document.size(), ' ');
  ASSERT_EQ(over.size(), 4194305u);
  FrameReader too_large = reader_of(over + "\n");
  EXPECT_EQ(read_pipe_frame<HelperMessage>(too_large).error(), PipeError::frame_too_large());
  EXPECT_EQ(PipeError::frame_too_large().message(), "named pipe frame exceeds the size limit");
}

// With three bytes per read, a single read can hold the end of one frame and the start of the
// next, so the reader must keep the rest for the following call. The second frame also ends in
// spaces and a carriage return, which count as white space.
TEST(PipeFrames, FramesAreSplitAtLineFeedsWhateverTheReadsDeliver) {
  FrameReader reader = reader_of(
      "{\"type\":\"treeEnd\",\"targetIndex\":1}\n{\"type\":\"complete\"}  \r\n{\"type\":\"failure\","
      "\"message\":\"last\"}",
      3);
  EXPECT_EQ(*read_pipe_frame<HelperMessage>(reader), HelperMessage{helper::TreeEnd{1}});
  EXPECT_EQ(*read_pipe_frame<HelperMessage>(reader), HelperMessage{helper::Complete{}});
  // A last frame ended by the close of the pipe is still read.
  EXPECT_EQ(*read_pipe_frame<HelperMessage>(reader), HelperMessage{helper::Failure{"last"}});
  // Once the last frame has been handed out, the end of the stream is an error of its own and not
  // an empty frame.
  const auto closed = read_pipe_frame<HelperMessage>(reader);
  EXPECT_EQ(closed.error(), PipeError::closed());
  EXPECT_EQ(closed.error().message(), "named pipe closed before the next frame");
}

struct DecodeCase {
  std::string frame;
  std::string refusal;  // empty: decodes
};

// Refusals from the outer document, its object and its tag carry a line and column; those raised
// while the chosen message is filled in do not. Members are judged in the order they stand, so a
// wrong cloudOnly is reported although path is missing too, and a repeated name is refused before
// its value is looked at. Missing members come up only after the object has been read.
TEST(HostDecoder, RefusalsAreWordedAndPlaced) {
  // This prefix is 23 characters long and its object is the first nesting level. With 126 brackets
  // the depth is 127 and is accepted; the 127th bracket opens level 128 and is refused at column
  // 23 + 127 = 150.
  const std::string depth_prefix = R"({"type":"complete","x":)";
  // Integers are strict: 1e2 is refused as a floating point number although it is whole, and
  // 18446744073709551616, one above the largest 64-bit value, is read as a floating point number
  // too. In a fileId an element out of range is reported before the wrong length, so [0,256]
  // complains about 256. An unknown member is skipped whatever it holds.
  const std::vector<DecodeCase> cases = {
      // The outer document, its object and its tag: with positions.
      {"{}\n", "missing field `type` at line 1 column 2"},
      {" \n", "EOF while parsing a value at line 2 column 0"},
      {"{\"type\":\"complete\"}{\"type\":\"complete\"}\n", "trailing characters at line 1 column 20"},
      {"{\"type\":\"complete\"} x\n", "trailing characters at line 1 column 21"},
      {"5\n", "invalid type: integer `5`, expected internally tagged enum HelperMessage at line 1 column 1"},
      {"\"x\"\n", "invalid type: string \"x\", expected internally tagged enum HelperMessage at line 1 column 3"},
      {"{\"type\":\"bogus\"}",
       "unknown variant `bogus`, expected one of `event`, `treeStart`, `node`, `treeEnd`, "
       "`targetUnavailable`, `complete`, `failure` at line 1 column 15"},
      {"{\"type\":1}", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {"{\"type\":[]}", "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {"{\"type\":\"complete\",\"type\":\"complete\"}", "duplicate field `type` at line 1 column 25"},
      {"{\"type\":\"complete\",\n\"x\":}", "expected value at line 2 column 5"},
      {depth_prefix + std::string(126, '[') + std::string(126, ']') + "}", ""},
      {depth_prefix + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 150"},
      // The nesting limit holds before the message's shape is judged.
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '[') + std::string(127, ']'),
       "invalid type: sequence, expected internally tagged enum HelperMessage at line 1 column 0"},
      // Filling the chosen alternative: no positions.
      {R"({"type":"treeEnd","targetIndex":1,"targetIndex":1})", "duplicate field `targetIndex`"},
      {R"({"type":"treeEnd"})", "missing field `targetIndex`"},
      {R"({"type":"treeEnd","targetIndex":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"type":"treeEnd","targetIndex":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"type":"treeEnd","targetIndex":1e2})", "invalid type: floating point `100.0`, expected usize"},
      {R"({"type":"treeEnd","targetIndex":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {R"({"type":"treeEnd","targetIndex":"3"})", "invalid type: string \"3\", expected usize"},
      {R"({"type":"treeEnd","targetIndex":null})", "invalid type: null, expected usize"},
      {R"({"type":"treeStart","targetIndex":0,"fileSystem":"refs"})",
       "unknown variant `refs`, expected one of `ntfs`, `reFs`, `fat32`, `exFat`, `other`"},
      {R"({"type":"failure","message":null})", "invalid type: null, expected a string"},
      {R"({"type":"node","targetIndex":0,"node":[]})", "invalid type: sequence, expected struct WireNode"},
      {R"({"type":"node","targetIndex":0,"node":{}})", "missing field `id`"},
      {R"({"type":"node","targetIndex":0})", "missing field `node`"},
      {full_node(R"(,"path":"C:\\again")"), "duplicate field `path`"},
      {node_json(R"("id":4,"path":5)"), "invalid type: integer `5`, expected path string"},
      {node_json(R"("id":4,"path":"C:\\D","kind":"Junction")"),
       "unknown variant `Junction`, expected one of `drive`, `folder`, `file`, `restricted`, "
       "`symbolicLink`, `junction`, `volumeMountPoint`, `otherLink`"},
      {node_json(R"("id":4,"path":"C:\\D","kind":true)"),
       "invalid type: boolean `true`, expected string or map"},
      {node_json(R"("id":4,"parentId":0,"path":"C:\\D\\f","kind":"file","logicalBytes":1,)"
                 R"("sizeOnDiskBytes":2,"flags":)" + std::string(kFlagsOff)),
       "missing field `modifiedAtEpochSeconds`"},
      {full_node(R"(,"modifiedAtEpochSeconds":-1)"), "duplicate field `modifiedAtEpochSeconds`"},
      {node_json(R"("id":4,"path":"C:\\D","kind":"file","logicalBytes":1,"sizeOnDiskBytes":2,)"
                 R"("flags":)" + std::string(kFlagsOff) + R"(,"modifiedAtEpochSeconds":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {node_json(R"("id":4,"flags":{"cloudOnly":1})"), "invalid type: integer `1`, expected a boolean"},
      {node_json(R"("id":4,"flags":{"cloudOnly":false,"compressed":false,"sparse":false})"),
       "missing field `deduplicated`"},
      {full_node(R"(,"identity":{"volumeSerial":1,"fileId":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"),
       "invalid length 15, expected an array of length 16"},
      {full_node(R"(,"identity":{"volumeSerial":1,"fileId":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"),
       "invalid length 17, expected 16 elements in sequence"},
      {full_node(R"(,"identity":{"volumeSerial":1,"fileId":[0,256]})"),
       "invalid value: integer `256`, expected u8"},
      {full_node(R"(,"identity":{"volumeSerial":1,"fileId":"0"})"),
       "invalid type: string \"0\", expected an array of length 16"},
      {R"({"type":"event","event":5})",
       "invalid type: integer `5`, expected internally tagged enum HelperEvent"},
      {R"({"type":"event","event":{"type":"Progress"}})",
       "unknown variant `Progress`, expected `progress`"},
      {R"({"type":"event","event":{"type":0}})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type":"event","event":{"targetIndex":0}})", "missing field `type`"},
      {R"({"type":"event","event":{"type":"progress","type":"progress"}})", "duplicate field `type`"},
      {R"({"type":"event","event":{"type":"progress","targetIndex":0}})", "missing field `currentPath`"},
      // Accepted forms.
      {"{\"type\":\"complete\",\"targetIndex\":[{\"a\":[{}]}]}\r\n", ""},
      {full_node(R"(,"unknown":[{"x":1}])"), ""},
  };
  // The frame is printed with each failure, since the cases share these few checks and could not
  // be told apart otherwise.
  for (const auto& c : cases) {
    const auto decoded = decode_helper_message(c.frame);
    if (c.refusal.empty()) {
      EXPECT_TRUE(decoded) << c.frame << "\n" << decoded.error();
    } else {
      // Stops the test when a bad frame decodes, because there is then no error to compare.
      ASSERT_FALSE(decoded) << c.frame;
      EXPECT_EQ(decoded.error(), c.refusal) << c.frame;
    }
  }
}

// Covers a tag that comes after the members it governs, and optional members in three forms:
// absent, null and set. Absent and null must decode to the same message.
TEST(HostDecoder, MembersDecodeInAnyOrderAndOptionalOnesMayBeAbsentOrNull) {
  const HelperMessage start = helper::TreeStart{3, std::nullopt};
  // The type comes last here, so the decoder has to hold on to targetIndex before it knows which
  // message it belongs to.
  EXPECT_EQ(*decode_helper_message(R"({"targetIndex":3,"type":"treeStart"})"), start);
  EXPECT_EQ(*decode_helper_message(R"({"type":"treeStart","fileSystem":null,"targetIndex":3})"), start);
  EXPECT_EQ(*decode_helper_message(R"({"type":"treeStart","targetIndex":3,"fileSystem":"reFs"})"),
            (HelperMessage{helper::TreeStart{3, WireFileSystem::ReFs}}));

  WireNode expected;
  expected.id = 4;
  expected.parent_id = 0;
  expected.path = R"(C:\D\f)";
  expected.kind = WireNodeKind::File;
  expected.logical_bytes = 1;
  expected.size_on_disk_bytes = 2;
  expected.modified_at_epoch_seconds = 9;
  // full_node leaves out identity and linkTarget, and the next check gives both as null; the
  // expected message is the same for the two.
  EXPECT_EQ(*decode_helper_message(full_node()), (HelperMessage{helper::Node{0, expected}}));
  EXPECT_EQ(*decode_helper_message(full_node(R"(,"identity":null,"linkTarget":null)")),
            (HelperMessage{helper::Node{0, expected}}));
  // From here on parentId is an explicit null while the other optional members are set. A missing
  // parent is no decoding error; ResultTreeAssembler is what decides whether a node may lack one.
  expected.parent_id.reset();
  // The two given bytes are followed by fourteen zeros. In the JSON text fileId stands before
  // volumeSerial, so the order inside nested objects is free as well.
  expected.identity = WireIdentity{18446744073709551615u, {255, 1}};
  expected.link_target = R"(C:\t)";
  const std::string with_all = node_json(
      R"("id":4,"parentId":null,"path":"C:\\D\\f","kind":"file","logicalBytes":1,)"
      R"("sizeOnDiskBytes":2,"flags":)" + std::string(kFlagsOff) +
      R"(,"modifiedAtEpochSeconds":9,"identity":{"fileId":[255,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
      R"("volumeSerial":18446744073709551615},"linkTarget":"C:\\t")");
  EXPECT_EQ(*decode_helper_message(with_all), (HelperMessage{helper::Node{0, expected}}));

  // What one program writes, the other reads back whole.
  const HelperMessage progress =
      helper::Event{ProgressEvent{2, "C:\\é\nx", 1, 2, 3, 4, 5, WireScanStatus::Running}};
  // The path holds a real line feed. It has to be escaped when written, because a raw one would
  // end the frame in the middle of the document.
  EXPECT_EQ(*decode_helper_message(*encode_message(progress) + "\n"), progress);
}

// The request takes the way back: what encode_message writes for the host must decode to an equal
// message. The two refusals show the same split as for helper messages, with a position for an
// unknown outer type and none for a bad member inside the request.
TEST(HostRequestReader, ReadsWhatTheHostWrites) {
  ElevatedScanRequest request;
  request.mode = ElevatedScanMode::FullRoot;
  request.root = R"(C:\)";
  request.targets = {R"(C:\)"};
  request.volume = ElevatedVolume{10, WireFileSystem::Ntfs};
  const HostMessage message = ScanMessage{request};
  EXPECT_EQ(*decode_host_message(*encode_message(message) + "\n"), message);
  // Column 16 is the closing quote of "rescan", the point at which the whole name has been read.
  EXPECT_EQ(decode_host_message(R"({"type":"rescan"})").error(),
            "unknown variant `rescan`, expected `scan` at line 1 column 16");
  EXPECT_EQ(decode_host_message(R"({"type":"scan","request":{"mode":"all"}})").error(),
            "unknown variant `all`, expected `restrictedTopUp` or `fullRoot`");
}

// Elapsed time is given as seconds and nanoseconds and is sent as whole milliseconds in 64 bits.
// Fractions are cut off and values too large stay at the maximum instead of wrapping round.
TEST(HelperProgress, ElapsedTimeAndStatusFollowTheSnapshot) {
  // 2 seconds give 2000 and 999999999 nanoseconds give 999, with the remainder dropped and not
  // rounded up to 3000.
  EXPECT_EQ(elapsed_millis(2, 999'999'999), 2999u);
  // 18446744073709551000 + 615 is exactly the largest value, so this one is reached without
  // overflow. With 616 the sum would overflow, and with one second more the multiplication by 1000
  // already does.
  EXPECT_EQ(elapsed_millis(18446744073709551u, 615'000'000), 18446744073709551615u);
  EXPECT_EQ(elapsed_millis(18446744073709551u, 616'000'000), 18446744073709551615u);
  EXPECT_EQ(elapsed_millis(18446744073709552u, 0), 18446744073709551615u);

  scanner::ProgressSnapshot snapshot;
  snapshot.current_path = R"(C:\x)";
  snapshot.files_discovered = 7;
  snapshot.elapsed = std::chrono::milliseconds(1500);
  // The wire format has no stale status of its own; the event is expected to say Failed.
  snapshot.state = scanner::ScanState::Stale;
  const ProgressEvent event = progress_event(3, snapshot);
  EXPECT_EQ(event, (ProgressEvent{3, R"(C:\x)", 7, 0, 0, 0, 1500, WireScanStatus::Failed}));
}

// Builds a drive tree, encodes it and reads the frames back. The node that apply_volume_usage adds
// for unexplained space must not be sent: the receiving side applies the volume usage again when
// the tree ends and would otherwise meet that node twice.
TEST(ResultTreeEncoding, ADriveTreeIsSentWithoutItsUnknownSpace) {
  auto builder = storage::new_storage_tree(R"(C:\)", storage::NodeKind::drive());
  storage::TreeEntry file;
  file.path = R"(C:\f)";
  file.measured_size = storage::StorageSize{10, 4096};
  file.identity = storage::FileIdentity{5, {1, 2, 3}};
  ASSERT_TRUE(storage::add_entry(builder, 0, file));
  storage::TreeEntry folder;
  folder.path = R"(C:\d)";
  folder.kind = storage::NodeKind::folder();
  ASSERT_TRUE(storage::add_entry(builder, 0, folder));
  // The volume reports 1048576 used bytes while the one file accounts for 4096 on disk, so there
  // is a difference for the unknown space node to hold.
  auto tree = storage::apply_volume_usage(std::move(builder), {},
                                          storage::VolumeUsage{1 << 20, storage::FileSystemKind::ReFs});
  ASSERT_TRUE(tree);
  // The root, file and folder have ids 0 to 2, so the added node is 3, the last one.
  ASSERT_EQ(tree->unknown_space_id, 3u);
  scanner::CompletedScan scan;
  scan.tree = std::move(*tree);
  // The times are matched to nodes by position: 11 belongs to the root and 12 to the file.
  scan.modified_times = {11, 12};  // node 2 has none: 0

  auto bytes = std::make_shared<std::string>();
  MemorySink sink(bytes);
  ASSERT_TRUE(encode_result_tree(sink, 4, scan));
  FrameReader reader = reader_of(*bytes);
  std::vector<HelperMessage> messages;
  while (auto message = read_pipe_frame<HelperMessage>(reader)) messages.push_back(*message);
  // One start, three nodes and one end. The loop above stops when the reader reports the closed
  // stream, so a fourth node would show up in this count.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], (HelperMessage{helper::TreeStart{4, WireFileSystem::ReFs}}));
  const auto& root = std::get<helper::Node>(messages[1]);
  // Each node repeats the target index given to the encoder, which add_node compares with the tree
  // that is open.
  EXPECT_EQ(root.target_index, 4u);
  EXPECT_EQ(root.node.kind, WireNodeKind::Drive);
  EXPECT_EQ(root.node.parent_id, std::nullopt);
  EXPECT_EQ(root.node.logical_bytes, 0u);  // the root's total is never sent
  EXPECT_EQ(root.node.modified_at_epoch_seconds, 11u);
  const auto& sent_file = std::get<helper::Node>(messages[2]).node;
  EXPECT_EQ(sent_file.size_on_disk_bytes, 4096u);
  // Identity is copied through to the wire; the bytes after 1, 2, 3 are zero on both sides.
  EXPECT_EQ(sent_file.identity, (WireIdentity{5, {1, 2, 3}}));
  EXPECT_EQ(std::get<helper::Node>(messages[3]).node.modified_at_epoch_seconds, 0u);
  EXPECT_EQ(messages[4], (HelperMessage{helper::TreeEnd{4}}));
}

}  // namespace
}  // namespace tallowbee::elevation
