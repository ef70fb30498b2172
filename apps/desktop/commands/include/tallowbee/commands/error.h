// CommandError: the one error value that every fallible command answers to the page.
#pragma once

#include <string>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

struct CommandError {
  // A finished sentence for the user: the display text of the failure in the subsystem that
  // owns the command.
  std::string message{};

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

template <>
struct WireShape<CommandError> {
  static constexpr TypeInfo info{
      "CommandError", declared_here(kErrorModule),
      " The one error shape that every fallible command returns across the bridge to the\n"
      " front end. It is minimal for now: a `kind` discriminant may be added later, once the\n"
      " classification of errors settles."};
  static constexpr auto fields = json::FieldList{field("message", &CommandError::message)};
};

}  // namespace tallowbee::commands
