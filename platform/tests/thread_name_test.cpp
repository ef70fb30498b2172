/*
 * Checks the short thread names handed to the kernel, the full names kept beside them, and the
 * processor count a thread may use. Work that names or pins a thread runs on a worker, so the main
 * test thread stays unchanged, and results are read after join.
 */
#include "tallowbee/platform/thread_name.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace tallowbee::platform {
namespace {

struct Case {
  std::string_view full, kernel;
};

// The third row keeps "tb-stale", a dash and the last six digits, 8 + 1 + 6 = 15 bytes.
constexpr Case kCases[] = {
    {"tallowbee-scan-3", "tb-scan-3"},
    {"tallowbee-scan-coordinator-12", "tb-scan-coor-12"},
    {"tallowbee-staleness-repository-1234567", "tb-stale-234567"},
    {"tallowbee-staleness-watcher", "tb-staleness-wa"},
    {"tallowbee-drive-probe-C:\\mnt\\nas", "tb-drive-nt\\nas"},
    {"worker", "worker"},
    {"averyveryverylongname", "averyveryverylo"},
    // Cuts fall between characters, never inside one.
    {"tallowbee-xyz-1\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "tb-xyz-1-\xC3\xA9\xC3\xA9\xC3\xA9"},
};

TEST(ThreadName, KernelFormFitsFifteenBytesAndKeepsTheTail) {
  for (const auto& c : kCases) {
    const std::string short_name = kernel_thread_name(c.full);
    EXPECT_EQ(short_name, c.kernel) << c.full;
    EXPECT_LE(short_name.size(), 15u);
  }
}

TEST(ThreadName, FullNameIsKeptAndListedWhileTheThreadLives) {
  std::string seen, kernel;
  bool listed = false;
  std::thread worker([&] {
    set_current_thread_name("tallowbee-scan-coordinator-12");
    seen = current_thread_name();
    // Linux allows a thread name 15 bytes and a closing null.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    kernel = buffer;
    for (const auto& t : named_threads()) listed |= t.name == "tallowbee-scan-coordinator-12";
  });
  worker.join();
  EXPECT_EQ(seen, "tallowbee-scan-coordinator-12");
  EXPECT_EQ(kernel, "tb-scan-coor-12");
  EXPECT_TRUE(listed);
  // The entry must go away with its thread, or the list would name threads that have ended.
  for (const auto& t : named_threads()) EXPECT_NE(t.name, "tallowbee-scan-coordinator-12");
  EXPECT_EQ(current_thread_name(), "");
}

TEST(AvailableProcessors, CountsOnlyTheProcessorsTheThreadMayRunOn) {
  std::optional<size_t> whole, pinned;
  std::thread worker([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    whole = available_processor_count();
    // Processor 0 may be outside the allowed set, so the first allowed one is looked up.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    pinned = available_processor_count();
  });
  worker.join();
  // A failed assertion inside the worker only leaves its lambda; the optional then stays empty and
  // is caught here.
  ASSERT_TRUE(whole);
  EXPECT_GE(*whole, 1u);
  EXPECT_EQ(pinned, 1u);  // pinned to one processor, whatever the machine has
}

}  // namespace
}  // namespace tallowbee::platform
