/*
 * Exercises batch deletion at two levels: run_file_operation_thread mostly works on real files in
 * a scratch folder, while delete_with_file_operation gets a scripted host that reports chosen
 * results. Outcomes are checked against what is left on disk, or against the host's own list of
 * gone paths. An Events recorder, passed as the progress callback, captures the order of events
 * and the thread they arrive on.
 */
#include "tallowbee/cleanup/file_operation.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cleanup_fixture.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::cleanup {
namespace {

using Kind = FileOperationEvent::Kind;

// What the callback saw, as "started <path>" and "finished <path> <disposition>".
struct Events {
  // The callback can run on the worker's thread, so both containers change under this lock. The
  // tests read them without it, but only after the run has returned.
  std::mutex mutex;
  std::vector<std::string> seen;
  std::set<std::string> threads;
  // The returned callback holds a bare pointer to this object, so the Events must stay in place
  // until the run that uses it has ended.
  FileOperationProgress callback() {
    return [this](const FileOperationEvent& event) {
      std::lock_guard lock(mutex);
      threads.insert(platform::current_thread_name());
      if (event.kind == Kind::Started) {
        seen.push_back("started " + event.path);
      } else {
        // A disposition other than Recycled or Destroyed, such as None, is written as "failed".
        const char* how = event.outcome.disposition == FileDisposition::Recycled    ? "recycled"
                          : event.outcome.disposition == FileDisposition::Destroyed ? "destroyed"
                                                                                     : "failed";
        seen.push_back("finished " + event.path + " " + how);
      }
    };
  }
};

TEST(FileOperation, AnEmptyBatchStartsNothing) {
  Events events;
  auto result = run_file_operation_thread({}, true, std::nullopt, events.callback());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->outcomes.empty());
  EXPECT_FALSE(result->operations_aborted);
  EXPECT_TRUE(events.seen.empty());
}

// The missing path sits between two real ones in the request, which makes the order of outcomes
// and the order of events differ visibly: outcomes run missing, a, b, while events run a, missing,
// b.
TEST(FileOperation, RecyclesIntoTheTrashInOrderOnItsOwnThread) {
  testing::Scratch dir;
  dir.file("a", "a bytes");
  dir.folder("b");
  dir.file("b/inner", "inner");
  const std::string a = dir.windows("a"), b = dir.windows("b"), missing = dir.windows("missing");
  Events events;
  auto result = run_file_operation_thread({a, missing, b}, false, std::nullopt, events.callback());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->outcomes.size(), 3u);
  // The path that could not be taken comes first, then the queued ones in their order.
  EXPECT_EQ(result->outcomes[0],
            (FileOperationOutcome{missing, "The system cannot find the file specified. (0x80070002)",
                                  static_cast<std::int32_t>(0x80070002u), FileDisposition::None}));
  EXPECT_EQ(result->outcomes[1], (FileOperationOutcome{a, std::nullopt, std::nullopt, FileDisposition::Recycled}));
  EXPECT_EQ(result->outcomes[2], (FileOperationOutcome{b, std::nullopt, std::nullopt, FileDisposition::Recycled}));
  // The missing path has no started event. Its finished event waits for its turn in the request,
  // after a's, and here arrives once b has already started.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"started " + a, "finished " + a + " recycled",
                                                   "started " + b, "finished " + missing + " failed",
                                                   "finished " + b + " recycled"}));
  // A set with one name in it shows that no event came from a thread with another name.
  EXPECT_EQ(events.threads, (std::set<std::string>{"tallowbee-file-operation"}));
  EXPECT_EQ(dir.read("data/Trash/files/a"), "a bytes");
  EXPECT_EQ(dir.read("data/Trash/files/b/inner"), "inner");
}

TEST(FileOperation, ARecycleBinFailureNeverDeletesPermanently) {
  testing::Scratch dir;
  // A plain file takes the place of the trash folder, so nothing can be created beneath it and
  // recycling has to fail.
  dir.file("data/Trash", "in the way");
  dir.file("keep", "keep bytes");
  auto result = run_file_operation_thread({dir.windows("keep")}, false, std::nullopt, {});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->outcomes.size(), 1u);
  EXPECT_EQ(result->outcomes[0].disposition, FileDisposition::None);
  ASSERT_TRUE(result->outcomes[0].hresult);
  // A failing HRESULT has its top bit set, so it is negative as a signed 32-bit value: 0x80070005
  // reads as -2147024891.
  EXPECT_LT(*result->outcomes[0].hresult, 0);
  // Only the prefix is compared, which leaves the low 16 bits, the Win32 code, open.
  EXPECT_TRUE(result->outcomes[0].failure_reason->starts_with("Windows returned HRESULT 0x8007"));
  EXPECT_EQ(dir.read("keep"), "keep bytes");
}

