/*
 * Runs one scan request received over a local pipe and streams the answers back on the same
 * connection. helper_main checks the arguments, the name and the server's process before it reads
 * a message, then serve_request validates the request and scan_targets takes its targets one after
 * another. Each available target is opened, checked and scanned, with progress forwarded first and
 * the tree encoded after it, so answers leave in target order. The complete message is sent only
 * when no failure has ended the loop early. Failures end in fail, which gives the line on standard
 * error and exit code 1.
 */
#include "helper_main.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <variant>

#include "tallowbee/elevation/pipe.h"
#include "tallowbee/elevation/protocol.h"
#include "tallowbee/elevation/request.h"
#include "tallowbee/platform/child_process.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::scan_helper {
namespace {

using namespace std::chrono_literals;
using elevation::HelperMessage;
using elevation::PipeConnection;

// Longest single wait for progress. A wait that runs out only starts the next one, so this sets no
// limit on how long a scan may take.
constexpr auto kProgressWait = 250ms;

// The one line a failed run writes; nothing else ever goes to the standard streams.
int fail(std::string_view text) {
  // A string_view need not end in a null byte, so the text is written by its length.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return 1;
}

// States after which scan_targets stops asking for progress and collects the outcome.
bool final_state(scanner::ScanState state) {
  return state == scanner::ScanState::Completed || state == scanner::ScanState::Cancelled ||
         state == scanner::ScanState::Failed;
}

// Volume facts are set only for a full root that came with them. Otherwise volume_usage stays
// unset, which scan_targets later takes as the sign to drop the tree's file system.
scanner::ScanOptions options_for(const elevation::ValidatedScanRequest& request,
                                 const std::string& target) {
  scanner::ScanOptions options;
  options.root = target;
  options.risk_rules = storage::RiskRules{};  // no rules and no known locations: risks are not sent
  if (request.mode == elevation::ElevatedScanMode::FullRoot && request.volume) {
    // Indexed by the number of the request's file system value, so the order must match that enum
    // and its values must stay within 0 to 4.
    static constexpr storage::FileSystemKind kFileSystems[] = {
        storage::FileSystemKind::Ntfs, storage::FileSystemKind::ReFs, storage::FileSystemKind::Fat32,
        storage::FileSystemKind::ExFat, storage::FileSystemKind::Other};
    options.drive_scan = true;
    options.volume_usage = storage::VolumeUsage{
        request.volume->used_bytes, kFileSystems[static_cast<std::size_t>(request.volume->file_system)]};
  }
  return options;
}

// Sends a "failure" and fails with `text`, or with the write's own failure.
int send_failure(PipeConnection& connection, const std::string& text) {
  // The exit code is 1 either way; a write that fails only changes which text reaches standard
  // error.
  auto written = elevation::write_pipe_frame(connection.writer(), HelperMessage{elevation::helper::Failure{text}});
  if (!written) return fail(written.error().message());
  return fail(text);
}

// The validated folder opened once, through no link, and still at its final path; the
// scan then reads the root from this descriptor alone.
std::optional<platform::UniqueFd> open_validated(const std::string& final_path) {
  auto fd = platform::open_directory(final_path);
  if (!fd) return std::nullopt;
  // The path is asked of the open descriptor, not of the name, so a folder that now lies elsewhere
  // is refused. A path that cannot be read counts as a mismatch.
  auto now = platform::final_path_of(fd->get());
  if (!now || !elevation::same_final_path(*now, final_path)) return std::nullopt;
  return std::move(*fd);
}

int scan_targets(PipeConnection& connection, const elevation::ValidatedScanRequest& request,
                 const TargetHooks& hooks) {
  const auto send = [&](HelperMessage message) {
    return elevation::write_pipe_frame(connection.writer(), message);
  };
  // The index counts unavailable targets too, so the receiver can match answers to its request:
  // with the second of three gone, the answers still carry 0, 1 and 2.
  for (std::size_t index = 0; index < request.targets.size(); ++index) {
    const auto& target = request.targets[index];
    if (!target) {
      if (auto sent = send(elevation::helper::TargetUnavailable{index}); !sent) {
        return fail(sent.error().message());
      }
      continue;
    }
    if (hooks.before_open) hooks.before_open(index);
    auto folder = open_validated(*target);
    if (!folder) {
      // A full root that cannot be opened ends the run, while a top-up gives up this target alone
      // and goes on.
      if (request.mode == elevation::ElevatedScanMode::FullRoot) {
        return send_failure(connection,
                            elevation::ElevatedRequestError::target_unavailable(*target).message());
      }
      if (auto sent = send(elevation::helper::TargetUnavailable{index}); !sent) {
        return fail(sent.error().message());
      }
      continue;
    }
    if (hooks.before_scan) hooks.before_scan(index);
    // The descriptor moves into the reader, so folder must not be used after this. The manager
    // serves this one target and the next target gets its own.
    auto manager = scanner::ScanManager::create(
        scanner::scan_pool_size(scanner::available_processors()),
        scanner::host_directory_reader(std::move(*folder), *target));
    if (!manager) return fail(manager.error().message());
    const scanner::ScanOptions options = options_for(request, *target);
    scanner::ScanHandle scan = manager->start(options);
    while (true) {
      auto received = scan.progress().recv_for(kProgressWait);
      // Disconnected means no further snapshot can come. Another status, such as a wait that ran
      // out, just goes round again.
      if (auto* status = std::get_if<scanner::RecvStatus>(&received)) {
        if (*status == scanner::RecvStatus::Disconnected) break;
        continue;
      }
      const auto& snapshot = std::get<scanner::ProgressSnapshot>(received);
      elevation::helper::Event event{elevation::progress_event(index, snapshot)};
      if (auto sent = send(std::move(event)); !sent) return fail(sent.error().message());
      // Tested after the send, so the final snapshot reaches the receiver before the tree does.
      if (final_state(snapshot.state)) break;
    }
    // Waiting gives up the handle, so progress has to be read before this point.
    scanner::ScanOutcome outcome = std::move(scan).wait();
    if (auto* done = std::get_if<scanner::CompletedScan>(&outcome)) {
      // Only a volume root scan with the volume's facts names a file system.
      if (!options.volume_usage) done->tree.file_system.reset();
      if (auto sent = elevation::encode_result_tree(connection.writer(), index, *done); !sent) {
        return fail(sent.error().message());
      }
      continue;
    }
    const auto& failure = std::get<scanner::ScanFailure>(outcome);
    // Handled like a folder that could not be opened, except that a full root reports the scan's
    // own message.
    if (request.mode == elevation::ElevatedScanMode::FullRoot) {
      return send_failure(connection, failure.message());
    }
    if (auto sent = send(elevation::helper::TargetUnavailable{index}); !sent) {
      return fail(sent.error().message());
    }
  }
  // Reached once each target has its tree or its unavailable answer, so even a top-up with no
  // folder left to scan ends in complete and exit code 0.
  if (auto sent = send(elevation::helper::Complete{}); !sent) return fail(sent.error().message());
  return 0;
}

}  // namespace

