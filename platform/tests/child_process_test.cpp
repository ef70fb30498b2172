#include "tallowbee/platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/path_mapping.h"

using namespace std::chrono_literals;

namespace tallowbee::platform {
namespace {

constexpr const char* kShell = R"(C:\bin\sh)";

ChildProcess shell(const std::string& script) {
  auto child = ChildProcess::spawn(kShell, {"-c", script});
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

// A child on a loaded machine may take many times its usual moment to start and end.
bool eventually(const auto& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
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
  auto path = running_program_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->starts_with("C:\\")) << *path;
  EXPECT_TRUE(path->ends_with("\\platform_tests")) << *path;
  EXPECT_EQ(current_process_id(), ::getpid());
  EXPECT_EQ(parent_process_id(), ::getppid());
}

// A shell under the prompt program's name stands in for the prompt: it "shows" it while it
// runs under that name, and is answered when it replaces itself or exits.
TEST(ElevationPrompt, TheWaitLastsUntilThePromptIsAnswered) {
  char folder[] = "/tmp/tallowbee-prompt-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string prompt = std::string(folder) + "/pkexec";
  ASSERT_EQ(::symlink("/bin/sh", prompt.c_str()), 0);
  const std::string windows_prompt = *host_path_to_windows(prompt);
  const auto prompt_running = [&](const std::string& script) {
    auto child = ChildProcess::spawn(windows_prompt, {"-c", script});
    EXPECT_TRUE(child);
    return std::move(*child);
  };

  // The program the prompt became runs until the test ends it, however late the wait saw it.
  ChildProcess accepted = prompt_running("sleep 0.2; exec sleep 600");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_elevation_prompt(accepted), PromptAnswer::Accepted);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(accepted.has_exited());
  ::kill(accepted.pid(), SIGKILL);
  EXPECT_EQ(accepted.wait(), (ExitStatus{std::nullopt, SIGKILL}));

  ChildProcess dismissed = prompt_running("sleep 0.1; exit 126");
  EXPECT_EQ(wait_for_elevation_prompt(dismissed), PromptAnswer::Declined);
  ChildProcess refused = prompt_running("exit 127");
  EXPECT_EQ(wait_for_elevation_prompt(refused).error().code(), win32::kAccessDenied);

  ::unlink(prompt.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace tallowbee::platform
