// The parallel scan builds the same tree as listing one folder after another would: on a
// generated tree with hard links, links, sparse files and a folder of several listing
// buffers, its digest equals that of a plain breadth-first walk over read_directory,
// whatever the pool size and so whatever order the folders were merged in.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/scanner/verbatim_path.h"
#include "tree_digest.h"

namespace tallowbee::scanner {
namespace {

namespace fs = std::filesystem;
using storage::NodeKind;

// Builds its folders and files on disk in the constructor and deletes them in the destructor, so
// an instance has to outlive the walks that read it.
class GeneratedTree {
 public:
  GeneratedTree() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("tallowbee-digest-" + std::to_string(random()));
    // The fixed seed gives the same shape and sizes on each run; only the root's name is random,
    // which keeps runs side by side apart.
    std::mt19937_64 draw(7);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(draw() % n); };
    // The root is in the list from the start, because below(n) divides by n and needs at least one
    // folder to draw from.
    std::vector<fs::path> folders{root_};
    fs::create_directories(root_);
    for (int i = 0; i < 120; ++i) {
      // The parent is drawn from the folders made so far, so it already exists on disk and the
      // nesting grows at random depths.
      folders.push_back(folders[below(folders.size())] / ("folder_" + std::to_string(i)));
      fs::create_directory(folders.back());
    }
    std::vector<fs::path> files;
    for (int i = 0; i < 1500; ++i) {
      fs::path path = folders[below(folders.size())] / ("file_" + std::to_string(i) + ".dat");
      std::size_t roll = below(100);
      // Of 100 rolls, 0 to 2 make a hard link, 3 and 4 a folder link, 5 to 39 a written file and
      // the rest a sparse one. While there is no file to link to, 0 to 2 fall through to the
      // folder link.
      if (roll < 3 && !files.empty()) {
        fs::create_hard_link(files[below(files.size())], path);
      } else if (roll < 5) {
        // The target may be a folder that holds the link, so a walk that followed links could go
        // round in circles.
        fs::create_directory_symlink(folders[below(folders.size())], path);
      } else if (roll < 40) {
        std::ofstream(path, std::ios::binary) << std::string(1 + below(9000), 'x');
        files.push_back(path);
      } else {
        { std::ofstream create(path); }
        // resize_file needs an existing file, hence the stream opened and closed just before. The
        // length is set without writing data, so logical size and size on disk can differ.
        fs::resize_file(path, below(1 << 20));
      }
    }
    // Long names, so this folder takes several 64 KiB listing buffers.
    fs::create_directory(root_ / "wide");
    // The names alone come to over 1200 * 120 = 144,000 characters, more than two buffers of
    // 65,536 bytes.
    for (int i = 0; i < 1200; ++i) {
      fs::path path = root_ / "wide" / (std::string(120, 'w') + std::to_string(i));
      if (i % 100 == 0) {
        fs::create_directory(path);
        std::ofstream(path / "inner.txt") << "x";
      } else {
        std::ofstream(path) << "y";
      }
    }
  }
  ~GeneratedTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string windows() const { return platform::host_path_to_windows(root_.native()).value(); }

 private:
  fs::path root_;
};

// Every message of one read_directory, in order.
struct Listing : DirectoryListener {
  std::vector<DirectoryMessage> messages;
  void progress(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t) override {}
  bool sink(DirectoryMessage message) override {
    messages.push_back(std::move(message));
    return true;
  }
};

