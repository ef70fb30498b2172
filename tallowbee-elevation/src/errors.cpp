/*
 * Turns failures of the pipe, the pipe server and the elevated run into the texts a user or log
 * sees. Each message() picks fixed wording by kind and joins it to the number or text stored in
 * the error. The factories for a client mismatch and an exit code format their detail at
 * construction, so message() later just puts the prefix before it.
 */
#include "tallowbee/elevation/errors.h"

namespace tallowbee::elevation {
namespace {

// An optional number as the texts write it: "Some(5)" or "None".
std::string optional_text(std::optional<std::int32_t> value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string PipeError::message() const {
  switch (kind_) {
    case Kind::Windows: return "named pipe operation failed (" + std::to_string(code_) + ")";
    case Kind::Io: return text_;
    case Kind::FrameTooLarge: return "named pipe frame exceeds the size limit";
    case Kind::Closed: return "named pipe closed before the next frame";
    case Kind::Json: return text_;
  }
  // Reached when kind_ holds none of the listed values. The switch has no default, so a compiler
  // can warn when a new kind lacks its text.
  return text_;
}

std::string PipeServerError::message() const {
  switch (kind_) {
    case Kind::Security: return "could not secure named pipe: " + detail_;
    case Kind::FirstInstanceUnavailable:
      return "named pipe first instance is unavailable (" + std::to_string(code_) + ")";
    case Kind::Create: return "named pipe creation failed (" + std::to_string(code_) + ")";
  }
  return detail_;
}

// With 42 expected and no id received, message() gives "named pipe client process mismatch,
// expected 42, received None".
ElevationError ElevationError::client_mismatch(std::int32_t expected,
                                               std::optional<std::int32_t> received) {
  return {Kind::ClientMismatch,
          "expected " + std::to_string(expected) + ", received " + optional_text(received)};
}

// A missing code stays visible as "scan helper exited with None"; code 5 reads "Some(5)".
ElevationError ElevationError::exit(std::optional<std::int32_t> code) {
  return {Kind::Exit, optional_text(code)};
}

std::string ElevationError::message() const {
  switch (kind_) {
    case Kind::Pipe: return "named pipe failed: " + text_;
    case Kind::Start: return "scan helper could not start: " + text_;
    case Kind::ClientMismatch: return "named pipe client process mismatch, " + text_;
    case Kind::Helper: return "scan helper failed: " + text_;
    case Kind::Exit: return "scan helper exited with " + text_;
    case Kind::Protocol: return "scan helper protocol failed: " + text_;
    case Kind::Merge: return "elevated Scan could not merge: " + text_;
  }
  return text_;
}

}  // namespace tallowbee::elevation
