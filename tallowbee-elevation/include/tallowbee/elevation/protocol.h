// The message layer of the elevation pipe, shared by both programs. A frame is one compact
// JSON document and a line feed, at most 4 MiB with it. The main program writes its one
// HostMessage and reads the helper's messages with the strict decoder; the helper reads the
// request and writes its messages, a result tree as one "node" message per node.
//
//   FrameReader reader(std::move(source));            // 8 KiB buffered
//   auto message = read_pipe_frame<HelperMessage>(reader);
//   write_pipe_frame(sink, HelperMessage{helper::Complete{}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/elevation/errors.h"
#include "tallowbee/elevation/messages.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/scanner/progress.h"

namespace tallowbee::elevation {

// The largest frame, its line feed included.
inline constexpr std::size_t kMaxFrameBytes = 0x400000;
inline constexpr std::size_t kFrameReaderBuffer = 8192;

// The two directions of one pipe end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `buffer.size()` bytes; 0 at the end of the stream.
  virtual std::expected<std::size_t, PipeError> read_some(std::span<char> buffer) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // At least one byte of `bytes`.
  virtual std::expected<std::size_t, PipeError> write_some(std::string_view bytes) = 0;
};

// Reads frames through an 8 KiB buffer; bytes after a frame's line feed stay for the next.
class FrameReader {
 public:
  explicit FrameReader(std::unique_ptr<ByteSource> source);

  // The bytes of the next frame, up to and including its line feed (a last frame ended by
  // the close of the stream has none). Closed before any byte, FrameTooLarge when the limit
  // is reached without a line feed, Io for a failed read.
  std::expected<std::string, PipeError> next_frame();

 private:
  std::unique_ptr<ByteSource> source_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The whole text of one message, compact, without the line feed; Json with
// "path contains invalid UTF-8 characters" for a path that is not valid Unicode.
std::expected<std::string, PipeError> encode_message(const HostMessage& message);
std::expected<std::string, PipeError> encode_message(const HelperMessage& message);

// One frame's bytes as a message. The helper's messages are read as strictly as they are
// written; every refusal is one text, positioned where the outer document was at fault.
std::expected<HelperMessage, std::string> decode_helper_message(std::string_view frame);
std::expected<HostMessage, std::string> decode_host_message(std::string_view frame);

// Reads one frame and decodes it; a refused document is PipeError::Json with its text.
template <class Message>
std::expected<Message, PipeError> read_pipe_frame(FrameReader& reader);

// Writes the message and its line feed. A failure while the document goes out is Json
// (with the OS error text), while the line feed goes out Io.
std::expected<void, PipeError> write_pipe_frame(ByteSink& sink, const HostMessage& message);
std::expected<void, PipeError> write_pipe_frame(ByteSink& sink, const HelperMessage& message);

// ---- The main program's side ----

// A drive scan's recorded usage as the request carries it.
ElevatedVolume elevated_volume(const storage::VolumeUsage& usage);

// ---- The helper's side ----

// Whole milliseconds of `seconds` and `nanoseconds`, the largest u64 when they do not fit.
std::uint64_t elapsed_millis(std::uint64_t seconds, std::uint32_t nanoseconds);

WireScanStatus wire_scan_status(scanner::ScanState state);

// The progress event of target `target_index` for one snapshot.
ProgressEvent progress_event(std::uint64_t target_index, const scanner::ProgressSnapshot& snapshot);

// Sends one finished scan as "treeStart", a "node" per node but Unknown Space, "treeEnd".
// The first failed write ends it; what was written stays written.
std::expected<void, PipeError> encode_result_tree(ByteSink& sink, std::uint64_t target_index,
                                                  const scanner::CompletedScan& scan);

}  // namespace tallowbee::elevation
