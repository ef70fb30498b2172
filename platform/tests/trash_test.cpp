/*
 * Moves real files, folders and links to the trash and inspects the result on disk. The fixture
 * points XDG_DATA_HOME at a scratch folder, so an item on the same volume lands in data/Trash,
 * with its content under files and its origin under info. Cases that need a second volume mount
 * one in a private mount namespace and are skipped where that is forbidden. Refusals are checked
 * from both sides: the call fails, and the item as well as the refused place are unchanged.
 */
#include "tallowbee/platform/trash.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tree_check.h"

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;
using testing::tree_contents;

// A file that cannot be opened gives an empty string, so comparing with the expected text fails
// without a separate check.
std::string read_text(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Uses lstat so that a link counts as present even when its target is missing.
bool exists(const std::string& host_path) {
  struct stat st;
  return ::lstat(host_path.c_str(), &st) == 0;
}

// A private data home, so the tests use a trash of their own.
class Trash : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the old value is kept for TearDown. If the
  // variable was not set, saved_ stays empty and TearDown removes it again.
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    dir.make_folder("data");
    ::setenv("XDG_DATA_HOME", dir.host("data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  // The info file has the name the item got in the trash, which can differ from its original name.
  std::string info_of(const std::string& name) const {
    return read_text(dir.host("data/Trash/info/" + name + ".trashinfo"));
  }
  ScratchFolder dir;
  std::optional<std::string> saved_;
};

TEST_F(Trash, MovesTheItemWithARestorableInfoFile) {
  dir.make_file("a b%.txt", "first");
  ASSERT_TRUE(move_to_trash(dir.windows("a b%.txt")));
  EXPECT_FALSE(exists(dir.host("a b%.txt")));
  EXPECT_EQ(read_text(dir.host("data/Trash/files/a b%.txt")), "first");
  // The whole text has to match, so extra lines are an error too. The date is checked by shape
  // alone, since it depends on the clock.
  const std::regex info("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch parts;
  const std::string text = info_of("a b%.txt");
  ASSERT_TRUE(std::regex_match(text, parts, info)) << text;
  // The path is percent-encoded in the info file only: the space becomes %20 and the percent sign
  // %25, while slashes stay. The file in the trash keeps its plain name.
  EXPECT_EQ(parts[1].str(), dir.host() + "/a%20b%25.txt");

  // The same name again gets a name of its own; nothing in the trash is replaced.
  dir.make_file("a b%.txt", "second");
  // The number goes after the full name, extension included, and both the item and its info file
  // take it.
  ASSERT_TRUE(move_to_trash(dir.windows("a b%.txt")));
  EXPECT_EQ(read_text(dir.host("data/Trash/files/a b%.txt")), "first");
  EXPECT_EQ(read_text(dir.host("data/Trash/files/a b%.txt.2")), "second");
  EXPECT_TRUE(std::regex_match(info_of("a b%.txt.2"), info));
}

TEST_F(Trash, AFolderGoesWholeAndALinkAsItself) {
  dir.make_folder("target");
  dir.make_file("target/inside", "target bytes");
  dir.make_link(dir.host("target"), "link");
  dir.make_folder("folder");
  dir.make_file("folder/x", "x");
  // Taken before the link is trashed, to show later that the move did not reach through it.
  const auto target = tree_contents(dir.host("target"));
  ASSERT_TRUE(move_to_trash(dir.windows("link")));
  ASSERT_TRUE(move_to_trash(dir.windows("folder")));
  EXPECT_EQ(tree_contents(dir.host("target")), target);
  struct stat st;
  ASSERT_EQ(::lstat(dir.host("data/Trash/files/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(dir.host("data/Trash/files/folder/x")), "x");
}

TEST_F(Trash, AnUnusableTrashFailsAndLeavesTheItem) {
  // A plain file stands where the trash folder belongs, so neither files nor info can be made
  // below it.
  dir.make_file("data/Trash", "not a folder");
  dir.make_file("item", "still here");
  auto moved = move_to_trash(dir.windows("item"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_text(dir.host("item")), "still here");
  EXPECT_FALSE(move_to_trash(dir.windows("missing")));
}

TEST_F(Trash, AnotherVolumeUsesItsOwnTrashOrNone) {
  dir.make_folder("volume");
  // The trash at the top of a volume has the user's id in its name, so users sharing a volume do
  // not share a trash.
  const std::string uid = std::to_string(::geteuid());
  const auto result = testing::in_private_mount_namespace([&] {
    testing::mount_or_leave("none", dir.host("volume"), "tmpfs", 0);
    dir.make_file("volume/item", "on tmpfs");
    ASSERT_TRUE(move_to_trash(dir.windows("volume/item")));
    EXPECT_EQ(read_text(dir.host("volume/.Trash-" + uid + "/files/item")), "on tmpfs");
    // A topdir trash's Path is relative to the volume.
    EXPECT_NE(read_text(dir.host("volume/.Trash-" + uid + "/info/item.trashinfo")).find("\nPath=item\n"),
              std::string::npos);

    // A trash folder that is a link is refused, and so the item stays.
    ::umount(dir.host("volume").c_str());
    // A fresh tmpfs starts empty, so the trash folder from the first half is gone and a link can
    // take its name.
    testing::mount_or_leave("none", dir.host("volume"), "tmpfs", 0);
    dir.make_folder("volume/elsewhere");
    dir.make_link(dir.host("volume/elsewhere"), "volume/.Trash-" + uid);
    dir.make_file("volume/kept", "kept bytes");
    EXPECT_FALSE(move_to_trash(dir.windows("volume/kept")));
    EXPECT_EQ(read_text(dir.host("volume/kept")), "kept bytes");
    // The refusal has to come before anything is created, or files and info would appear behind
    // the link.
    EXPECT_EQ(tree_contents(dir.host("volume/elsewhere")).size(), 0u);
  });
  if (result == testing::ChildResult::MountsForbidden) {
    GTEST_SKIP() << "mounting needs root in a private mount namespace, which this machine forbids";
  }
  EXPECT_EQ(result, testing::ChildResult::Passed);
}

TEST_F(Trash, TheDataHomeAndItsTrashMayBeReachedThroughTheUsersLinks) {
  struct Case {
    const char* what;
    bool home_through_link;
    bool trash_as_link;
  };
  for (const Case& c : {Case{"data home below a link", true, false},
                        Case{"Trash a link to the user's folder", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    scratch.make_folder("real");
    scratch.make_link(scratch.host("real"), "through");
    scratch.make_folder("real/data");
    // The trash is inspected by its real path, so the checks hold no matter which links the move
    // went through.
    std::string trash = scratch.host("real/data/Trash");
    if (c.trash_as_link) {
      scratch.make_folder("real/kept-trash");
      scratch.make_link(scratch.host("real/kept-trash"), "real/data/Trash");
      trash = scratch.host("real/kept-trash");
    }
    // Each case sets the variable anew, and TearDown restores the value saved before the first
    // one.
    const std::string home = scratch.host(c.home_through_link ? "through/data" : "real/data");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    scratch.make_file("item", "trashed");
    ASSERT_TRUE(move_to_trash(scratch.windows("item")));
    EXPECT_FALSE(exists(scratch.host("item")));
    EXPECT_EQ(read_text(trash + "/files/item"), "trashed");
    // A trash in the data home records the absolute path of the item, unlike one at the top of a
    // volume.
    EXPECT_NE(read_text(trash + "/info/item.trashinfo").find("\nPath=" + scratch.host("item") + "\n"),
              std::string::npos);
  }
}

TEST_F(Trash, ATrashLinkToAFolderTheUserDoesNotOwnIsRefused) {
  // The test runs as root here, so a folder given to id 65534 is certain to belong to someone
  // else.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  dir.make_folder("foreign");
  ASSERT_EQ(::chown(dir.host("foreign").c_str(), 65534, 65534), 0);
  dir.make_link(dir.host("foreign"), "data/Trash");
  dir.make_file("item", "kept");
  EXPECT_FALSE(move_to_trash(dir.windows("item")));
  EXPECT_EQ(read_text(dir.host("item")), "kept");
  EXPECT_TRUE(tree_contents(dir.host("foreign")).empty());
}

TEST_F(Trash, AnotherUsersLinkOnTheWayToTheDataHomeIsNotFollowed) {
  dir.make_folder("volume");
  const auto result = testing::in_private_mount_namespace([&] {
    // On a volume of its own, so the refused data home falls back to the volume's topdir trash.
    testing::mount_or_leave("none", dir.host("volume"), "tmpfs", 0);
    dir.make_folder("volume/real");
    dir.make_folder("volume/real/data");
    dir.make_link(dir.host("volume/real"), "volume/through");
    // Changes the owner of the link itself; the folder behind it still belongs to the user. The
    // owner of the link is therefore the one thing that can cause the refusal.
    ASSERT_EQ(::lchown(dir.host("volume/through").c_str(), 65534, 65534), 0);
    ::setenv("XDG_DATA_HOME", dir.host("volume/through/data").c_str(), 1);
    dir.make_file("volume/item", "on tmpfs");
    ASSERT_TRUE(move_to_trash(dir.windows("volume/item")));
    EXPECT_FALSE(exists(dir.host("volume/real/data/Trash")));
    EXPECT_EQ(read_text(dir.host("volume/.Trash-0/files/item")), "on tmpfs");
  });
  if (result == testing::ChildResult::MountsForbidden) {
    GTEST_SKIP() << "mounting needs root in a private mount namespace, which this machine forbids";
  }
  EXPECT_EQ(result, testing::ChildResult::Passed);
}

TEST_F(Trash, AFolderWithAnotherMountInsideIsRefusedAndKept) {
  dir.make_folder("outside");
  dir.make_file("outside/survivor", "bind source bytes");
  dir.make_folder("holder");
  dir.make_file("holder/plain", "plain");
  dir.make_folder("holder/tmp");
  dir.make_folder("holder/deep");
  dir.make_folder("holder/deep/bound");
  const auto result = testing::in_private_mount_namespace([&] {
    testing::mount_or_leave("none", dir.host("holder/tmp"), "tmpfs", 0);
    dir.make_file("holder/tmp/on-tmpfs", "tmpfs bytes");
    // A bind mount from the same file system has the same device number as its surroundings, so
    // comparing device numbers alone would not notice it. A rename across it fails all the same.
    testing::mount_or_leave(dir.host("outside").c_str(), dir.host("holder/deep/bound"), nullptr,
                            MS_BIND);
    // Taken after both mounts are in place, so each later comparison sees the same tree.
    const auto before = tree_contents(dir.host("holder"));
    // The folder above both mounts, one above only the bind mount, and a mount root itself.
    for (const char* item : {"holder", "holder/deep", "holder/deep/bound"}) {
      SCOPED_TRACE(item);
      auto moved = move_to_trash(dir.windows(item));
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().code(), win32::kNotSameDevice);
      EXPECT_EQ(tree_contents(dir.host("holder")), before);
    }
    // A refused move must leave no part of the folder in the trash, and no new trash inside the
    // mount that was refused.
    EXPECT_FALSE(exists(dir.host("data/Trash/files/holder")));
    EXPECT_FALSE(exists(dir.host("data/Trash/files/deep")));
    EXPECT_FALSE(exists(dir.host("holder/deep/bound/.Trash-0")));
    // A sibling without a mount still goes.
    ASSERT_TRUE(move_to_trash(dir.windows("holder/plain")));
  });
  if (result == testing::ChildResult::MountsForbidden) {
    GTEST_SKIP() << "mounting needs root in a private mount namespace, which this machine forbids";
  }
  EXPECT_EQ(result, testing::ChildResult::Passed);
}

// Returns the id of a process that has ended and been waited for, so not even a zombie holds it.
// The child leaves through _exit, which skips the exit handlers and buffered output inherited from
// the test.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(Trash, LeftoversOfEndedProcessesAreRemovedAndNothingElse) {
  dir.make_folder("data/Trash");
  dir.make_folder("data/Trash/info");
  const std::string dead = std::to_string(ended_process());
  // The parent process is alive for as long as the test needs it and is not the test itself, so it
  // stands for another running program.
  const std::string alive = std::to_string(::getppid());
  enum Kind { File, Folder, Link };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  // A name is removed only as a regular file called .tallowbee-, the id of an ended process, a
  // dash, a number and .tmp. The rows that stay each break one part of this: a living process,
  // another file type, a missing number or id, or extra text before, within or after the name.
  const std::vector<Case> cases = {
      {".tallowbee-" + dead + "-0.tmp", File, true},
      {".tallowbee-" + dead + "-17.tmp", File, true},
      {".tallowbee-" + alive + "-0.tmp", File, false},
      {".tallowbee-" + std::to_string(::getpid()) + "-99.tmp", File, false},
      {".tallowbee-" + dead + "-1.tmp", Folder, false},
      {".tallowbee-" + dead + "-2.tmp", Link, false},
      {".tallowbee-" + dead + "-3.tmp.keep", File, false},
      {".tallowbee-" + dead + "-.tmp", File, false},
      {".tallowbee--4.tmp", File, false},
      {".tallowbee-" + dead + "x-5.tmp", File, false},
      {"x.tallowbee-" + dead + "-6.tmp", File, false},
      // An info written before its item moved is harmless and stays.
      {"orphan.trashinfo", File, false},
  };
  for (const Case& c : cases) {
    const std::string at = "data/Trash/info/" + c.name;
    if (c.kind == File) dir.make_file(at, "leftover");
    if (c.kind == Folder) dir.make_folder(at);
    // The target is the last row and does not exist yet when the link is made, which a symbolic
    // link allows. Removing through the link would also show up as a missing orphan.trashinfo.
    if (c.kind == Link) dir.make_link(dir.host("data/Trash/info/orphan.trashinfo"), at);
  }
  // The clean-up has no call of its own here: trashing an ordinary item is what sets it off.
  dir.make_file("item", "x");
  ASSERT_TRUE(move_to_trash(dir.windows("item")));
  for (const Case& c : cases) {
    EXPECT_EQ(exists(dir.host("data/Trash/info/" + c.name)), !c.removed) << c.name;
  }
}

}  // namespace
}  // namespace tallowbee::platform
