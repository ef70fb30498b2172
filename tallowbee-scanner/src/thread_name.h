// Names the calling thread with its full system name.
#pragma once

#include <string>

namespace tallowbee::scanner {

void name_this_thread(const std::string& name);

}  // namespace tallowbee::scanner
