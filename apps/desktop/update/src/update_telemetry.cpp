/*
 * Maps each update operation to its fixed text, with "update_check" for a value outside the three
 * listed.
 */
#include "tallowbee/update/update_telemetry.h"

namespace tallowbee::update {

std::string_view operation_name(UpdateOperation operation) {
  switch (operation) {
    case UpdateOperation::update_check: return "update_check";
    case UpdateOperation::update_download: return "update_download";
    case UpdateOperation::update_install: return "update_install";
  }
  return "update_check";
}

}  // namespace tallowbee::update
