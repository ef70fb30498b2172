// The script the shell runs in every page before the page's own scripts. One core, shared by
// the WebKit window and the loopback test bridge, installs the bridge object
// __TALLOWBEE_BRIDGE__ (its presence tells the page it runs inside the shell) with
// invoke(command, args) and openChannel(receive), delivers channel messages with their index,
// and starts a window move on a primary press that lands on an element marked
// data-tallowbee-drag-region="true" itself. Each transport adds the glue that carries calls.
#pragma once

#include <string>
#include <string_view>

namespace tallowbee::shell {

// Defines the read-only flag __TALLOWBEE_OPERATOR_LIVE_VERIFICATION__ in the page.
inline constexpr std::string_view kLiveVerificationScript =
    "Object.defineProperty(globalThis,'__TALLOWBEE_OPERATOR_LIVE_VERIFICATION__',{value:true,"
    "writable:false,configurable:false});";

// Whether the value of TALLOWBEE_LIVE_TELEMETRY_VERIFICATION turns the flag on: exactly "1".
bool live_verification_requested(const char* value);

enum class Transport { webkit, loopback };

// The whole initialisation script for a transport, with the flag's script when asked for.
std::string initialisation_script(Transport transport, bool live_verification);

}  // namespace tallowbee::shell
