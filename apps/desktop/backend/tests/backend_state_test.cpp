/*
 * Tests how BackendState is built and how its two locks behave. Stub back ends are handed in
 * through BackendFactories, so each test chooses whether construction works, fails or raises a
 * fault. The first group covers Demo Mode, a failed start and the choice of data folder, including
 * damaged or unusable ones. The rest covers locking: a fault under a lock makes that lock refuse
 * from then on, readers share the back end while a writer waits, and the idle probe returns at
 * once.
 */
#include "tallowbee/backend/backend_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "stub_backend.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/fault.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::backend {
namespace {

namespace fs = std::filesystem;
using testing::StubBackend;

// Node 7 exists; every other node is unknown.
class ItemBackend : public StubBackend {
 public:
  Answer<commands::StorageItem> scan_item(std::string_view, std::uint64_t node) override {
    if (node != 7) return std::unexpected(std::string("Scan results are not ready: UnknownNode"));
    commands::StorageItem item;
    item.id = 7;
    return item;
  }
  // This fault and the one in folder_children let a test raise the same error under the exclusive
  // lock and under the shared one.
  Answer<bool> cancel_scan(std::string_view) override {
    raise_backend_fault("a StorageTree always contains its root");
  }
  Answer<commands::FolderChildrenPage> folder_children(
      const commands::FolderChildrenRequest&) const override {
    raise_backend_fault("a StorageTree always contains its root");
  }
};

// Leaves the demo factory unset, so these factories suit only states created with demo mode off.
BackendFactories factories_with_real(bool fails) {
  BackendFactories factories;
  factories.real = [fails]() -> std::expected<std::unique_ptr<StorageBackend>, std::string> {
    if (fails) return std::unexpected(std::string("Could not start the scan pool"));
    return std::make_unique<ItemBackend>();
  };
  return factories;
}

// BackendState takes its folders as Windows paths, while the tests check the disk through host
// paths. value() throws if the path has no Windows form.
std::string windows_form(const fs::path& path) {
  return platform::host_path_to_windows(path.string()).value();
}

// The folder is named after the running test, so it must be created inside a test body, and two in
// one test would share a path.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("tallowbee-backend-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left if it ended before the destructor.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(BackendState, DemoModeBuildsTheScenario) {
  BackendFactories factories;
  factories.demo = []() -> std::expected<std::unique_ptr<BackendState>, std::string> {
    return BackendState::new_demo(std::make_unique<ItemBackend>(), persistence::in_memory_store());
  };
  factories.real = []() -> std::expected<std::unique_ptr<StorageBackend>, std::string> {
    // Reaching this factory at all fails the test, whatever is done with its error.
    ADD_FAILURE() << "the real back end is not built in demo mode";
    return std::unexpected(std::string("no"));
  };
  // The flag turns Demo Mode on. The optional beside it is a data folder that takes precedence
  // over the application folder in the second argument.
  auto state = BackendState::create({true, std::nullopt},
                                    std::nullopt, factories);
  EXPECT_TRUE(state->demo_mode());
  EXPECT_FALSE(state->startup_error());
  EXPECT_TRUE(lock_backend(*state).has_value());
}

TEST(BackendState, DemoScenarioThatCannotBuildStopsWithItsText) {
  BackendFactories factories;
  factories.demo = []() -> std::expected<std::unique_ptr<BackendState>, std::string> {
    return std::unexpected(std::string("broken"));
  };
  try {
    // A demo that cannot build throws out of create, unlike a failed real back end, whose text is
    // kept in the state. The factory's own text ends up after the fixed prefix.
    BackendState::create({true, std::nullopt}, std::nullopt, factories);
    FAIL() << "no fault";
  } catch (const BackendFault& fault) {
    EXPECT_STREQ(fault.what(), "the fixed Demo Mode scenario must build: broken");
  }
}

TEST(BackendState, FailedRealBackendFailsEveryBackendCallWithItsText) {
  ::testing::internal::CaptureStderr();
  auto state = BackendState::create({false, std::nullopt}, std::nullopt,
                                    factories_with_real(true));
  // The failure is reported through the state alone; nothing is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(state->demo_mode());
  EXPECT_EQ(state->startup_error(), "Could not start the scan pool");
  EXPECT_EQ(lock_backend(*state).error(), "Could not start the scan pool");
  // The start-up text also comes through commands built on the lock, so the caller sees the cause
  // and not a general refusal.
  EXPECT_EQ(lookup_scan_item({"scan-1", 7}, *state).error(), "Could not start the scan pool");
  // The store works on without a back end, in memory.
  auto store = lock_store(*state);
  ASSERT_TRUE(store.has_value());
  EXPECT_FALSE((*store)->data_dir);
  // With no back end there is nothing to wait for, so the probe says idle. A poisoned back end,
  // tested further down, says the opposite.
  EXPECT_TRUE(backend_is_idle(*state));
}

