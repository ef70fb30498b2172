/*
 * Runs remove_item_tree on real scratch folders and checks its result, the inner failures it hands
 * to a sink and what is left on disk. Paths go in through dir.windows(), while the checks look at
 * the same items through dir.host(). The unlinkat defined here serves the whole program, so a test
 * can make a folder vanish at the moment of its removal. The mount test runs its body in a forked
 * child, so its mounts end with that child and its outcome comes back as a ChildResult.
 */
#include "tallowbee/platform/tree_removal.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tree_check.h"

// This test program's own unlinkat, in the C library's place: a test names a folder that
// another program removes just before the removal's own call takes it away.
namespace {
std::string removed_first;
}  // namespace

extern "C" int unlinkat(int dir, const char* name, int flags) {
  // The name is compared as passed, so a test must give the bare entry name that the removal uses,
  // such as "emptied", not a path.
  if ((flags & AT_REMOVEDIR) != 0 && !removed_first.empty() && removed_first == name) {
    // Cleared so that it fires once; the test reads the empty string as proof that the early
    // removal was tried. The raw system call goes past this override, which would otherwise call
    // itself.
    removed_first.clear();
    ::syscall(SYS_unlinkat, dir, name, flags);
  }
  // After an early removal this call finds nothing and gives -1 with ENOENT in errno, just as when
  // another program was faster.
  return static_cast<int>(::syscall(SYS_unlinkat, dir, name, flags));
}

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;
using testing::tree_contents;

struct Recorded {
  std::vector<std::pair<std::string, uint32_t>> inner;  // Windows path, Win32 code
  // The callback captures this, so the Recorded must stay in place while a removal uses the sink.
  // Entries from several removals add up.
  InnerRemovalFailure sink() {
    return [this](std::string_view path, const HostError& error) {
      inner.emplace_back(std::string(path), error.code());
    };
  }
};

// lstat does not follow a final link, so a leftover link whose target is gone still counts as
// existing.
bool exists(const std::string& host_path) {
  struct stat st;
  return ::lstat(host_path.c_str(), &st) == 0;
}

TEST(TreeRemoval, RemovesAFolderWithEverythingInItAndLinksAsThemselves) {
  ScratchFolder dir;
  dir.make_folder("keep");
  dir.make_file("keep/precious", "do not touch");
  dir.make_folder("keep/sub");
  dir.make_file("keep/sub/deep", "deep bytes");
  dir.make_folder("doomed");
  dir.make_folder("doomed/a");
  dir.make_folder("doomed/a/b");
  dir.make_file("doomed/a/b/c", "c");
  dir.make_file("doomed/file", "f");
  // These links lead out of the doomed tree; a removal that followed one would change keep, and
  // the snapshot comparison would show it.
  dir.make_link(dir.host("keep"), "doomed/link-to-folder");
  dir.make_link(dir.host("keep/precious"), "doomed/link-to-file");
  dir.make_link(dir.host("keep"), "lone-link");
  const auto kept = tree_contents(dir.host("keep"));

  Recorded recorded;
  ASSERT_TRUE(remove_item_tree(dir.windows("doomed"), recorded.sink()));
  EXPECT_TRUE(recorded.inner.empty());
  EXPECT_FALSE(exists(dir.host("doomed")));
  ASSERT_TRUE(remove_item_tree(dir.windows("lone-link"), recorded.sink()));
  EXPECT_FALSE(exists(dir.host("lone-link")));
  EXPECT_EQ(tree_contents(dir.host("keep")), kept);
  // Comes after the snapshot comparison because it changes keep on purpose.
  ASSERT_TRUE(remove_item_tree(dir.windows("keep/precious"), recorded.sink()));
  EXPECT_FALSE(exists(dir.host("keep/precious")));
}

