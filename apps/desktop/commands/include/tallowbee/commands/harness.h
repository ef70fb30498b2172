// Runs one command's argument decoding and result encoding in-process, the way the dispatcher
// will, with a stand-in body: tests drive the contract from a JSON text as the page does.
//
//   auto reply = run_command<"get_item_inspection">(R"({"request":["7",12]})",
//                                                   [](const auto& command, auto&&... args) {
//                                                     ...
//                                                     return outcome;
//                                                   });
//
// The body is called with the command's table entry and its decoded wire arguments, and must
// answer the command's Outcome (its value, or for a fallible command std::expected<value,
// CommandError>). A call that names its command as a template argument compiles that command's
// decoding and encoding alone; a call with the name as a value (an unknown one included)
// compiles them for every command of the table, once per body.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "tallowbee/commands/command_table.h"
#include "tallowbee/commands/decode.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/json/reader.h"

namespace tallowbee::commands {

// A command's name as a template argument: run_command<"start_scan">(...).
template <std::size_t N>
struct CommandName {
  char text[N]{};
  consteval CommandName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The table position of the command named `Name`; kCommandCount when none has it. A template,
// so that only a file that names a command this way pays for the search.
template <CommandName Name>
inline constexpr std::size_t kCommandIndex = []<std::size_t... I>(std::index_sequence<I...>) {
  std::size_t found = kCommandCount;
  static_cast<void>(((std::get<I>(kCommandTable).name == Name.view() ? (found = I, true) : false) ||
                     ...));
  return found;
}(std::make_index_sequence<kCommandCount>{});

// The reply to a call of command I of the table.
template <std::size_t I, class Body>
Reply run_command_at(const Payload& payload, Body&& body) {
  static constexpr auto& command = std::get<I>(kCommandTable);
  auto arguments = decode_arguments(command, payload);
  if (!arguments) return failure_reply(arguments.error());
  return std::apply(
      [&](auto&... decoded) { return reply(body(command, std::move(decoded)...)); }, *arguments);
}

namespace detail {
// The argument object of a JSON text. A text that is not JSON is a failure reply naming the
// parse error, which the real shell never hands over.
inline std::expected<Payload, Reply> payload_of(std::string_view arguments_json) {
  auto parsed = json::parse(arguments_json);
  if (!parsed) return std::unexpected(failure_reply("not a JSON text: " + parsed.error().message));
  return Payload{std::move(*parsed)};
}
}  // namespace detail

// The reply to a call of the command named `Name`; a name no command has does not compile.
template <CommandName Name, class Body>
Reply run_command(const Payload& payload, Body&& body) {
  static_assert(kCommandIndex<Name> < kCommandCount, "no command of the table has this name");
  return run_command_at<kCommandIndex<Name>>(payload, body);
}

template <CommandName Name, class Body>
Reply run_command(std::string_view arguments_json, Body&& body) {
  auto payload = detail::payload_of(arguments_json);
  if (!payload) return std::move(payload).error();
  return run_command<Name>(*payload, body);
}

// The reply to a call of `name`, or none when no command has that name.
template <class Body>
std::optional<Reply> run_command(std::string_view name, const Payload& payload, Body&& body) {
  std::optional<Reply> answer;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_cast<void>(((std::get<I>(kCommandTable).name == name
                            ? (answer = run_command_at<I>(payload, body), true)
                            : false) ||
                       ...));
  }(std::make_index_sequence<kCommandCount>{});
  return answer;
}

template <class Body>
std::optional<Reply> run_command(std::string_view name, std::string_view arguments_json,
                                 Body&& body) {
  auto payload = detail::payload_of(arguments_json);
  if (!payload) return std::move(payload).error();
  return run_command(name, *payload, body);
}

}  // namespace tallowbee::commands