TEST(BackendState, AcceptanceDirectoryWinsOverTheApplicationDirectory) {
  TempFolder temp;
  const std::string acceptance = windows_form(temp.path() / "acceptance");
  const std::string application = windows_form(temp.path() / "application");
  ::testing::internal::CaptureStderr();
  auto state = BackendState::create({false, acceptance}, application,
                                    factories_with_real(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ((*lock_store(*state))->data_dir, acceptance);
  EXPECT_TRUE(fs::is_directory(temp.path() / "acceptance"));
  // The losing folder is not even created.
  EXPECT_FALSE(fs::exists(temp.path() / "application"));
}

TEST(BackendState, ApplicationDirectoryIsUsedWithoutTheVariable) {
  TempFolder temp;
  const std::string application = windows_form(temp.path() / "application");
  auto state = BackendState::create({false, std::nullopt}, application,
                                    factories_with_real(false));
  EXPECT_EQ((*lock_store(*state))->data_dir, application);
}

TEST(BackendState, UnreadableStateFileIsSetAsideAndReported) {
  TempFolder temp;
  // The stream is a temporary, so the file is flushed and closed before create reads it.
  std::ofstream(temp.path() / "scans.json") << "not json";
  const std::string dir = windows_form(temp.path());
  ::testing::internal::CaptureStderr();
  auto state = BackendState::create({false, dir}, std::nullopt,
                                    factories_with_real(false));
  // The message names the file by its new name, after the move, in Windows form.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[persistence] " + dir + "\\scans.json.invalid could not be read and was set aside\n");
  EXPECT_TRUE(fs::exists(temp.path() / "scans.json.invalid"));
}

TEST(BackendState, StoreThatCannotOpenRunsInMemory) {
  TempFolder temp;
  // An ordinary file stands where a parent folder is needed, so creating `data` beneath it must
  // fail.
  std::ofstream(temp.path() / "file") << "x";
  const std::string dir = windows_form(temp.path() / "file" / "data");
  ::testing::internal::CaptureStderr();
  auto state = BackendState::create({false, dir}, std::nullopt,
                                    factories_with_real(false));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Only the two ends are compared, as the text between them is not fixed by this test.
  EXPECT_TRUE(printed.starts_with("[persistence] could not create ")) << printed;
  EXPECT_TRUE(printed.ends_with("; pins will not be saved this session\n")) << printed;
  EXPECT_FALSE((*lock_store(*state))->data_dir);
}

TEST(BackendState, FaultInACommandPoisonsTheBackendLock) {
  // A command holding the back end alone, and one reading it beside others.
  const std::function<void(BackendState&)> faulting_commands[] = {
      [](BackendState& state) { (void)(*lock_backend(state))->cancel_scan("scan-1"); },
      [](BackendState& state) { (void)(*read_backend(state))->folder_children({}); },
  };
  for (const auto& faulting_command : faulting_commands) {
    // Each command needs a fresh state, since a poisoned lock stays poisoned.
    auto state = BackendState::create({false, std::nullopt}, std::nullopt,
                                      factories_with_real(false));
    // The dispatcher's boundary: whatever escapes a body rejects only that invocation.
    std::string rejection;
    try {
      // The guard is a temporary that lives to the end of the command's statement, so the fault
      // unwinds through it while the lock is held. That is what poisons the lock, for a shared
      // hold as much as for an exclusive one.
      faulting_command(*state);
    } catch (...) {
      rejection = command_fault_text(std::current_exception());
    }
    EXPECT_EQ(rejection, "a StorageTree always contains its root");
    EXPECT_EQ(lock_backend(*state).error(), "The storage backend is unavailable");
    // Both ways in must refuse, whichever kind of hold the fault broke.
    EXPECT_EQ(read_backend(*state).error(), "The storage backend is unavailable");
    EXPECT_EQ(lookup_scan_item({"scan-1", 7}, *state).error(), "The storage backend is unavailable");
    // Nobody holds the lock any more, yet a poisoned back end does not count as idle.
    EXPECT_FALSE(backend_is_idle(*state));
    // The store lock is a lock of its own.
    EXPECT_TRUE(lock_store(*state).has_value());
  }
}

TEST(BackendState, ReadersShareTheBackEndAndAWriterWaitsForThem) {
  using namespace std::chrono_literals;
  auto state = BackendState::create({false, std::nullopt}, std::nullopt,
                                    factories_with_real(false));
  auto first = read_backend(*state);
  ASSERT_TRUE(first.has_value());
  // Asked from another thread while `first` is still held. The second guard is dropped inside the
  // lambda, so afterwards `first` is the only hold left.
  auto second = std::async(std::launch::async, [&] { return read_backend(*state).has_value(); });
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(backend_is_idle(*state));
  auto writer = std::async(std::launch::async, [&] { return lock_backend(*state).has_value(); });
  // The timeout is the expected result: the writer must still be waiting while a reader holds on.
  // Releasing `first` is then the one thing that lets it through.
  EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
  first->release();
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(backend_is_idle(*state));
}

// Its result's pages are read while a children read asks for the back end.
class PagesBackend : public StubBackend {
 public:
  Answer<commands::ScanResult> scan_result_base(std::string_view) override { return commands::ScanResult{}; }
  // Runs while get_scan_result holds the back end. root_id carries the finding out: 1 if another
  // thread could read within ten seconds, 0 if it was kept waiting, as it would be under an
  // exclusive hold.
  void add_map_pages(commands::ScanResult& result, std::optional<std::uint64_t>) const override {
    using namespace std::chrono_literals;
    // Kept beyond this call: a reader still waiting must not be waited for under the hold.
    reader = std::async(std::launch::async, [this] { return read_backend(*state).has_value(); });
    result.root_id = reader.wait_for(10s) == std::future_status::ready ? 1 : 0;
  }
  // Set by the test after create returns, because the state owns this back end and does not exist
  // when the factory makes it.
  BackendState* state = nullptr;
  mutable std::future<bool> reader;
};

TEST(BackendState, AResultsPagesAreReadBesideChildrenReads) {
  PagesBackend* backend = nullptr;
  BackendFactories factories;
  factories.real = [&]() -> std::expected<std::unique_ptr<StorageBackend>, std::string> {
    auto made = std::make_unique<PagesBackend>();
    // Ownership goes to the state, so this pointer is good only while the state lives.
    backend = made.get();
    return made;
  };
  auto state = BackendState::create({false, std::nullopt}, std::nullopt, factories);
  ASSERT_NE(backend, nullptr);
  backend->state = state.get();
  auto result = commands::storage::get_scan_result("scan-1", std::nullopt, *state);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->root_id, 1u) << "the children read waited for the result's pages";
}

TEST(BackendState, FaultWhileHoldingTheStorePoisonsIt) {
  auto state = BackendState::create({false, std::nullopt}, std::nullopt,
                                    factories_with_real(false));
  try {
    // The guard is declared inside the try block, so it is destroyed while the fault is in flight,
    // which marks the store as poisoned.
    auto store = lock_store(*state);
    raise_backend_fault("broken store invariant");
  } catch (const BackendFault&) {
  }
  EXPECT_EQ(lock_store(*state).error(), "Saved settings are unavailable");
  // Asked twice because a refused lock must not clear the poison. The back end has a lock of its
  // own and stays usable.
  EXPECT_EQ(lock_store(*state).error(), "Saved settings are unavailable");
  EXPECT_TRUE(lock_backend(*state).has_value());
}

TEST(BackendState, IdleProbeNeverWaits) {
  auto state = BackendState::create({false, std::nullopt}, std::nullopt,
                                    factories_with_real(false));
  EXPECT_TRUE(backend_is_idle(*state));
  {
    auto held = lock_backend(*state);
    ASSERT_TRUE(held.has_value());
    // Asked on the very thread that holds the lock, so a probe that waited would never return.
    EXPECT_FALSE(backend_is_idle(*state));
  }
  EXPECT_TRUE(backend_is_idle(*state));
}

TEST(BackendState, DiskItemsOfDemoModeDoNotExist) {
  auto demo = BackendState::new_demo(std::make_unique<ItemBackend>(), persistence::in_memory_store());
  // Node 8 is unknown to the stub, and its error comes before the Demo Mode refusal. Node 7 exists
  // and so reaches that refusal.
  EXPECT_EQ(resolve_disk_item({"scan-1", 8}, *demo).error(),
            "Scan results are not ready: UnknownNode");
  EXPECT_EQ(resolve_disk_item({"scan-1", 7}, *demo).error(), "Demo Mode items do not exist on disk");
  // Demo Mode blocks only the step to a disk path; reading the item itself still works.
  EXPECT_EQ(lookup_scan_item({"scan-1", 7}, *demo)->id, 7u);

  auto real = BackendState::create({false, std::nullopt}, std::nullopt,
                                   factories_with_real(false));
  EXPECT_EQ(resolve_disk_item({"scan-1", 7}, *real)->item.id, 7u);
}

}  // namespace
}  // namespace tallowbee::backend
