// A command name, a line feed and any byte string as its argument object, through the argument
// decoder and a stand-in body, as the shell runs a call from the page. Every call of a known
// command is answered, and every answer is one JSON text; a refusal is a plain JSON string.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "fuzz_check.h"
#include "tallowbee/commands/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowbee;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view name = input.substr(0, line_end);
  const auto arguments = json::parse(input.substr(line_end + 1));
  if (!arguments) return 0;  // the shell hands over parsed JSON only

  bool known = false;
  commands::for_each_command([&](const auto& command) { known |= command.name == name; });
  const auto reply = commands::run_command(
      name, commands::Payload{*arguments}, [](const auto& command, auto&&...) {
        return commands::Outcome<std::remove_cvref_t<decltype(command)>>{};
      });
  TALLOWBEE_FUZZ_CHECK(reply.has_value() == known);
  if (!reply) return 0;
  const auto answer = json::parse(reply->json);
  TALLOWBEE_FUZZ_CHECK(answer.has_value());
  if (!reply->success) TALLOWBEE_FUZZ_CHECK(answer->is_string());
  return 0;
}
