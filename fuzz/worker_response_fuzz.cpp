// The main program's reading of a worker's answer: any text is refused or read, never more,
// and what is read writes back to an answer that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tallowbee/inspection/worker_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto response = tallowbee::inspection::parse_worker_response(text);
  if (!response) return 0;
  const auto written = tallowbee::inspection_worker::encode_response(*response);
  if (!written) std::abort();
  const auto again = tallowbee::inspection::parse_worker_response(*written);
  if (!again || *again != *response) std::abort();
  return 0;
}
