/*
 * Runs the host's side of the conversation with the helper: it checks who connected, sends one
 * scan request, then reads messages until the helper reports completion or failure or an error
 * occurs. Tree messages go to a ResultTreeAssembler, which enforces their order; progress events
 * go to the caller.
 */
#include "tallowbee/elevation/session.h"

#include <type_traits>

namespace tallowbee::elevation {

std::expected<ElevatedResults, ElevationError> run_helper_session(
    PipeConnection connection, const ElevatedScanRequest& request, std::int32_t helper_process_id,
    const ProgressForward& progress) {
  const std::optional<std::int32_t> client = connection.client_process_id();
  // A client without a known process id compares unequal too and is refused. This comes before the
  // request is written, so another process learns nothing of the paths in it.
  if (client != helper_process_id) {
    return std::unexpected(ElevationError::client_mismatch(helper_process_id, client));
  }
  if (auto sent = write_pipe_frame(connection.writer(), HostMessage{ScanMessage{request}}); !sent) {
    return std::unexpected(ElevationError::pipe(sent.error()));
  }
  ResultTreeAssembler assembler(request.mode, request.targets.size(), request.volume);
  while (true) {
    auto message = read_pipe_frame<HelperMessage>(connection.reader());
    if (!message) return std::unexpected(ElevationError::pipe(message.error()));
    // The visitor cannot return from the loop, so it leaves its outcome in these three variables,
    // which are read after the visit. An expected<void> starts out as success, so messages that
    // set nothing simply continue the loop.
    std::expected<void, ElevationError> handled;
    bool complete = false;
    std::optional<std::string> failure;
    std::visit(
        [&](auto& m) {
          using M = std::remove_cvref_t<decltype(m)>;
          if constexpr (std::is_same_v<M, helper::Event>) {
            const ProgressEvent& event = std::get<ProgressEvent>(m.event);
            if (event.current_path.find('\0') != std::string::npos) {
              handled = std::unexpected(
                  ElevationError::protocol("a progress event has a NUL character in its path"));
            } else if (progress) {
              progress(event);
            }
          } else if constexpr (std::is_same_v<M, helper::TreeStart>) {
            handled = assembler.start_tree(m.target_index, m.file_system);
          } else if constexpr (std::is_same_v<M, helper::Node>) {
            handled = assembler.add_node(m.target_index, m.node);
          } else if constexpr (std::is_same_v<M, helper::TreeEnd>) {
            handled = assembler.end_tree(m.target_index);
          } else if constexpr (std::is_same_v<M, helper::TargetUnavailable>) {
            handled = assembler.skip_target(m.target_index);
          } else if constexpr (std::is_same_v<M, helper::Complete>) {
            complete = true;
          } else {
            failure = std::move(m.message);
          }
        },
        *message);
    if (!handled) return std::unexpected(std::move(handled).error());
    if (failure) return std::unexpected(ElevationError::helper(std::move(*failure)));
    // Whatever the helper writes after "complete" is never read.
    if (complete) {
      auto results = std::move(assembler).finish();
      // The later merge needs the requested paths to accept results for ordinary folders.
      if (results) results->requested_targets = request.targets;
      return results;
    }
  }
}

}  // namespace tallowbee::elevation
