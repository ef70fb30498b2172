// The machine's risk rules, as the cleanup side names them: the back end builds them, once for
// every caller (see tallowbee/backend/risk_rules.h).
#pragma once

#include "tallowbee/backend/risk_rules.h"

namespace tallowbee::cleanup {

using backend::host_locations;
using backend::known_folder_path;
using backend::KnownFolder;
using backend::LocationHost;
using backend::system_risk_rules;

}  // namespace tallowbee::cleanup
