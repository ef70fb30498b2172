// Any byte string into the JSON reader. A refusal names a byte inside the text; an accepted
// text, written back compactly, reads again to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowbee::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse(text);
  if (!parsed) {
    TALLOWBEE_FUZZ_CHECK(parsed.error().offset <= size);
    return 0;
  }
  const std::string written = to_json(*parsed);
  const auto again = parse(written);
  TALLOWBEE_FUZZ_CHECK(again.has_value());
  TALLOWBEE_FUZZ_CHECK(to_json(*again) == written);
  return 0;
}
