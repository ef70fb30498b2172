// Runs one command's argument decoding and result encoding in-process, the way the dispatcher
// will, with a stand-in body: tests drive the contract from a JSON text as the page does.
//
//   auto reply = run_command("get_item_inspection", R"({"request":["7",12]})",
//                            [](const auto& command, auto&&... args) { ... return outcome; });
//
// The body is called with the command's table entry and its decoded wire arguments, and must
// answer the command's Outcome (its value, or for a fallible command std::expected<value,
// CommandError>).
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "tallowbee/commands/command_table.h"
#include "tallowbee/commands/decode.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/json/reader.h"

namespace tallowbee::commands {

// The reply to a call of `name`, or none when no command has that name.
template <class Body>
std::optional<Reply> run_command(std::string_view name, const Payload& payload, Body&& body) {
  std::optional<Reply> answer;
  with_command(name, [&](const auto& command) {
    auto arguments = decode_arguments(command, payload);
    if (!arguments) {
      answer = failure_reply(arguments.error());
      return;
    }
    answer = std::apply(
        [&](auto&... decoded) { return reply(body(command, std::move(decoded)...)); }, *arguments);
  });
  return answer;
}

// The same from the argument object's JSON text; a text that is not JSON is a failure reply
// naming the parse error, which the real shell never hands over.
template <class Body>
std::optional<Reply> run_command(std::string_view name, std::string_view arguments_json,
                                 Body&& body) {
  auto parsed = json::parse(arguments_json);
  if (!parsed) return failure_reply("not a JSON text: " + parsed.error().message);
  return run_command(name, Payload{std::move(*parsed)}, std::forward<Body>(body));
}

}  // namespace tallowbee::commands