int helper_main(const std::vector<std::string>& arguments) {
  // The count is tested first, so neither element is read from a vector that is too short.
  if (arguments.size() != 2 || arguments[0] != "--pipe") return fail(kUsageText);
  const std::string& name = arguments[1];
  if (!scanner::is_valid_unicode(name)) return fail("pipe name must be Unicode");

  auto connection = elevation::open_pipe_client(name);
  if (!connection) return fail(connection.error().message());
  // Only the process that started this one through the prompt may give it work.
  if (connection->server_process_id() != platform::parent_process_id()) {
    return fail("the pipe's server is not the process that started the scan helper");
  }

  // Read only after the process check, so a server that is not the parent gets no request carried
  // out.
  auto message = elevation::read_pipe_frame<elevation::HostMessage>(connection->reader());
  if (!message) return fail(message.error().message());
  return serve_request(*connection, std::get<elevation::ScanMessage>(std::move(*message)).request);
}

int serve_request(PipeConnection& connection, elevation::ElevatedScanRequest request,
                  const TargetHooks& hooks) {
  auto validated = elevation::validate_scan_request(std::move(request));
  // A refused request is answered by one failure message, and no scan starts.
  if (!validated) return send_failure(connection, validated.error().message());
  return scan_targets(connection, *validated, hooks);
}

}  // namespace tallowbee::scan_helper
