/*
 * Checks how system_risk_rules turns the folders a LocationHost reports, the program's own path
 * and the volumes of the input paths into risk rules, and how storage::risk_of_path then judges
 * single paths by them. The first three tests pass a FakeLocations, whose tables can be changed
 * between calls and whose counters show what was asked. The last two leave the host out and so run
 * against the real machine, the final one with HOME and XDG_DATA_HOME pointing at links while the
 * rules are built. Those variables belong to the whole process, so no other thread may read them
 * meanwhile.
 */
#include "tallowbee/cleanup/protected_locations.h"

#include <map>

#include <gtest/gtest.h>

#include "cleanup_fixture.h"
#include "tallowbee/platform/host_folders.h"

namespace tallowbee::cleanup {
namespace {

using platform::HostError;
using storage::RiskLevel;

// A machine with Windows' folders, counting what is asked of it.
class FakeLocations final : public LocationHost {
 public:
  // known_folder looks these up with at(), which throws for an absent key, so a folder that
  // system_risk_rules newly asks for needs an entry here.
  std::map<KnownFolder, std::string> folders = {
      {KnownFolder::Windows, R"(C:\Windows)"},
      {KnownFolder::Profile, R"(C:\Users\Ann)"},
      {KnownFolder::ProgramData, R"(C:\ProgramData)"},
      {KnownFolder::ProgramFiles, R"(C:\Program Files)"},
      {KnownFolder::ProgramFilesX86, R"(C:\Program Files (x86))"},
  };
  // An empty optional equals no folder, so requests succeed until a test sets this.
  std::optional<KnownFolder> failing_folder;
  // The install folder is the parent of this path, here C:\Apps\Tallowbee.
  std::expected<std::string, HostError> executable = std::string(R"(C:\Apps\Tallowbee\tallowbee.exe)");
  // Looked up byte for byte. The last two entries give the same drive root in different case,
  // which the rules must recognise as one volume.
  std::map<std::string, std::string> roots = {{R"(D:\data\x)", R"(D:\)"},
                                              {R"(C:\temp\a)", R"(C:\)"},
                                              {R"(c:\temp\b)", R"(c:\)"}};
  mutable int folder_calls = 0;
  mutable int executable_calls = 0;

