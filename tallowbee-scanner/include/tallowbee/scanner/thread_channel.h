// The scanner's names for the channels between its threads.
#pragma once

#include "tallowbee/base/thread_channel.h"

namespace tallowbee::scanner {

using base::bounded_channel;
using base::Receiver;
using base::RecvStatus;
using base::Sender;
using base::unbounded_channel;

}  // namespace tallowbee::scanner
