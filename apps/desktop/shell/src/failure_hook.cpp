/*
 * Records and prints failures that reach the top of a thread. install_failure_hook stores the
 * recorder and puts terminate_hook in place of the process's terminate handler, while
 * report_current_exception does the same reporting for a caller that goes on running. Both paths
 * sort the exception with classify_current and pass its kind to the recorder. One mutex guards the
 * recorder and the previous handler, and it is released before either of them is called.
 */
#include "tallowbee/shell/failure_hook.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "tallowbee/platform/thread_name.h"

namespace tallowbee::shell {
namespace {

std::mutex g_mutex;
FaultRecorder g_recorder;
std::terminate_handler g_previous = nullptr;

// The kind and the message of the exception being handled now.
std::pair<std::string_view, std::string> classify_current() {
  // Null when terminate was reached without an exception in flight, as from a direct
  // std::terminate call; rethrowing a null pointer is not allowed, hence the early return.
  const std::exception_ptr current = std::current_exception();
  if (!current) return {kOtherFault, "no exception"};
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return {kTextFault, e.what()};
  } catch (const std::string& text) {
    return {kTextFault, text};
  } catch (const char* text) {
    return {kTextFault, text};
  } catch (...) {
    return {kOtherFault, "a fault without a message"};
  }
}

void record(std::string_view kind) {
  FaultRecorder recorder;
  {
    // The recorder is copied out so that it runs without the lock. The mutex is not recursive, so
    // a recorder that failed and came back here through terminate_hook would otherwise block for
    // good.
    std::lock_guard lock(g_mutex);
    recorder = g_recorder;
  }
  if (recorder) recorder(kind, kFaultSource);
}

[[noreturn]] void terminate_hook() {
  const auto [kind, message] = classify_current();
  record(kind);
  std::fprintf(stderr, "thread '%s' failed: %s\n", platform::current_thread_name().c_str(),
               message.c_str());
  std::terminate_handler previous;
  {
    std::lock_guard lock(g_mutex);
    previous = g_previous;
  }
  // The earlier handler gets its turn after the report. The abort covers both there being none and
  // one that returns, since a terminate handler must not return.
  if (previous) previous();
  std::abort();
}

}  // namespace

void install_failure_hook(FaultRecorder recorder) {
  // Held across the swap, so a thread that terminates in between waits in record until g_previous
  // is set.
  std::lock_guard lock(g_mutex);
  g_recorder = std::move(recorder);
  std::terminate_handler previous = std::set_terminate(terminate_hook);
  // On a second install the handler found is terminate_hook itself; keeping it as the previous one
  // would make the hook call itself without end.
  if (previous != terminate_hook) g_previous = previous;
}

void report_current_exception(std::string_view where) {
  const auto [kind, message] = classify_current();
  record(kind);
  // The view need not end in a zero byte, so its length is passed along with its pointer.
  std::fprintf(stderr, "thread '%s' failed in %.*s: %s\n",
               platform::current_thread_name().c_str(), static_cast<int>(where.size()),
               where.data(), message.c_str());
}

}  // namespace tallowbee::shell
