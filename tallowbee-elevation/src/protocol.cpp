/*
 * Carries messages over a byte pipe as JSON documents, each ended by a line feed, and turns scan
 * results into the records that travel in them. Outgoing messages are encoded to text in full
 * before any byte reaches the sink; incoming bytes are cut into frames by FrameReader and then
 * decoded. FrameReader keeps bytes read past a line feed for its next call, so one reader has to
 * serve a stream from start to end. A finished scan goes out as a start message, one message per
 * node and an end message.
 */
#include "tallowbee/elevation/protocol.h"

#include <algorithm>
#include <cstring>

#include "pipe_codec.h"

namespace tallowbee::elevation {
namespace {

template <class Message>
std::expected<std::string, PipeError> encode_any(const Message& message) {
  auto text = detail::encode(message);
  if (!text) return std::unexpected(PipeError::json(std::move(text).error()));
  return std::move(*text);
}

// Encoding finishes before the first write, so a message with an invalid path sends nothing at
// all.
template <class Message>
std::expected<void, PipeError> write_any(ByteSink& sink, const Message& message) {
  auto text = encode_any(message);
  if (!text) return std::unexpected(std::move(text).error());
  // Length without the line feed, used to sort failures. For a 100-byte document the frame is 101
  // bytes: a failure after 40 bytes becomes a JSON error holding the sink's message, while one
  // after 100, with just the line feed left, is returned unchanged.
  const std::size_t document = text->size();
  text->push_back('\n');
  // One write for the whole frame; the failure's kind says which part was going out.
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto written = sink.write_some(rest);
    if (!written) {
      const std::size_t sent = text->size() - rest.size();
      if (sent < document) return std::unexpected(PipeError::json(written.error().message()));
      return std::unexpected(written.error());
    }
    // The sink may take part of the text, and the loop offers the remainder again. The std::min
    // matters because remove_prefix is undefined for a count beyond the view's size.
    rest.remove_prefix(std::min(*written, rest.size()));
  }
  return {};
}

WireNodeKind wire_kind(storage::NodeKind kind) {
  using Variant = storage::NodeKind::Variant;
  switch (kind.variant()) {
    case Variant::Drive: return WireNodeKind::Drive;
    case Variant::Folder: return WireNodeKind::Folder;
    case Variant::File: return WireNodeKind::File;
    case Variant::Restricted: return WireNodeKind::Restricted;
    case Variant::NameSurrogate:
      // Relies on surrogate_kind() holding a value whenever the variant is NameSurrogate.
      switch (*kind.surrogate_kind()) {
        case storage::NameSurrogateKind::SymbolicLink: return WireNodeKind::SymbolicLink;
        case storage::NameSurrogateKind::Junction: return WireNodeKind::Junction;
        case storage::NameSurrogateKind::VolumeMountPoint: return WireNodeKind::VolumeMountPoint;
        case storage::NameSurrogateKind::Other: return WireNodeKind::OtherLink;
      }
      break;
    case Variant::UnknownSpace: break;
  }
  return WireNodeKind::OtherLink;  // Unknown Space is never sent
}

WireNode wire_node(const storage::StorageNodes& nodes, storage::NodeId id,
                   const std::vector<std::uint64_t>& modified_times) {
  WireNode node;
  node.id = id;
  node.parent_id = nodes.parent(id);
  node.path = nodes.path(id);
  node.kind = wire_kind(nodes.kind(id));
  // A node without a measured size keeps WireNode's own defaults for both byte counts.
  if (auto measured = nodes.measured_size(id)) {
    node.logical_bytes = measured->logical_bytes;
    node.size_on_disk_bytes = measured->size_on_disk_bytes;
  }
  const storage::EntryFlags flags = nodes.flags(id);
  node.flags = {flags.cloud_only(), flags.compressed(), flags.sparse(), flags.deduplicated()};
  if (auto identity = nodes.identity(id)) {
    node.identity = WireIdentity{identity->volume_serial, identity->file_id};
  }
  node.link_target = nodes.link_target(id);
  // modified_times is indexed by node id; an id beyond its end is sent as 0.
  node.modified_at_epoch_seconds = id < modified_times.size() ? modified_times[id] : 0;
  return node;
}

}  // namespace

FrameReader::FrameReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), buffer_(kFrameReaderBuffer) {}

// Returns one frame with its line feed still attached. Text cut off by the end of the stream is
// returned as a frame without one, and closed is reported only if no byte was gathered.
std::expected<std::string, PipeError> FrameReader::next_frame() {
  // One byte above the maximum, so that an oversized frame shows itself without being read whole:
  // kMaxFrameBytes bytes, line feed included, pass, and one more is refused.
  constexpr std::size_t kReadLimit = kMaxFrameBytes + 1;
  std::string frame;
  while (frame.size() < kReadLimit) {
    // The source is asked for more only when the buffered bytes are used up, since read_some
    // overwrites the buffer from its beginning.
    if (start_ == end_) {
      auto read = source_->read_some(buffer_);
      if (!read) return std::unexpected(std::move(read).error());
      if (*read == 0) break;
      start_ = 0;
      end_ = *read;
    }
    const std::size_t available = std::min(end_ - start_, kReadLimit - frame.size());
    const char* begin = buffer_.data() + start_;
    const void* line_feed = std::memchr(begin, '\n', available);
    // Counts the line feed in. With "ab\ncd" buffered, 3 bytes are taken and start_ moves to "cd",
    // where the next call begins.
    const std::size_t taken =
        line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - begin) + 1
                  : available;
    frame.append(begin, taken);
    start_ += taken;
    if (line_feed) break;
  }
  if (frame.empty()) return std::unexpected(PipeError::closed());
  if (frame.size() >= kReadLimit) return std::unexpected(PipeError::frame_too_large());
  return frame;
}

