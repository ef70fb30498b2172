// A host layer error in the form the scanner's host interfaces report it.
#pragma once

#include "tallowbee/platform/host_error.h"
#include "tallowbee/scanner/windows_fs.h"

namespace tallowbee::scanner::detail {

inline HostFailure failure_of(const platform::HostError& error) {
  return {error.hresult(), error.message()};
}

}  // namespace tallowbee::scanner::detail
