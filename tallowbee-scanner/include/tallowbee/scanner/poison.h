// The scanner's names for the poisoning lock: a ScanFault ends a scan as failed.
#pragma once

#include "tallowbee/base/poison_lock.h"

namespace tallowbee::scanner {

using ScanFault = base::Fault;
using base::PoisonLock;
using base::PoisonSharedLock;
using base::raise_fault;
using base::TryLockStatus;

}  // namespace tallowbee::scanner
