// A real back end over the scanner's in-memory disk: one fixed volume mounted on an empty
// folder of the build tree (so the change watcher of a stored scan watches a real, quiet
// folder), scripted risk rules, and a log of what each scan's sink and recorder received.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_directory_host.h"
#include "fake_volumes.h"
#include "watch_fixture.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/platform/file_attributes.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::backend::testing {

using scanner::testing::FakeDirectoryHost;
using scanner::testing::record;

inline constexpr const char* kFakeVolume = R"(\\?\Volume{99999999-9999-9999-9999-999999999999}\)";

// Every snapshot and completion that reached a scan's callables, in arrival order.
class ScanLog : public std::enable_shared_from_this<ScanLog> {
 public:
  ProgressSink sink() {
    return [self = shared_from_this(), this](const commands::ScanProgress& progress) {
      add("progress " + progress.scan_id + " " +
              std::string(commands::wire_name(progress.status)),
          &progress);
    };
  }
  CompletionRecorder recorder() {
    return [self = shared_from_this(), this](std::string_view, const ScanTotals& totals) {
      add("totals " + std::to_string(totals.file_count) + " files", nullptr);
    };
  }
  // Waits for a terminal snapshot of the scan; its status, or none after 10 s.
  std::optional<commands::ScanStatus> terminal_of(const std::string& scan_id) {
    std::unique_lock lock(mutex_);
    std::optional<commands::ScanStatus> found;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& p : progress_) {
        if (p.scan_id == scan_id && p.status != commands::ScanStatus::Queued &&
            p.status != commands::ScanStatus::Scanning) {
          found = p.status;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Told under the lock: a test that saw the event may end, and the recorder with it.
  void add(std::string event, const commands::ScanProgress* progress) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (progress) progress_.push_back(*progress);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<commands::ScanProgress> progress_;
};

class RulesOnly : public CleanupServices {
 public:
  std::string protected_subtree;
  std::expected<storage::RiskRules, std::string> system_risk_rules(
      const std::vector<std::string>&) const override {
    storage::RiskRules rules;
    rules.protected_subtrees.push_back(storage::normalize_windows_path(protected_subtree));
    return rules;
  }
  std::expected<ItemIdentity, ItemIdentityError> read_file_identity(
      std::string_view) const override {
    return ItemIdentity{};
  }
};

class FakeDiskBackend : public ::testing::Test {
 protected:
  static constexpr auto D = platform::file_attribute::kDirectory;

  // Holds every opening of a folder whose path ends with `name` until released; the guard
  // releases it too, so a failed assertion never leaves a scan's worker waiting.
  struct HeldOpening {
    std::shared_ptr<scanner::testing::Gate> gate = std::make_shared<scanner::testing::Gate>();
    ~HeldOpening() { gate->release(); }
    void let_through() const { gate->release(); }
  };
  std::unique_ptr<HeldOpening> hold_opening(std::string name) {
    auto held = std::make_unique<HeldOpening>();
    disk_->on_open = [gate = held->gate, name = std::move(name)](std::string_view path) {
      if (path.ends_with(name)) gate->wait();
    };
    return held;
  }

  void SetUp() override {
    host_folder_ = std::filesystem::current_path() /
                   ("fake-volume-" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(host_folder_);
    std::filesystem::create_directories(host_folder_);
    root_ = platform::host_path_to_windows(host_folder_.string()).value();
    volumes_->records = {fixed_volume(root_ + "\\", kFakeVolume)};
    rules_->protected_subtree = root_ + R"(\Protected)";
    disk_ = std::make_shared<FakeDirectoryHost>();
    // A drive scan lists the mount path with its trailing backslash, a folder scan without.
    for (const auto& top : {root_, root_ + "\\"}) {
      disk_->add(listed(top), {record("Users", D), record("big.bin", 0, 5000, 8192),
                               record("Protected", D)});
    }
    disk_->add(listed(root_ + R"(\Users)"), {record("a.txt", 0, 100, 4096)});
    disk_->add(listed(root_ + R"(\Protected)"), {record("p.sys", 0, 10, 4096)});
    rebuild();
  }

  void TearDown() override {
    backend_.reset();
    std::filesystem::remove_all(host_folder_);
  }

  void rebuild() {
    auto manager = scanner::ScanManager::create(2, disk_);
    ASSERT_TRUE(manager);
    repository_ =
        std::make_shared<scanner::ScanRepository>(scanner::ScanRepository::create(*manager, disk_));
    RealBackendParts parts;
    parts.repository = repository_;
    parts.volumes = volumes_;
    parts.cleanup = rules_;
    parts.elevation = merger_;
    backend_ = std::make_unique<RealBackend>(std::move(parts));
  }

  static std::string listed(const std::string& path) { return R"(\\?\)" + path; }

  // Starts a scan of the whole fake drive, or of one folder on it, and waits for its end.
  std::string finished_scan(std::optional<std::string> folder = std::nullopt) {
    auto started = backend_->start_scan({kFakeVolume, std::move(folder)}, log_->sink(),
                                        log_->recorder());
    EXPECT_TRUE(started.has_value()) << started.error();
    if (!started) return {};
    EXPECT_EQ(log_->terminal_of(started->scan_id), commands::ScanStatus::Completed);
    // The completed snapshot arrives just before the repository has stored the scan and
    // dropped it from its running scans: wait for the scan's repository thread to end.
    EXPECT_TRUE(scanner::testing::repository_thread_ended(started->scan_id.substr(5)));
    return started->scan_id;
  }

  std::uint64_t node_of(const std::string& scan_id, const std::string& path) {
    auto id = backend_->find_scan(scan_id);
    for (std::uint64_t node = 0; node < 64; ++node) {
      auto item = backend_->scan_item(scan_id, node);
      if (item && same_normalized_path(item->path, path)) return node;
    }
    ADD_FAILURE() << path << " is not in " << scan_id << (id ? "" : " (unknown scan)");
    return 0;
  }

  std::filesystem::path host_folder_;
  std::string root_;
  std::shared_ptr<FakeVolumes> volumes_ = std::make_shared<FakeVolumes>();
  std::shared_ptr<RulesOnly> rules_ = std::make_shared<RulesOnly>();
  std::shared_ptr<ElevatedMerger> merger_ = std::make_shared<UnavailableElevatedMerger>();
  std::shared_ptr<FakeDirectoryHost> disk_;
  std::shared_ptr<ScanLog> log_ = std::make_shared<ScanLog>();
  // The back end's own repository, for what only the scanner can bring about.
  std::shared_ptr<scanner::ScanRepository> repository_;
  std::unique_ptr<RealBackend> backend_;
};

}  // namespace tallowbee::backend::testing