std::expected<std::string, PipeError> encode_message(const HostMessage& message) {
  return encode_any(message);
}

std::expected<std::string, PipeError> encode_message(const HelperMessage& message) {
  return encode_any(message);
}

std::expected<HelperMessage, std::string> decode_helper_message(std::string_view frame) {
  return detail::decode_frame<HelperMessage>(frame);
}

std::expected<HostMessage, std::string> decode_host_message(std::string_view frame) {
  return detail::decode_frame<HostMessage>(frame);
}

template <class Message>
std::expected<Message, PipeError> read_pipe_frame(FrameReader& reader) {
  auto frame = reader.next_frame();
  if (!frame) return std::unexpected(std::move(frame).error());
  auto message = detail::decode_frame<Message>(*frame);
  // Text that cannot be decoded becomes a JSON error, while a failure of next_frame, such as
  // closed, passes through with its own kind.
  if (!message) return std::unexpected(PipeError::json(std::move(message).error()));
  return std::move(*message);
}

// The template is defined in this source file, so other files can link only against the
// instantiations named here; a further message type needs its own line.
template std::expected<HelperMessage, PipeError> read_pipe_frame<HelperMessage>(FrameReader&);
template std::expected<HostMessage, PipeError> read_pipe_frame<HostMessage>(FrameReader&);

std::expected<void, PipeError> write_pipe_frame(ByteSink& sink, const HostMessage& message) {
  return write_any(sink, message);
}

std::expected<void, PipeError> write_pipe_frame(ByteSink& sink, const HelperMessage& message) {
  return write_any(sink, message);
}

// Whole milliseconds, rounded down and capped at the largest 64-bit value: 2 seconds and
// 345,678,901 nanoseconds give 2 * 1000 + 345 = 2345.
std::uint64_t elapsed_millis(std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  const std::uint64_t part = nanoseconds / 1'000'000;
  // Dividing the limit tests for overflow without causing it; multiplying first would wrap around
  // and give a small number.
  if (seconds > (kMax - part) / 1000) return kMax;
  return seconds * 1000 + part;
}

WireScanStatus wire_scan_status(scanner::ScanState state) {
  switch (state) {
    case scanner::ScanState::Queued: return WireScanStatus::Queued;
    case scanner::ScanState::Running: return WireScanStatus::Running;
    case scanner::ScanState::Completed: return WireScanStatus::Completed;
    case scanner::ScanState::Cancelled: return WireScanStatus::Cancelled;
    // Stale is sent as Failed, so the receiver cannot tell the two apart.
    case scanner::ScanState::Failed:
    case scanner::ScanState::Stale: return WireScanStatus::Failed;
  }
  return WireScanStatus::Failed;
}

ProgressEvent progress_event(std::uint64_t target_index,
                             const scanner::ProgressSnapshot& snapshot) {
  // A negative duration is raised to 0 before the casts below, which would otherwise turn it into
  // a huge unsigned number.
  const auto nanoseconds = std::max<std::int64_t>(snapshot.elapsed.count(), 0);
  ProgressEvent event;
  event.target_index = target_index;
  event.current_path = snapshot.current_path;
  event.files_discovered = snapshot.files_discovered;
  event.folders_discovered = snapshot.folders_discovered;
  event.bytes_measured = snapshot.bytes_measured;
  event.inaccessible_item_count = snapshot.inaccessible_item_count;
  event.elapsed_millis = elapsed_millis(static_cast<std::uint64_t>(nanoseconds / 1'000'000'000),
                                        static_cast<std::uint32_t>(nanoseconds % 1'000'000'000));
  event.status = wire_scan_status(snapshot.state);
  return event;
}

// Sends TreeStart, the nodes in rising id order, then TreeEnd. The first failed write ends the
// sending, so TreeEnd goes out only after all the node messages were written.
std::expected<void, PipeError> encode_result_tree(ByteSink& sink, std::uint64_t target_index,
                                                  const scanner::CompletedScan& scan) {
  const storage::StorageTree& tree = scan.tree;
  helper::TreeStart start{target_index, std::nullopt};
  start.file_system = tree.file_system;
  if (auto written = write_pipe_frame(sink, HelperMessage{start}); !written) return written;
  const storage::StorageNodes& nodes = tree.nodes;
  for (storage::NodeId id = 0; id < nodes.size(); ++id) {
    // Skipped nodes leave a gap in the ids sent; the rest keep their numbers, so the parent ids
    // still match.
    if (nodes.kind(id) == storage::NodeKind::unknown_space()) continue;
    helper::Node message{target_index, wire_node(nodes, id, scan.modified_times)};
    if (auto written = write_pipe_frame(sink, HelperMessage{std::move(message)}); !written) {
      return written;
    }
  }
  return write_pipe_frame(sink, HelperMessage{helper::TreeEnd{target_index}});
}

ElevatedVolume elevated_volume(const storage::VolumeUsage& usage) {
  return {usage.used_bytes, usage.file_system};
}

}  // namespace tallowbee::elevation
