// How a command body fails on a broken invariant (a poisoned registry, a tree without its
// root): it throws BackendFault, the base library's fault under the back end's name, so one
// type is caught however deep it was raised. Every back-end, store or registry guard the
// exception unwinds through is poisoned, so the state it guarded is never read again as if it
// were whole. The dispatcher catches whatever escapes a body, reports it and rejects only that
// invocation with a bare string: never silence, never the end of the process. A fault on a
// scanner thread (in a progress sink) is swallowed there; the scan goes on.
#pragma once

#include <exception>
#include <string>

#include "tallowbee/base/poison_lock.h"

namespace tallowbee::backend {

using BackendFault = base::Fault;

[[noreturn]] inline void raise_backend_fault(const std::string& text) { base::raise_fault(text); }

// What a fault carries, for a caller that reports it.
inline std::string command_fault_text(const std::exception_ptr& fault) {
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
  }
  return "The command failed unexpectedly";
}

}  // namespace tallowbee::backend