// One folder listed and merged after another, breadth-first, as the scan's rules say.
std::uint64_t one_folder_at_a_time(DirectoryHost& host, const std::string& root) {
  std::string canonical = host.canonical_path(root).value();
  std::string display = display_form(canonical);
  auto builder = storage::enable_accounting(storage::new_storage_tree(display, NodeKind::folder()),
                                            storage::RiskRules{});
  auto root_time = host.last_write_time(canonical);
  // Slot i holds the time of node i, beginning with the root as node 0; an unreadable root time
  // counts as 0.
  std::vector<std::uint64_t> times{root_time ? platform::file_time_to_epoch_seconds(*root_time) : 0};
  std::optional<std::uint64_t> serial;
  // Pairs a node with its path below the root; the empty path is the root itself.
  std::deque<std::pair<NodeId, std::string>> queue{{0, ""}};
  std::atomic<bool> cancel = false;
  while (!queue.empty()) {
    // The pair is moved into locals first, since pop_front destroys the element.
    auto [node, below] = std::move(queue.front());
    queue.pop_front();
    std::string read_path = below.empty() ? canonical : canonical + "\\" + below;
    std::string tree_path = below.empty() ? display : display + "\\" + below;
    Listing listing;
    auto outcome = read_directory(host, read_path, serial, node == 0, cancel, listing);
    EXPECT_TRUE(outcome) << read_path;
    for (auto& message : listing.messages) {
      if (auto* volume = std::get_if<VolumeMessage>(&message)) {
        // The root's volume message supplies the serial passed to the later reads; one from a
        // deeper folder marks a mount point instead.
        if (node == 0) {
          serial = volume->volume_serial;
          builder.set_file_system(volume->file_system);
          if (volume->root_file_id) {
            storage::set_root_identity(
                builder, storage::FileIdentity{volume->volume_serial, *volume->root_file_id});
          }
        } else {
          storage::mark_volume_mount_point(builder, node);
        }
        continue;
      }
      for (auto& entry : std::get<EntriesMessage>(message).entries) {
        storage::TreeEntry tree_entry;
        tree_entry.path = tree_path + "\\" + entry.name;
        if (entry.kind == DirectoryEntryKind::File) {
          tree_entry.kind = NodeKind::file();
          tree_entry.measured_size = storage::StorageSize{entry.logical_bytes, entry.size_on_disk_bytes};
          if (entry.file_id) tree_entry.identity = storage::FileIdentity{entry.volume_serial, *entry.file_id};
          tree_entry.flags = storage::EntryFlags(entry.flags);
        } else if (entry.kind == DirectoryEntryKind::Folder) {
          tree_entry.kind = NodeKind::folder();
          if (entry.file_id)
            tree_entry.identity = storage::FileIdentity{entry.volume_serial, *entry.file_id};
        } else {
          // Links get no size or identity and are not queued, which is what ends the walk despite
          // circular links.
          tree_entry.kind = NodeKind::name_surrogate(entry.link_kind);
          tree_entry.link_target = entry.link_target;
        }
        NodeId added = storage::add_entry(builder, node, std::move(tree_entry)).value();
        if (entry.kind == DirectoryEntryKind::Folder) {
          queue.emplace_back(added, below.empty() ? entry.name : below + "\\" + entry.name);
        }
        // Pushed once per added entry, in the same order, so that times stay aligned with node
        // ids.
        times.push_back(entry.modified_at_epoch_seconds);
      }
    }
  }
  auto tree = storage::apply_volume_usage(std::move(builder), storage::RiskRules{}, std::nullopt).value();
  times.resize(tree.nodes.size(), 0);
  return testing::tree_digest(tree, times);
}

TEST(ScanDigest, TheParallelScanBuildsTheTreeOfAOneFolderAtATimeWalk) {
  GeneratedTree generated;
  auto host = host_directory_reader();
  const std::uint64_t expected = one_folder_at_a_time(*host, generated.windows());
  for (std::size_t threads : {1, 2, 8}) {
    auto manager = ScanManager::create(threads, host);
    ASSERT_TRUE(manager);
    ScanOptions options;
    options.root = generated.windows();
    auto outcome = manager->start(std::move(options)).wait();
    ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome))
        << std::get<ScanFailure>(outcome).message();
    const auto& done = std::get<CompletedScan>(outcome);
    // The generator makes 1 + 120 + 1500 + 1 + 1200 + 12 = 2834 entries, root included. The bound
    // stops two equally truncated trees from passing as equal.
    EXPECT_GT(done.tree.nodes.size(), 2800u);
    EXPECT_EQ(testing::tree_digest(done.tree, done.modified_times), expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace tallowbee::scanner
