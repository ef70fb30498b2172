/*
 * Passes the name on unchanged to the platform's call for the current thread.
 */
#include "thread_name.h"

#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {

void name_this_thread(const std::string& name) { platform::set_current_thread_name(name); }

}  // namespace tallowbee::scanner
