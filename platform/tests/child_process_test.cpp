#include "tallowbee/platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace tallowbee::platform {
namespace {

constexpr const char* kShell = R"(C:\bin\sh)";

ChildProcess shell(const std::string& script) {
  auto child = ChildProcess::spawn(kShell, {"-c", script});
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

bool eventually(const auto& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(ChildProcess, AnEndedChildIsSeenWithoutBeingReaped) {
  ChildProcess child = shell("exit 3");
  ASSERT_TRUE(eventually([&] { return child.has_exited(); }));
  // Still unreaped: the id is not free for another process yet.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, child.pid());
  EXPECT_EQ(child.wait(), (ExitStatus{3, 0}));
  EXPECT_FALSE(child.wait());
}

TEST(ChildProcess, AChildEndedByASignalHasNoExitCode) {
  ChildProcess child = shell("kill -9 $$");
  EXPECT_EQ(child.wait(), (ExitStatus{std::nullopt, SIGKILL}));
}

TEST(ChildProcess, AMissingProgramIsNotFound) {
  auto child = ChildProcess::spawn(R"(C:\nonexistent\tallowbee-nothing)", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code(), win32::kFileNotFound);
}

TEST(ChildProcess, AChildDroppedUnwaitedIsReapedInTheBackground) {
  std::int32_t pid = 0;
  {
    ChildProcess child = shell("exit 0");
    pid = child.pid();
  }
  EXPECT_TRUE(eventually([&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
           errno == ECHILD;
  }));
}

TEST(ChildProcess, TheProcessKnowsItselfAndThePromptsRefusal) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->starts_with("C:\\")) << *path;
  EXPECT_TRUE(path->ends_with("\\platform_tests")) << *path;
  EXPECT_EQ(current_process_id(), ::getpid());
  EXPECT_EQ(parent_process_id(), ::getppid());
  EXPECT_TRUE(elevation_prompt_declined({126, 0}));
  EXPECT_FALSE(elevation_prompt_declined({127, 0}));
  EXPECT_FALSE(elevation_prompt_declined({std::nullopt, 9}));
}

}  // namespace
}  // namespace tallowbee::platform