TEST(FileOperation, PermanentDeletionRemovesALinkNotItsTarget) {
  testing::Scratch dir;
  dir.folder("target");
  dir.file("target/precious", "precious bytes");
  dir.folder("approved");
  // The two links cover both ways of meeting one: inside a folder being deleted, and as a
  // requested path itself. Following either would destroy target/precious.
  dir.link(dir.host("target"), "approved/link");
  dir.link(dir.host("target"), "lone-link");
  auto result = run_file_operation_thread({dir.windows("approved"), dir.windows("lone-link")}, true,
                                          std::nullopt, {});
  ASSERT_TRUE(result);
  for (const auto& outcome : result->outcomes) {
    EXPECT_EQ(outcome.disposition, FileDisposition::Destroyed) << outcome.path;
  }
  EXPECT_FALSE(dir.exists("approved"));
  EXPECT_FALSE(dir.exists("lone-link"));
  EXPECT_EQ(dir.read("target/precious"), "precious bytes");
}

TEST(FileOperation, AMountInsideAnApprovedFolderFailsThatFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  testing::Scratch dir;
  dir.folder("approved/mnt");
  dir.file("approved/plain", "p");
  // The mounting happens in a child because unshare changes the calling process, and the test
  // runner must keep its own mount namespace.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: the child first gets its own mount namespace, then marks every mount in
    // it private so that nothing spreads back to the machine, and only then mounts the tmpfs. Exit
    // code 77 tells the parent that the setup was refused, as distinct from 1 for a wrong result.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", dir.host("approved/mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    dir.file("approved/mnt/inside", "tmpfs bytes");
    auto result = run_file_operation_thread({dir.windows("approved")}, true, std::nullopt, {});
    // The size is checked before outcomes[0] is read. The failure is partial: the folder is
    // reported as None and the mounted file survives, yet approved/plain is already gone. The code
    // 0x80070011 wraps Win32 error 17, "not the same device". The verdict leaves as an exit code
    // because a failed EXPECT in the child would not reach the parent, and _exit skips the
    // destructor of the child's copy of dir.
    const bool ok = result && result->outcomes.size() == 1 &&
                    result->outcomes[0].disposition == FileDisposition::None &&
                    result->outcomes[0].failure_reason == "Windows returned HRESULT 0x80070011" &&
                    dir.read("approved/mnt/inside") == "tmpfs bytes" && !dir.exists("approved/plain");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this machine forbids private mount namespaces";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host that reports what a test scripts, for the faults a real disk cannot give.
class ScriptedHost final : public FileOperationHost {
 public:
  // One post_delete call to replay. With itself set, the result belongs to the queued item,
  // otherwise to something inside it; newly_created says that a copy was made, which is what
  // separates recycled from destroyed.
  struct Report {
    std::int32_t hresult;
    bool itself;
    bool newly_created;
  };
  std::map<std::string, std::vector<Report>> reports;  // by queued path
  // Stands in for the disk: item_is_gone answers from this set, matching the exact spelling,
  // whatever the reports said.
  std::set<std::string> gone;
  // Returned before the first pre_delete, so no item is started or reported.
  std::optional<platform::HostError> batch_error;
  bool aborted = false;
  bool throws = false;
  std::vector<std::string> performed;

  std::expected<void, platform::HostError> prepare(std::string_view) override { return {}; }
  std::expected<void, platform::HostError> perform(std::span<const std::string> queued, bool,
                                                   FileOperationSinks& sinks) override {
    if (throws) throw std::runtime_error("boom");
    if (batch_error) return std::unexpected(*batch_error);
    for (std::size_t i = 0; i < queued.size(); ++i) {
      // A false answer means the item must be skipped: it is neither recorded as performed nor
      // reported.
      if (!sinks.pre_delete(i)) continue;
      performed.push_back(queued[i]);
      // A path without a script gets an empty list here, and so no post_delete call.
      for (const Report& r : reports[queued[i]]) sinks.post_delete(i, r.hresult, r.itself, r.newly_created);
    }
    return {};
  }
  bool any_operations_aborted() override { return aborted; }
  bool item_is_gone(std::string_view path) override { return gone.contains(std::string(path)); }
};

TEST(FileOperation, OutcomesFollowTheReportsAndTheDisk) {
  constexpr std::int32_t kDenied = static_cast<std::int32_t>(0x80070005u);
  struct Case {
    const char* name;
    std::vector<ScriptedHost::Report> reports;
    bool gone;
    FileDisposition disposition;
    std::optional<std::string> failure;
  };
  // An inner failure sticks even when the folder's own later report is 0 and the folder is gone. A
  // success report is not enough by itself either: {0, true, false} gives Destroyed when the item
  // is gone but None when it is still there. The value 1 counts as success because it is not
  // negative.
  const Case cases[] = {
      {"inner failure fails the folder", {{kDenied, false, false}, {0, true, false}}, true,
       FileDisposition::None, "Windows returned HRESULT 0x80070005"},
      {"own report with a copy is recycled", {{0, true, true}}, true, FileDisposition::Recycled, {}},
      {"own report without a copy is destroyed", {{0, true, false}}, true, FileDisposition::Destroyed, {}},
      {"inner reports only, folder gone", {{0, false, false}}, true, FileDisposition::Destroyed, {}},
      {"inner reports only, folder still there", {{0, false, false}}, false, FileDisposition::None,
       "Windows did not report a result for this item"},
      {"reported removed but still on disk", {{0, true, false}}, false, FileDisposition::None,
       "Windows did not report a result for this item"},
      {"informational success counts", {{1, true, false}}, true, FileDisposition::Destroyed, {}},
  };
  for (const auto& c : cases) {
    // A fresh host for each case keeps reports and gone paths from leaking into the next.
    ScriptedHost host;
    host.reports["C:\\x"] = c.reports;
    if (c.gone) host.gone.insert("C:\\x");
    auto result = delete_with_file_operation({"C:\\x"}, true, std::nullopt, {}, host);
    ASSERT_TRUE(result) << c.name;
    ASSERT_EQ(result->outcomes.size(), 1u) << c.name;
    EXPECT_EQ(result->outcomes[0].disposition, c.disposition) << c.name;
    EXPECT_EQ(result->outcomes[0].failure_reason, c.failure) << c.name;
  }
}

TEST(FileOperation, ABatchFailureFailsEveryItemWithoutAReport) {
  ScriptedHost host;
  // Win32 code 5 becomes HRESULT 0x80070005, and each item takes both the text and the number from
  // this one error.
  host.batch_error = platform::HostError::from_win32(5, "perform");
  host.aborted = true;
  auto result = delete_with_file_operation({"C:\\a", "C:\\b"}, false, std::nullopt, {}, host);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->operations_aborted);
  for (const auto& outcome : result->outcomes) {
    EXPECT_EQ(outcome.failure_reason, "Access is denied. (0x80070005)");
    EXPECT_EQ(outcome.hresult, static_cast<std::int32_t>(0x80070005u));
  }
}