  std::expected<std::string, HostError> known_folder(KnownFolder folder) const override {
    // Counted before the failure check, so a refused request is in the total as well.
    ++folder_calls;
    // 1168 is 0x490, which is why the expected text in the failure test ends in 0x80070490.
    if (failing_folder == folder) return std::unexpected(HostError::from_win32(1168, "known_folder"));
    return folders.at(folder);
  }
  std::expected<std::string, HostError> executable_path() const override {
    ++executable_calls;
    return executable;
  }
  std::optional<std::string> volume_root_of(std::string_view path) const override {
    auto found = roots.find(std::string(path));
    if (found == roots.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> host_protected_subtrees() const override { return {R"(C:\usr)"}; }
};

std::vector<std::string> texts(const std::vector<storage::NormalizedWindowsPath>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.text());
  return out;
}

// Two of the four inputs share a volume spelled in both cases, and Z: has no root and adds
// nothing. The exact list is four folders, then a root and three system files for each of c: and
// d:, so 4 + 4 + 4 = 12 entries, with the volumes in order of first appearance.
TEST(SystemRiskRules, RootsComeFromTheInputPathsOncePerVolume) {
  FakeLocations host;
  auto rules = system_risk_rules({R"(C:\temp\a)", R"(c:\temp\b)", R"(Z:\unknown)", R"(D:\data\x)"}, host);
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(texts(rules->protected_exact),
            (std::vector<std::string>{
                R"(c:\users\ann)", R"(c:\programdata)", R"(c:\program files)",
                R"(c:\program files (x86))", "c:", R"(c:\pagefile.sys)", R"(c:\hiberfil.sys)",
                R"(c:\swapfile.sys)", "d:", R"(d:\pagefile.sys)", R"(d:\hiberfil.sys)",
                R"(d:\swapfile.sys)"}));
  EXPECT_EQ(texts(rules->caution_subtrees), (std::vector<std::string>{R"(c:\users\ann\appdata)"}));

  auto none = system_risk_rules({}, host);
  ASSERT_TRUE(none);
  EXPECT_EQ(texts(none->protected_exact).size(), 4u);  // no drive root entries
  // No path was passed in, yet the executable's folder is still protected together with what lies
  // in it.
  EXPECT_EQ(storage::risk_of_path(*none, R"(C:\Apps\Tallowbee\data.json)"), RiskLevel::Protected);
}

TEST(SystemRiskRules, ClassifiesTheMachinesFolders) {
  FakeLocations host;
  host.folders[KnownFolder::ProgramFilesX86] = host.folders[KnownFolder::ProgramFiles];
  auto rules = system_risk_rules({R"(C:\temp\a)"}, host);
  ASSERT_TRUE(rules);
  struct Case {
    const char* path;
    RiskLevel risk;
  };
  // The cases show where a rule covers a folder alone and where it reaches below it: the profile
  // is protected but its notes.txt is safe, and WindowsApps stays protected inside the managed
  // Program Files.
  const Case cases[] = {
      {R"(C:\Users\Ann)", RiskLevel::Protected},
      {R"(C:\Users\Ann\notes.txt)", RiskLevel::Safe},
      {R"(C:\Users\Ann\AppData\Roaming\Tool\x)", RiskLevel::Caution},
      {R"(C:\Program Files\Tool)", RiskLevel::Managed},
      {R"(C:\Program Files\WindowsApps\x)", RiskLevel::Protected},
      {R"(C:\ProgramData\x)", RiskLevel::Managed},
      {R"(C:\Windows\System32)", RiskLevel::Protected},
      {R"(C:\usr\bin\ls)", RiskLevel::Protected},
      {R"(C:\$Recycle.Bin\x)", RiskLevel::Protected},
      {R"(C:\temp\a)", RiskLevel::Safe},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::risk_of_path(*rules, c.path), c.risk) << c.path;
}

// Five folders and one executable lookup per call make 10 and 2 after two calls, so no answer is
// kept from one call to the next.
TEST(SystemRiskRules, EveryCallAsksAgainAndTheFirstFailureEndsIt) {
  FakeLocations host;
  ASSERT_TRUE(system_risk_rules({}, host));
  ASSERT_TRUE(system_risk_rules({}, host));
  EXPECT_EQ(host.folder_calls, 10);
  EXPECT_EQ(host.executable_calls, 2);

  host.folder_calls = 0;
  // ProgramData is third in the order of asking, so the count stops at 3 with the failing request
  // included.
  host.failing_folder = KnownFolder::ProgramData;
  EXPECT_EQ(system_risk_rules({}, host).error(),
            "Could not resolve a protected folder: Element not found. (0x80070490)");
  EXPECT_EQ(host.folder_calls, 3);  // the folders after it are not asked for

  host.failing_folder.reset();
  host.executable = std::unexpected(HostError::from_win32(2, "readlink"));
  EXPECT_EQ(system_risk_rules({}, host).error(),
            "Could not locate Tallowbee: The system cannot find the file specified. (os error 2)");
  // A bare file name has no parent folder to protect, and that is an error instead of a rule left
  // out.
  host.executable = std::string("tallowbee.exe");
  EXPECT_EQ(system_risk_rules({}, host).error(), "Could not locate the Tallowbee install folder");
}

TEST(SystemRiskRules, ThisHostProtectsItsSystemTreesAndTheProgramFolder) {
  auto rules = system_risk_rules({R"(C:\tmp\anything)"});
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(storage::risk_of_path(*rules, R"(C:\)"), RiskLevel::Protected);
  EXPECT_EQ(storage::risk_of_path(*rules, R"(C:\usr\lib)"), RiskLevel::Protected);
  EXPECT_EQ(storage::risk_of_path(*rules, R"(C:\etc\passwd)"), RiskLevel::Protected);
  // The test binary stands in for the installed program here, so its own path must come out
  // protected wherever it was built.
  auto executable = platform::running_program_path();
  ASSERT_TRUE(executable);
  EXPECT_EQ(storage::risk_of_path(*rules, *executable), RiskLevel::Protected);
}

// A scan shows every folder by its real path (its root is resolved, nothing below it is
// followed), so a home folder or a Trash reached through a link must be protected there.
TEST(SystemRiskRules, FoldersReachedThroughLinksAreProtectedWhereTheScanShowsThem) {
  testing::Scratch scratch;
  scratch.folder("real/home");
  scratch.folder("real/share/Trash/files/old");
  scratch.folder("real/home/.local/share/Trash/files/older");
  scratch.link(scratch.host("real/home"), "home");
  scratch.link(scratch.host("real/share"), "share");
  const char* saved = std::getenv("HOME");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved_home = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("HOME", scratch.host("home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", scratch.host("share").c_str(), 1);
  // The scan covers real, while both links lie beside it, so rules that kept the link paths would
  // match nothing the scan shows.
  auto rules = system_risk_rules({scratch.windows("real")});
  if (saved_home) {
    ::setenv("HOME", saved_home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(rules) << rules.error();
  // The Trash below the home folder is protected too, although XDG_DATA_HOME names another data
  // folder.
  for (const char* protected_path : {"real/home", "real/share/Trash", "real/share/Trash/files/old",
                                     "real/home/.local/share/Trash/files/older"}) {
    EXPECT_EQ(storage::risk_of_path(*rules, scratch.windows(protected_path)), RiskLevel::Protected)
        << protected_path;
  }
  // Protection of the home folder does not reach its files, and protection of a Trash does not
  // spread to its siblings.
  EXPECT_NE(storage::risk_of_path(*rules, scratch.windows("real/home/notes.txt")), RiskLevel::Protected);
  EXPECT_NE(storage::risk_of_path(*rules, scratch.windows("real/share/other")), RiskLevel::Protected);
}

}  // namespace
}  // namespace tallowbee::cleanup