TEST(TreeRemoval, AFolderThatAnotherProgramRemovesOnceEmptiedCountsAsRemoved) {
  // The item's subfolder, then the item itself, goes just before its own removal.
  for (const char* vanishing : {"emptied", "doomed"}) {
    SCOPED_TRACE(vanishing);
    ScratchFolder dir;
    dir.make_folder("doomed");
    dir.make_folder("doomed/emptied");
    dir.make_file("doomed/emptied/file", "f");
    removed_first = vanishing;

    Recorded recorded;
    EXPECT_TRUE(remove_item_tree(dir.windows("doomed"), recorded.sink()));
    EXPECT_TRUE(recorded.inner.empty());
    EXPECT_FALSE(exists(dir.host("doomed")));
    // A name still set here would mean that no folder removal used it, and the round would have
    // proved nothing.
    EXPECT_TRUE(removed_first.empty());
    // Keeps the name of a failed round from reaching the next round or test.
    removed_first.clear();
  }
}

TEST(TreeRemoval, FailsForWhatIsNotThereOrReachedThroughALink) {
  ScratchFolder dir;
  dir.make_folder("real");
  dir.make_file("real/x", "x");
  dir.make_link("real", "via");
  Recorded recorded;
  auto missing = remove_item_tree(dir.windows("missing"), recorded.sink());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  // via/x names an existing file, so only the link on the way to it can make this fail.
  auto through = remove_item_tree(dir.windows("via/x"), recorded.sink());
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().code(), win32::kCantResolveFilename);
  EXPECT_EQ(tree_contents(dir.host("real")), (std::map<std::string, std::string>{{"x", "file:x"}}));
}

TEST(TreeRemoval, NeverCrossesIntoAnotherMount) {
  ScratchFolder dir;
  dir.make_folder("outside");
  dir.make_file("outside/survivor", "bind source bytes");
  dir.make_folder("approved");
  dir.make_file("approved/plain", "gone");
  dir.make_folder("approved/tmp");
  dir.make_folder("approved/nested");
  dir.make_folder("approved/nested/bound");
  dir.make_folder("approved/self");
  const auto outside = tree_contents(dir.host("outside"));

  const auto result = testing::in_private_mount_namespace([&] {
    testing::mount_or_leave("none", dir.host("approved/tmp"), "tmpfs", 0);
    dir.make_file("approved/tmp/on-tmpfs", "tmpfs bytes");
    // A bind mount of a folder on the same file system keeps its device number, so comparing
    // device numbers alone would not reveal this one, unlike the tmpfs.
    testing::mount_or_leave(dir.host("outside").c_str(), dir.host("approved/nested/bound"), nullptr,
                            MS_BIND);
    Recorded recorded;
    auto removed = remove_item_tree(dir.windows("approved"), recorded.sink());
    ASSERT_FALSE(removed);
    // The removal goes on past a refused mount and takes what it can. approved/nested stays
    // because of the mount inside it, yet only the two mounts reach the sink.
    EXPECT_EQ(removed.error().code(), win32::kDirNotEmpty);
    std::ranges::sort(recorded.inner);  // the listing's order is the file system's
    EXPECT_EQ(recorded.inner, (std::vector<std::pair<std::string, uint32_t>>{
                                  {dir.windows("approved/nested/bound"), win32::kNotSameDevice},
                                  {dir.windows("approved/tmp"), win32::kNotSameDevice}}));
    EXPECT_EQ(tree_contents(dir.host("approved/tmp")),
              (std::map<std::string, std::string>{{"on-tmpfs", "file:tmpfs bytes"}}));
    EXPECT_EQ(tree_contents(dir.host("approved/nested/bound")), outside);
    EXPECT_FALSE(exists(dir.host("approved/plain")));
    EXPECT_FALSE(exists(dir.host("approved/self")));
    // The mount root itself is refused as a whole.
    auto root = remove_item_tree(dir.windows("approved/tmp"), recorded.sink());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().code(), win32::kNotSameDevice);
  });
  if (result == testing::ChildResult::MountsForbidden) {
    GTEST_SKIP() << "mounting needs root in a private mount namespace, which this machine forbids";
  }
  EXPECT_EQ(result, testing::ChildResult::Passed);
  // The parent never saw the bind mount, but it shares the files: a deletion through the mount in
  // the child would show here.
  EXPECT_EQ(tree_contents(dir.host("outside")), outside);
}

}  // namespace
}  // namespace tallowbee::platform