TEST(FileOperation, OnePathInTwoSpellingsGetsOneFinishedEventAndTwoOutcomes) {
  ScriptedHost host;
  // Only the first spelling has a report, but both are listed as gone because the set compares
  // text exactly.
  host.reports["C:\\Dup"] = {{0, true, false}};
  host.gone = {"C:\\Dup", "c:\\dup"};
  Events events;
  auto result = delete_with_file_operation({"C:\\Dup", "c:\\dup"}, true, std::nullopt, events.callback(), host);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcomes.size(), 2u);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"started C:\\Dup", "finished C:\\Dup destroyed"}));
}

// An item the guard refuses is never handed to the host: it fails with the guard's reason, and
// its finished event comes in its turn.
TEST(FileOperation, AnItemTheGuardRefusesIsLeftAlone) {
  ScriptedHost host;
  for (const char* path : {"C:\\a", "C:\\b", "C:\\c"}) {
    host.reports[path] = {{0, true, false}};
    host.gone.insert(path);
  }
  Events events;
  std::vector<std::string> asked;
  auto result =
      delete_with_file_operation({"C:\\a", "C:\\b", "C:\\c"}, true, std::nullopt, events.callback(),
                                 host, [&](std::string_view path) -> std::optional<std::string> {
                                   // Recording each question shows that the guard is asked once
                                   // per path, in request order.
                                   asked.emplace_back(path);
                                   if (path == "C:\\b") return "changed meanwhile";
                                   return std::nullopt;
                                 });
  ASSERT_TRUE(result);
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\a", "C:\\b", "C:\\c"}));
  EXPECT_EQ(host.performed, (std::vector<std::string>{"C:\\a", "C:\\c"}));
  ASSERT_EQ(result->outcomes.size(), 3u);
  EXPECT_EQ(result->outcomes[1], (FileOperationOutcome{"C:\\b", "changed meanwhile", std::nullopt,
                                                       FileDisposition::None}));
  EXPECT_EQ(result->outcomes[2].disposition, FileDisposition::Destroyed);
  // The refused item has a finished event without a started one, placed between its neighbours.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"started C:\\a", "finished C:\\a destroyed",
                                                   "finished C:\\b failed", "started C:\\c",
                                                   "finished C:\\c destroyed"}));
}

// An exception from the host ends up as the error of the whole result, with a fixed text that
// leaves out "boom". An error returned by perform, in contrast, still yields one outcome per item.
TEST(FileOperation, AFaultInTheWorkerFailsTheWholeBatch) {
  auto host = std::make_shared<ScriptedHost>();
  host->throws = true;
  auto result = run_file_operation_thread({"C:\\a"}, true, std::nullopt, {}, host);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The deletion worker stopped unexpectedly");
}

}  // namespace
}  // namespace tallowbee::cleanup
