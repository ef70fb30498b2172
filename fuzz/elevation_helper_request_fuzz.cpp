// The helper's reading of the main program's request: one frame decoded, written back the
// same, and, when small, checked against the disk (which the check only reads).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tallowbee/elevation/protocol.h"
#include "tallowbee/elevation/request.h"

using namespace tallowbee::elevation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto message = decode_host_message(frame);
  if (!message) return 0;
  auto written = encode_message(*message);
  if (!written || decode_host_message(*written) != message) {
    std::fprintf(stderr, "broken invariant: a request reads back the same\n");
    std::abort();
  }
  const ElevatedScanRequest& request = std::get<ScanMessage>(*message).request;
  if (request.targets.size() <= 4) static_cast<void>(validate_scan_request(request));
  return 0;
}
