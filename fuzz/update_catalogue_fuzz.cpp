// The update server's release catalogue into its reader, for either installer kind: any text
// is refused with one of the catalogue's own failures, or read to an offer that is newer than
// the running version and has an HTTPS address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "tallowbee/update/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowbee::update;
  static const ReleaseVersion current = *parse_release_version("1.0.0");
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const bool msi : {false, true}) {
    const auto offer = read_release_catalogue(body, current, msi);
    if (!offer) {
      const UpdaterFailure kind = offer.error().kind;
      TALLOWBEE_FUZZ_CHECK(
          kind == UpdaterFailure::invalid_catalogue || kind == UpdaterFailure::invalid_version ||
          kind == UpdaterFailure::platform_missing || kind == UpdaterFailure::other);
      TALLOWBEE_FUZZ_CHECK(!offer.error().message.empty());
      continue;
    }
    if (!*offer) continue;
    const auto offered = parse_release_version((*offer)->version);
    TALLOWBEE_FUZZ_CHECK(offered.has_value());
    TALLOWBEE_FUZZ_CHECK(compare_release_versions(*offered, current) > 0);
    TALLOWBEE_FUZZ_CHECK(compare_release_versions(current, *offered) < 0);
    TALLOWBEE_FUZZ_CHECK(compare_release_versions(*offered, *offered) == 0);
    TALLOWBEE_FUZZ_CHECK(is_https_url((*offer)->url));
  }
  return 0;
}
