// The process's own standard input and output, for a console program that reads one request
// and answers one line.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// Reads standard input until its end or until `limit` bytes have arrived, whichever comes
// first; the caller tells the two apart by the length.
std::expected<std::string, HostError> read_standard_input(std::size_t limit);

// Writes all of `text` to standard output.
std::expected<void, HostError> write_standard_output(std::string_view text);

}  // namespace tallowbee::platform
