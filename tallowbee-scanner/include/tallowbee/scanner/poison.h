// The scanner's names for the poisoning lock: a ScanFault ends a scan as failed.
#pragma once

#include "tallowbee/base/poison_lock.h"

namespace tallowbee::scanner {

using ScanFault = base::Fault;
using base::PoisonLock;
using base::raise_fault;

}  // namespace tallowbee::scanner
