// Scans of folders built on the real disk. Cases that need another identity or another
// mount run this test program again as a child: without privileges (setpriv) to meet an
// unreadable folder, or in a private mount namespace (unshare) to mount a tmpfs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/scanner/drive.h"
#include "tallowbee/scanner/manager.h"

namespace tallowbee::scanner {
namespace {

namespace fs = std::filesystem;
using storage::NameSurrogateKind;
using storage::NodeKind;

constexpr const char* kFixtureVariable = "TALLOWBEE_SCAN_FIXTURE";

class TempFolder {
 public:
  explicit TempFolder(const fs::path& base = fs::temp_directory_path()) {
    std::random_device random;
    path_ = base / ("tallowbee-scan-" + std::to_string(random()));
    fs::create_directories(path_);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~TempFolder() {
    std::error_code ignored;
    for (const auto& p : locked_) fs::permissions(p, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void lock(const fs::path& p) {
    fs::permissions(p, fs::perms::none);
    locked_.push_back(p);
  }

 private:
  fs::path path_;
  std::vector<fs::path> locked_;
};

void write_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

std::string windows_path_of(const fs::path& host) {
  auto windows = platform::host_path_to_windows(host.native());
  EXPECT_TRUE(windows) << host;
  return windows.value_or("");
}

bool readable(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  return !error;
}

struct ChildRun {
  bool passed = false;
  std::string output;  // what the child and its wrapper wrote
};

// Runs one child case of this program through `wrapper` (a command that ends by running
// its arguments). The program is copied beside the fixture first, so a child without
// privileges can run it wherever the build lies. The run counts as passed only when the
// child reports the case itself as passed: a child that skipped it, or never met it,
// has checked nothing. The child runs its one case whichever shard of the cases the parent
// runs in.
ChildRun run_child(const std::string& wrapper, const std::string& test, const TempFolder& fixture) {
  fs::path program = fixture.path().native() + "-program";
  fs::path output = fixture.path().native() + "-output";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  std::string command = wrapper + " env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " +
                        kFixtureVariable + "='" + fixture.path().native() + "' '" +
                        program.native() + "' --gtest_filter=" + test + " >'" + output.native() +
                        "' 2>&1";
  int status = std::system(command.c_str());
  ChildRun run;
  {
    std::ifstream in(output);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  run.passed = status == 0 && run.output.find("[       OK ] " + test) != std::string::npos;
  std::error_code ignored;
  fs::remove(program, ignored);
  fs::remove(output, ignored);
  return run;
}

// Runs `command` through the shell; its exit status and what it wrote.
std::pair<int, std::string> shell(const std::string& command, const fs::path& scratch) {
  int status = std::system((command + " >'" + scratch.native() + "' 2>&1").c_str());
  std::ifstream in(scratch);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ignored;
  fs::remove(scratch, ignored);
  return {status, text};
}

CompletedScan scan(const std::string& root) {
  auto manager = ScanManager::create(2, host_directory_reader());
  EXPECT_TRUE(manager);
  ScanOptions options;
  options.root = root;
  auto outcome = manager->start(std::move(options)).wait();
  if (auto* failed = std::get_if<ScanFailure>(&outcome)) {
    ADD_FAILURE() << failed->message();
    return {};
  }
  return std::move(std::get<CompletedScan>(outcome));
}

std::map<std::string, NodeId> by_path(const storage::StorageTree& tree) {
  std::map<std::string, NodeId> ids;
  for (NodeId id = 0; id < tree.nodes.size(); ++id) ids[tree.nodes.path(id)] = id;
  return ids;
}

// The fixture: a file and its hard link in two folders, a link to a folder, an empty
// folder, a folder nobody but its owner may read, a sparse file, and names with a
// backslash and with bytes that are not UTF-8.
void build_fixture(TempFolder& folder) {
  const fs::path& root = folder.path();
  fs::create_directories(root / "dir1");
  fs::create_directories(root / "dir2");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "locked");
  write_file(root / "dir1" / "a.bin", 8192);
  fs::create_hard_link(root / "dir1" / "a.bin", root / "dir2" / "z.bin");
  fs::create_directory_symlink("dir1", root / "tofolder");
  write_file(root / "locked" / "hidden.bin", 100);
  { std::ofstream(root / "sparse.bin"); }
  fs::resize_file(root / "sparse.bin", 1 << 20);
  write_file(root / "back\\slash", 3);
  write_file(root / "bad\xff", 3);
  folder.lock(root / "locked");
}

void check_fixture_tree(const CompletedScan& done, const std::string& root, bool locked_readable) {
  const auto& tree = done.tree;
  auto ids = by_path(tree);
  auto at = [&](const std::string& below) {
    auto it = ids.find(root + "\\" + below);
    EXPECT_NE(it, ids.end()) << below;
    return it == ids.end() ? NodeId{0} : it->second;
  };
  NodeId a = at(R"(dir1\a.bin)");
  NodeId z = at(R"(dir2\z.bin)");
  EXPECT_EQ(tree.nodes.kind(a), NodeKind::file());
  ASSERT_TRUE(tree.nodes.hard_link(a));
  EXPECT_EQ(tree.nodes.hard_link(a)->owner, a);  // the path that sorts first owns the size
  EXPECT_EQ(tree.nodes.hard_link(z)->paths_seen, 2u);
  EXPECT_EQ(tree.nodes.accounted_size(z), storage::StorageSize{});
  EXPECT_EQ(tree.nodes.accounted_size(a).logical_bytes, 8192u);

  NodeId link = at("tofolder");
  EXPECT_EQ(tree.nodes.kind(link), NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink));
  EXPECT_EQ(tree.nodes.link_target(link), "dir1");
  EXPECT_EQ(tree.nodes.child_count(link), 0u);

  NodeId empty = at("empty");
  EXPECT_EQ(tree.nodes.kind(empty), NodeKind::folder());
  EXPECT_EQ(tree.nodes.child_count(empty), 0u);

  NodeId sparse = at("sparse.bin");
  EXPECT_TRUE(tree.nodes.flags(sparse).sparse());
  EXPECT_EQ(tree.nodes.measured_size(sparse)->logical_bytes, 1u << 20);
  EXPECT_LT(tree.nodes.measured_size(sparse)->size_on_disk_bytes, 1u << 20);

  at(platform::host_name_to_windows("back\\slash"));
  at(platform::host_name_to_windows("bad\xff"));

  NodeId locked = at("locked");
  std::uint64_t hidden = locked_readable ? 100 : 0;
  EXPECT_EQ(tree.nodes.accounted_size(0).logical_bytes, 8192u + (1u << 20) + 3 + 3 + hidden);
  EXPECT_EQ(done.final_progress.files_discovered, 5u + (locked_readable ? 1 : 0));
  if (locked_readable) {
    EXPECT_EQ(tree.nodes.kind(locked), NodeKind::folder());
    EXPECT_EQ(tree.restricted_count, 0u);
    EXPECT_EQ(done.final_progress.inaccessible_item_count, 0u);
    return;
  }
  EXPECT_EQ(tree.nodes.kind(locked), NodeKind::restricted());
  EXPECT_EQ(tree.restricted_count, 1u);
  EXPECT_EQ(done.final_progress.inaccessible_item_count, 1u);
  ASSERT_EQ(done.unreadable_directories.size(), 1u);
  EXPECT_EQ(done.unreadable_directories[0].reason, UnreadableReason::AccessDenied);
  EXPECT_EQ(done.unreadable_directories[0].code, 5);
  EXPECT_TRUE(done.unreadable_directories[0].win32);
}

TEST(RealDisk, FixtureTree) {
  TempFolder folder;
  build_fixture(folder);
  std::string root = windows_path_of(folder.path());
  auto done = scan(root);
  EXPECT_EQ(done.tree.nodes.path(0), root);
  bool privileged = readable(folder.path() / "locked");
  check_fixture_tree(done, root, privileged);
  if (privileged) {
    // Root reads everything: meet the unreadable folder as an ordinary user.
    auto child = run_child("setpriv --reuid=65534 --regid=65534 --clear-groups",
                           "RealDiskChild.FixtureTreeWithoutPrivileges", folder);
    EXPECT_TRUE(child.passed) << child.output;
  }
}

TEST(RealDisk, AMountedFileSystemIsAVolumeMountPointLeaf) {
  TempFolder folder;
  fs::create_directories(folder.path() / "mnt");
  write_file(folder.path() / "outside.bin", 10);
  fs::create_directories(folder.path() / "probe");
  folder.lock(folder.path() / "probe");
  bool privileged = readable(folder.path() / "probe");  // only root reads a locked folder
  fs::permissions(folder.path() / "probe", fs::perms::owner_all);
  fs::remove(folder.path() / "probe");
  if (!privileged) GTEST_SKIP() << "mounting a tmpfs needs root; this test runs as another user";

  // Root on a plain machine may mount in a private namespace; a sandbox may forbid it.
  const fs::path scratch = folder.path().native() + "-probe";
  auto [namespace_status, namespace_text] = shell("unshare -m --propagation private true", scratch);
  if (namespace_status != 0) {
    GTEST_SKIP() << "this sandbox forbids private mount namespaces: " << namespace_text;
  }
  const std::string mnt = (folder.path() / "mnt").native();
  auto child = run_child(
      "unshare -m --propagation private sh -c 'mount -t tmpfs none \"" + mnt +
          "\" || { echo tallowbee-mount-refused; exit 1; }; echo 1234567 > \"" + mnt +
          "/inside\" && exec \"$0\" \"$@\"'",
      "RealDiskChild.MountedFileSystem", folder);
  if (!child.passed && child.output.find("tallowbee-mount-refused") != std::string::npos) {
    GTEST_SKIP() << "this sandbox forbids mounting a tmpfs: " << child.output;
  }
  EXPECT_TRUE(child.passed) << child.output;
}

// The cases a parent test runs in a child: the child alone has the fixture variable, so
// they exist only there and a plain run of the program never lists them.
void scan_fixture_without_privileges(const std::string& fixture) {
  ASSERT_FALSE(readable(fs::path(fixture) / "locked"));
  std::string root = windows_path_of(fixture);
  check_fixture_tree(scan(root), root, false);
}

void scan_fixture_with_a_mounted_child(const std::string& fixture) {
  std::string root = windows_path_of(fixture);
  auto done = scan(root);
  auto ids = by_path(done.tree);
  ASSERT_TRUE(ids.contains(root + R"(\mnt)"));
  NodeId mnt = ids.at(root + R"(\mnt)");
  EXPECT_EQ(done.tree.nodes.kind(mnt), NodeKind::name_surrogate(NameSurrogateKind::VolumeMountPoint));
  ASSERT_TRUE(done.tree.nodes.link_target(mnt));
  EXPECT_TRUE(done.tree.nodes.link_target(mnt)->starts_with(R"(\\?\Volume{)"));
  EXPECT_EQ(done.tree.nodes.size(), 3u);  // root, outside.bin, mnt: nothing below the mount
  EXPECT_EQ(done.tree.nodes.accounted_size(0).logical_bytes, 10u);
  EXPECT_EQ(done.final_progress.files_discovered, 1u);
}

class ChildCase : public ::testing::Test {
 public:
  ChildCase(void (*body)(const std::string&), std::string fixture)
      : body_(body), fixture_(std::move(fixture)) {}
  void TestBody() override { body_(fixture_); }

 private:
  void (*body_)(const std::string&);
  std::string fixture_;
};

const bool kChildCasesRegistered = [] {
  const char* fixture = std::getenv(kFixtureVariable);
  if (fixture == nullptr) return false;
  const std::pair<const char*, void (*)(const std::string&)> cases[] = {
      {"FixtureTreeWithoutPrivileges", scan_fixture_without_privileges},
      {"MountedFileSystem", scan_fixture_with_a_mounted_child},
  };
  for (const auto& [name, body] : cases) {
    ::testing::RegisterTest("RealDiskChild", name, nullptr, nullptr, __FILE__, __LINE__,
                            [body = body, path = std::string(fixture)]() -> ::testing::Test* {
                              return new ChildCase(body, path);
                            });
  }
  return true;
}();

TEST(RealDisk, AFileAsTheRootFailsAsAnInvalidDirectoryName) {
  TempFolder folder;
  write_file(folder.path() / "file.txt", 5);
  std::string root = windows_path_of(folder.path() / "file.txt");
  auto manager = ScanManager::create(1, host_directory_reader());
  ASSERT_TRUE(manager);
  ScanOptions options;
  options.root = root;
  auto outcome = manager->start(std::move(options)).wait();
  ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
  const auto& failure = std::get<ScanFailure>(outcome);
  EXPECT_EQ(failure.status, ScanState::Failed);
  EXPECT_EQ(failure.path, root);
  EXPECT_EQ(failure.reason, "The directory name is invalid. (0x8007010B)");
}

// The real disk, where one folder is removed (as rm -rf would) right after the first
// buffer of its listing was read.
class RemovingHost final : public DirectoryHost {
 public:
  RemovingHost(std::string victim, fs::path victim_on_host)
      : real_(host_directory_reader()), victim_(std::move(victim)), victim_on_host_(std::move(victim_on_host)) {}

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) override {
    auto opened = real_->open_directory(path);
    if (!opened || path != victim_) return opened;
    return std::make_unique<Removing>(std::move(*opened), victim_on_host_);
  }
  std::optional<std::string> volume_name_for_mount_point(std::string_view path) override {
    return real_->volume_name_for_mount_point(path);
  }
  std::optional<std::string> read_link_substitute_name(std::string_view path) override {
    return real_->read_link_substitute_name(path);
  }
  std::optional<std::string> full_path_name(std::string_view path) override {
    return real_->full_path_name(path);
  }
  std::expected<std::string, HostFailure> canonical_path(std::string_view path) override {
    return real_->canonical_path(path);
  }
  std::optional<std::int64_t> last_write_time(std::string_view path) override {
    return real_->last_write_time(path);
  }

 private:
  class Removing final : public OpenDirectory {
   public:
    Removing(std::unique_ptr<OpenDirectory> real, fs::path on_host)
        : real_(std::move(real)), on_host_(std::move(on_host)) {}
    std::expected<std::uint32_t, HostFailure> volume_serial() override { return real_->volume_serial(); }
    std::optional<std::string> file_system_name() override { return real_->file_system_name(); }
    std::expected<void, HostFailure> list(ListingLevel level, bool restart,
                                          std::vector<ListingRecord>& records) override {
      auto listed = real_->list(level, restart, records);
      if (listed && !removed_) {
        fs::remove_all(on_host_);
        removed_ = true;
      }
      return listed;
    }

   private:
    std::unique_ptr<OpenDirectory> real_;
    fs::path on_host_;
    bool removed_ = false;
  };

  std::shared_ptr<DirectoryHost> real_;
  std::string victim_;
  fs::path victim_on_host_;
};

TEST(RealDisk, AFolderRemovedWhileListedKeepsWhatWasReadAndTheScanGoesOn) {
  // On a tmpfs where there is one: a cache or build folder in memory is where this happens.
  std::error_code error;
  const bool shm = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
  TempFolder folder(shm ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path victim = folder.path() / "victim";
  fs::create_directories(victim / "below");
  fs::create_directories(folder.path() / "other");
  write_file(folder.path() / "other" / "kept.bin", 10);
  // Long names, so the listing takes several 64 KiB buffers.
  constexpr std::size_t kFiles = 2000;
  for (std::size_t i = 0; i < kFiles; ++i) {
    write_file(victim / (std::string(100, 'n') + std::to_string(i)), 1);
  }
  std::string root = windows_path_of(folder.path());
  auto host = std::make_shared<RemovingHost>(R"(\\?\)" + windows_path_of(victim), victim);
  auto manager = ScanManager::create(2, host);
  ASSERT_TRUE(manager);
  ScanOptions options;
  options.root = root;
  auto outcome = manager->start(std::move(options)).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome))
      << std::get<ScanFailure>(outcome).message();
  const auto& done = std::get<CompletedScan>(outcome);
  auto ids = by_path(done.tree);
  ASSERT_TRUE(ids.contains(root + R"(\victim)"));
  NodeId removed = ids.at(root + R"(\victim)");
  EXPECT_EQ(done.tree.nodes.kind(removed), NodeKind::folder());
  EXPECT_GT(done.tree.nodes.child_count(removed), 0u);
  EXPECT_LT(done.tree.nodes.child_count(removed), kFiles);
  EXPECT_TRUE(ids.contains(root + R"(\other\kept.bin)"));
}

struct Collector : DirectoryListener {
  std::vector<DirectoryEntry> entries;
  std::optional<std::uint32_t> serial;
  std::size_t buffers = 0;
  std::size_t progress_calls = 0;
  void progress(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t) override {
    ++progress_calls;
  }
  bool sink(DirectoryMessage message) override {
    if (auto* v = std::get_if<VolumeMessage>(&message)) serial = v->volume_serial;
    if (auto* e = std::get_if<EntriesMessage>(&message)) {
      ++buffers;
      for (auto& entry : e->entries) entries.push_back(std::move(entry));
    }
    return true;
  }
};

TEST(RealDisk, AnEmptyFolderGivesOneEmptyBuffer) {
  // As a Windows listing does, whose first buffer holds "." and "..": the last buffer of
  // a folder then travels with its outcome, and the folder is counted in progress.
  TempFolder folder;
  auto host = host_directory_reader();
  std::string path = R"(\\?\)" + windows_path_of(folder.path());
  for (bool is_root : {true, false}) {
    Collector listing;
    std::atomic<bool> cancel = false;
    ASSERT_TRUE(read_directory(*host, path, std::nullopt, is_root, cancel, listing)) << is_root;
    EXPECT_EQ(listing.buffers, 1u) << is_root;
    EXPECT_EQ(listing.progress_calls, 1u) << is_root;
    EXPECT_TRUE(listing.entries.empty()) << is_root;
  }
}

TEST(RealDisk, TheRootListsProcAsAMountPointAndDrivesAgreeOnItsSerialAndFileSystem) {
  auto host = host_directory_reader();
  Collector root;
  std::atomic<bool> cancel = false;
  ASSERT_TRUE(read_directory(*host, R"(\\?\C:\)", std::nullopt, true, cancel, root));
  bool proc_is_leaf = false;
  for (const auto& e : root.entries) {
    if (e.name == "proc") {
      proc_is_leaf = e.kind == DirectoryEntryKind::Link &&
                     e.link_kind == NameSurrogateKind::VolumeMountPoint;
    }
  }
  EXPECT_TRUE(proc_is_leaf);  // links are never entered, so a scan of C: skips C:\proc

  auto drives = enumerate_drives(std::chrono::seconds(2));
  ASSERT_TRUE(drives) << drives.error().message();
  const DriveRecord* c = nullptr;
  for (const auto& d : *drives) {
    for (const auto& p : d.mount_paths) {
      if (p == R"(C:\)") c = &d;
    }
  }
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, DriveKind::Fixed);
  EXPECT_EQ(c->volume_serial, root.serial);
  auto opened = host->open_directory(R"(\\?\C:\)");
  ASSERT_TRUE(opened);
  EXPECT_EQ(c->file_system, (*opened)->file_system_name());
}

}  // namespace
}  // namespace tallowbee::scanner
