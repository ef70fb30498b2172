/*
 * Builds the reply of a failed command, its text written as a JSON string.
 */
#include "tallowbee/commands/encode.h"

namespace tallowbee::commands {

Reply failure_reply(std::string_view text) {
  std::string json;
  json.reserve(text.size() + 2);
  json::append_json_string(json, text);
  return {false, std::move(json)};
}

}  // namespace tallowbee::commands
