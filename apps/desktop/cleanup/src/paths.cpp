#include "tallowbee/cleanup/paths.h"

#include "tallowbee/storage/windows_path.h"

namespace tallowbee::cleanup {

bool same_normalized_path(std::string_view a, std::string_view b) {
  return storage::normalize_windows_path(a) == storage::normalize_windows_path(b);
}

}  // namespace tallowbee::cleanup
