// Reports fatal internal faults. A command body that throws fails only its command (the
// dispatcher catches it and answers a string rejection); an exception that escapes elsewhere
// ends the process through std::terminate. Both are reported through the recorder that
// set-up installs (diagnostics), then written to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace tallowbee::shell {

// The two failure kinds: a fault that carries a text, and any other.
inline constexpr std::string_view kTextFault = "text_payload";
inline constexpr std::string_view kOtherFault = "other_payload";
inline constexpr std::string_view kFaultSource = "native.panic_hook";

using FaultRecorder = std::function<void(std::string_view kind, std::string_view source)>;

// Installs the process-wide hook: the terminate handler reports and then calls the handler
// that was installed before it. `recorder` may be empty.
void install_failure_hook(FaultRecorder recorder);

// Reports the exception being handled now (call inside a catch block), with `where` naming
// what failed in the standard-error line.
void report_current_exception(std::string_view where);

}  // namespace tallowbee::shell
