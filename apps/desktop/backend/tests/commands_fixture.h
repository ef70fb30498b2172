// The command bodies driven through the contract's in-process harness, as the page calls
// them: JSON arguments in, the reply's JSON out, each progress channel a recording sink. The
// state is a real BackendState with a store in a data folder of the build tree, over either
// this host's disk or the scanner's in-memory disk mounted on a folder of the build tree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fake_directory_host.h"
#include "fake_volumes.h"
#include "scan_fixture.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/backend/spy_telemetry_recorder.h"
#include "tallowbee/commands/harness.h"
#include "tallowbee/platform/path_mapping.h"
#include "watch_fixture.h"

namespace tallowbee::backend::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

class CommandsTest : public ::testing::Test {
 protected:
  // `fake_disk`: the in-memory disk as one fixed volume on the work folder; else this host.
  void start(bool fake_disk) {
    // A parameterised test's name holds a '/'.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    work_ = fs::current_path() / ("commands-" + name);
    fs::remove_all(work_);
    fs::create_directories(work_ / "pinned" / "sub");
    std::ofstream(work_ / "pinned" / "sub" / "a.bin") << std::string(5000, 'a');
    std::ofstream(work_ / "pinned" / "b.txt") << "b";
    data_ = work_ / "data";
    root_ = windows(work_);
    pinned_ = root_ + R"(\pinned)";
    BackendFactories factories;
    if (fake_disk) {
      volumes_->records = {fixed_volume(root_ + "\\", kFakeVolume)};
      // A drive scan lists its mount path with the trailing backslash.
      disk_->add(R"(\\?\)" + root_ + "\\",
                 {scanner::testing::record("pinned", platform::file_attribute::kDirectory)});
      disk_->add(R"(\\?\)" + pinned_, {scanner::testing::record("sub", platform::file_attribute::kDirectory),
                                       scanner::testing::record("b.txt", 0, 1, 4096)});
      disk_->add(R"(\\?\)" + pinned_ + R"(\sub)", {scanner::testing::record("a.bin", 0, 5000, 8192)});
      factories.real = [this]() -> std::expected<std::unique_ptr<StorageBackend>, std::string> {
        auto manager = scanner::ScanManager::create(2, disk_);
        RealBackendParts parts;
        parts.repository = std::make_shared<scanner::ScanRepository>(
            scanner::ScanRepository::create(*manager, disk_));
        parts.volumes = volumes_;
        parts.cleanup = rules_;
        parts.elevation = merger_;
        return std::make_unique<RealBackend>(std::move(parts));
      };
    }
    state_ = BackendState::create({false, windows(data_)}, std::nullopt,
                                  std::move(factories));
  }

  void TearDown() override {
    if (gate_) gate_->release();
    state_.reset();
    // Scans hold the spy through their sinks until their threads end.
    scanner::testing::eventually([] {
      return scanner::testing::threads_named("tallowbee-scan-coordinator") == 0 &&
             scanner::testing::threads_named("tallowbee-scan-repository") == 0 &&
             scanner::testing::threads_named("tallowbee-stale") == 0;
    });
    fs::remove_all(work_);
  }

  static std::string windows(const fs::path& path) {
    return platform::host_path_to_windows(path.string()).value();
  }

  template <class P = commands::ScanProgress>
  commands::ChannelSender<P> sender(std::uint32_t id) {
    auto& sink = channels_[id];
    if (!sink) sink = std::make_shared<commands::RecordingChannelSink>(id);
    return commands::ChannelSender<P>(sink);
  }
  std::vector<std::string> messages(std::uint32_t id) {
    auto found = channels_.find(id);
    return found == channels_.end() ? std::vector<std::string>{} : found->second->messages();
  }
  // Waits until the channel's last message reports `status`.
  bool channel_reaches(std::uint32_t id, std::string_view status) {
    const std::string wanted = "\"status\":\"" + std::string(status) + "\"";
    return scanner::testing::eventually(
        [&] {
          auto all = messages(id);
          return !all.empty() && all.back().find(wanted) != std::string::npos;
        },
        std::chrono::milliseconds(10000));
  }

  // One call of the command `Name` as the page makes it: its decoded arguments (each channel
  // as a recording sender) go to `body`, which calls the command's body with the states.
  template <commands::CommandName Name, class Body>
  commands::Reply call(std::string_view arguments, Body&& body) {
    return commands::run_command<Name>(arguments, [&](const auto& command, auto&&... args) {
      using Result = commands::Outcome<std::remove_cvref_t<decltype(command)>>;
      static_assert(std::is_same_v<decltype(body(as_sender(std::move(args))...)), Result>,
                    "the body does not fit the command");
      return body(as_sender(std::move(args))...);
    });
  }
  template <commands::CommandName Name, class Body>
  std::string ok(std::string_view arguments, Body&& body) {
    auto reply = call<Name>(arguments, std::forward<Body>(body));
    EXPECT_TRUE(reply.success) << Name.view() << " " << arguments << ": " << reply.json;
    return reply.json;
  }
  template <commands::CommandName Name, class Body>
  std::string refused(std::string_view arguments, Body&& body) {
    auto reply = call<Name>(arguments, std::forward<Body>(body));
    EXPECT_FALSE(reply.success) << Name.view() << " " << arguments << ": " << reply.json;
    return reply.json;
  }

  std::string stored(std::string_view file) { return read_file(data_ / file); }

  fs::path work_;
  fs::path data_;
  std::string root_;
  std::string pinned_;
  std::shared_ptr<FakeVolumes> volumes_ = std::make_shared<FakeVolumes>();
  std::shared_ptr<RulesOnly> rules_ = std::make_shared<RulesOnly>();
  std::shared_ptr<ElevatedMerger> merger_ = std::make_shared<UnavailableElevatedMerger>();
  std::shared_ptr<scanner::testing::FakeDirectoryHost> disk_ =
      std::make_shared<scanner::testing::FakeDirectoryHost>();
  std::shared_ptr<scanner::testing::Gate> gate_;
  SpyTelemetryRecorder spy_;
  std::unique_ptr<BackendState> state_;
  std::map<std::uint32_t, std::shared_ptr<commands::RecordingChannelSink>> channels_;

 private:
  template <class T>
  auto as_sender(T&& arg) {
    using Arg = std::remove_cvref_t<T>;
    if constexpr (commands::kIsChannel<Arg>) {
      return sender<typename Arg::payload_type>(arg.id);
    } else {
      return Arg(std::forward<T>(arg));
    }
  }
};

}  // namespace tallowbee::backend::testing
