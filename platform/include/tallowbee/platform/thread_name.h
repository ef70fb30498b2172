// Thread names: the system's names ("tallowbee-scan-coordinator-12") are longer than
// the 15 bytes the Linux kernel keeps. The full name is kept in-process, readable for
// the calling thread and listed for all named threads; the kernel (and so ps, top
// and debuggers) gets a short form.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// Names the calling thread. The name lives until the thread ends or is renamed.
void set_current_thread_name(std::string_view full_name);

// The full name given to the calling thread; empty if it was never named here.
std::string current_thread_name();

struct NamedThread {
  int thread_id;  // the kernel's thread id
  std::string name;
};

// Every living thread named through set_current_thread_name, in no given order.
std::vector<NamedThread> named_threads();

// The kernel's form of a name: at most 15 bytes, "tallowbee-" shortened to "tb-",
// and when still too long the head cut so that the last part (the scan id, the pool
// index) survives. Cuts never split a UTF-8 sequence.
std::string kernel_thread_name(std::string_view full_name);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end; an error
// when the thread cannot be created.
std::expected<void, HostError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                        std::function<void()> work);

// The logical processors the calling thread may run on (its affinity, as a container's
// CPU set or a taskset leaves it), not every processor of the machine; nothing when the
// system cannot say.
std::optional<size_t> available_processor_count();

}  // namespace tallowbee::platform
