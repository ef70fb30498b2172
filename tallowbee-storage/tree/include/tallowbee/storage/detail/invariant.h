// The fixed-text stop of the storage code: a broken invariant of a tree or a snapshot is a
// programming error, never an input error.
#pragma once

#include <string_view>

namespace tallowbee::storage {

// Prints the text and aborts.
[[noreturn]] void stop_on_broken_invariant(std::string_view message);

}  // namespace tallowbee::storage
