// The errors of the elevation pipe and of one elevated rescan attempt. Each is a small value
// whose message() is the exact text the user, the helper's standard error or the other
// program sees; an ElevationError's text becomes the command's error message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::elevation {

// One failed operation on the pipe.
class PipeError {
 public:
  enum class Kind : std::uint8_t { Windows, Io, FrameTooLarge, Closed, Json };

  // A pipe call failed with a Win32 error code.
  static PipeError windows(std::uint32_t code) { return {Kind::Windows, code, {}}; }
  // A read, write or handle operation failed; `text` is the OS error text.
  static PipeError io(std::string text) { return {Kind::Io, 0, std::move(text)}; }
  static PipeError io(const platform::HostError& error) { return io(error.os_error_message()); }
  static PipeError frame_too_large() { return {Kind::FrameTooLarge, 0, {}}; }
  static PipeError closed() { return {Kind::Closed, 0, {}}; }
  // Encoding or decoding a message failed; `text` is the reader's or writer's own.
  static PipeError json(std::string text) { return {Kind::Json, 0, std::move(text)}; }

  Kind kind() const { return kind_; }
  std::uint32_t code() const { return code_; }
  std::string message() const;

  friend bool operator==(const PipeError&, const PipeError&) = default;

 private:
  PipeError(Kind kind, std::uint32_t code, std::string text)
      : kind_(kind), code_(code), text_(std::move(text)) {}

  Kind kind_;
  std::uint32_t code_;
  std::string text_;
};

// A failure to create the one server instance.
class PipeServerError {
 public:
  enum class Kind : std::uint8_t { Security, FirstInstanceUnavailable, Create };

  static PipeServerError security(std::string detail) {
    return {Kind::Security, 0, std::move(detail)};
  }
  static PipeServerError first_instance_unavailable(std::uint32_t code) {
    return {Kind::FirstInstanceUnavailable, code, {}};
  }
  static PipeServerError create(std::uint32_t code) { return {Kind::Create, code, {}}; }

  Kind kind() const { return kind_; }
  std::uint32_t code() const { return code_; }
  std::string message() const;

  friend bool operator==(const PipeServerError&, const PipeServerError&) = default;

 private:
  PipeServerError(Kind kind, std::uint32_t code, std::string detail)
      : kind_(kind), code_(code), detail_(std::move(detail)) {}

  Kind kind_;
  std::uint32_t code_;
  std::string detail_;
};

// The failure of one elevated rescan attempt, at any step of the helper conversation or of
// the merge.
class ElevationError {
 public:
  enum class Kind : std::uint8_t { Pipe, Start, ClientMismatch, Helper, Exit, Protocol, Merge };

  static ElevationError pipe(std::string text) { return {Kind::Pipe, std::move(text)}; }
  static ElevationError pipe(const PipeError& error) { return pipe(error.message()); }
  // `system_text` is the OS error text of the failed start.
  static ElevationError start(std::string system_text) {
    return {Kind::Start, std::move(system_text)};
  }
  static ElevationError client_mismatch(std::int32_t expected,
                                        std::optional<std::int32_t> received);
  static ElevationError helper(std::string text) { return {Kind::Helper, std::move(text)}; }
  // The helper's exit code when it fits a signed 32-bit number; none else.
  static ElevationError exit(std::optional<std::int32_t> code);
  static ElevationError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static ElevationError merge(std::string text) { return {Kind::Merge, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The carried text (the detail after the variant's own words).
  const std::string& text() const { return text_; }
  std::string message() const;

  friend bool operator==(const ElevationError&, const ElevationError&) = default;

 private:
  ElevationError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace tallowbee::elevation
