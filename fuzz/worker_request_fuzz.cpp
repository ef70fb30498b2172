// The worker's reading of its request: any input is refused or read, and a request read
// writes back to one that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace worker = tallowbee::inspection_worker;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = worker::decode_request(text);
  if (!request) return 0;
  const auto written = worker::encode_request(*request);
  if (!written) std::abort();
  const auto again = worker::decode_request(*written);
  if (!again || *again != *request) std::abort();
  return 0;
}
