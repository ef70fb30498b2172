/*
 * Checks which known location a path belongs to, first on a table of hand-written paths and then
 * on random ones, where the reference is detail::known_location_kind_by_full_scan. The lookup is
 * tried in two forms: known_location_kind on a whole normalized path, and a descent through a
 * tree, in which known_location_trail makes the state of a folder and known_location_step turns
 * that state and one component into a kind and the next state. Both random tests draw from
 * generated_path and also require that every kind came up, so they can't pass on paths that match
 * nothing.
 */
#include "tallowbee/storage/known_locations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "known_location_rules.h"

namespace tallowbee::storage {
namespace {

using enum KnownLocationKind;

// One row of the rule table. An empty kind is a claim of its own: no rule may match the path,
// however close it comes to a key.
struct Case {
  std::string_view path;
  std::optional<KnownLocationKind> kind;
};

// Already normalized, as the risk rules pass them.
constexpr Case kCases[] = {
    {"c:\\users\\user1\\downloads", downloads},
    {"c:\\users\\user1\\downloads\\setups\\x.iso", downloads},
    {"c:\\users\\downloads", std::nullopt},
    {"d:\\downloads", std::nullopt},
    {"c:\\windows.old\\windows\\winsxs", componentStore},
    {"c:\\windows.old", previousWindowsInstallation},
    {"c:\\windows\\softwaredistribution\\download", windowsUpdateCache},
    {"c:\\windows\\systemtemp", temporaryFiles},
    {"c:\\users\\user1\\appdata\\local\\docker\\wsl\\data\\ext4.vhdx", dockerData},
    {"c:\\wsl\\ubuntu\\ext4.vhdx", wslDistribution},
    {"c:\\wsl\\ext4.vhdx\\notes", std::nullopt},
    {"c:\\docker\\docker_data.vhdx", dockerData},
    {"c:\\users\\user1\\onedrive - work\\docs", oneDrive},
    {"c:\\users\\user1\\onedrive - ", oneDrive},
    {"c:\\users\\user1\\onedrive -", std::nullopt},
    {"c:\\users\\user1\\onedrive-old", std::nullopt},
    {"c:\\users\\user1\\onedrive", oneDrive},
    {"c:\\users\\user1\\google drive\\x", cloudSyncFolder},
    {"c:\\users\\user1\\appdata\\local\\temp\\x", temporaryFiles},
    {"c:\\users\\user1\\appdata\\local\\google\\chrome\\user data\\default\\cache\\x", appCache},
    {"c:\\users\\user1\\appdata\\local\\packages\\app\\localcache", appCache},
    {"c:\\users\\user1\\appdata\\local", std::nullopt},
    {"c:\\users\\user1\\appdata\\localcache", std::nullopt},
    {"c:\\cache\\appdata\\local\\x", std::nullopt},  // "cache" must come after the run
    {"c:\\windows\\system32\\temp", std::nullopt},
    {"c:", std::nullopt},
    {"", std::nullopt},
    {"\\\\srv\\share\\steam", steamLibrary},
    {"\\\\srv\\steam", steamLibrary},
    {"d:\\games\\steamapps\\common", steamLibrary},
    {"d:\\steamy", std::nullopt},
    {"d:\\backup\\$recycle.bin.txt", std::nullopt},
    {"d:\\$recycle.bin\\s-1-5-21", recycleBin},
    {"d:\\system volume information", systemRestore},
    {"c:\\programdata\\microsoft\\windows\\hyper-v", hyperV},
    {"c:\\users\\user1\\virtualbox vms\\vm1", virtualMachines},
    {"c:\\program files\\epic games\\x", epicGamesLibrary},
    {"e:\\xboxgames", xboxGames},
    {"c:\\program files\\windowsapps\\pkg", storeApps},
    {"c:\\users\\u\\appdata\\roaming\\apple computer\\mobilesync\\backup\\1", deviceBackups},
    {"c:\\users\\u\\documents\\samsung\\smartswitch", deviceBackups},
    {"c:\\users\\u\\documents\\samsung\\backup", std::nullopt},
    {"\\\\c:\\windows\\temp", temporaryFiles},  // a piece ending with ":" is no component
};

// A wrong kind is reported and the loop goes on to the next row, while a row that is not in normal
// form ends the test at once.
TEST(KnownLocationKind, RuleTable) {
  for (const Case& c : kCases) {
    const NormalizedWindowsPath path = normalize_windows_path(c.path);
    // Without this check a row such as "C:\Temp\" would quietly become "c:\temp", and the test
    // would cover another path than the one written and printed.
    ASSERT_EQ(path.text(), c.path) << "fixture must be normalized";
    EXPECT_EQ(known_location_kind(path), c.kind) << c.path;
  }
}

// Gives raw spellings to the function that normalizes by itself: upper case, "/" with a trailing
// separator, and UTF-16 with a verbatim prefix. The last one has to become "d:\$recycle.bin"
// before a rule can match it.
TEST(KnownLocationKind, OfAnyPathNormalizesFirst) {
  EXPECT_EQ(known_location_kind_of_path("C:\\Users\\User1\\Downloads"), downloads);
  EXPECT_EQ(known_location_kind_of_path("C:/Users/User1/AppData/Local/Temp/"), temporaryFiles);
  EXPECT_EQ(known_location_kind_of_path(u"\\\\?\\D:\\$Recycle.Bin"), recycleBin);
}

TEST(KnownLocationKind, WireTextsRoundTrip) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kKnownLocationKindCount; ++i) {
    // The cast relies on enumerators that run from 0 to kKnownLocationKindCount - 1 without gaps.
    // A kind beyond that count would not be visited here.
    const auto kind = static_cast<KnownLocationKind>(i);
    // insert returns false in second when the text is already in the set, so two kinds with the
    // same wire text fail here.
    EXPECT_TRUE(seen.insert(wire_text(kind)).second) << i;
    EXPECT_EQ(known_location_kind_from_wire_text(wire_text(kind)), kind);
  }
  // The loop above would accept any set of distinct texts, so one is spelled out in full. The next
  // line shows that reading a text back is case sensitive.
  EXPECT_EQ(wire_text(previousWindowsInstallation), "previousWindowsInstallation");
  EXPECT_EQ(known_location_kind_from_wire_text("RecycleBin"), std::nullopt);
}

// Paths assembled from the keys, their near misses and overlaps, so that many candidates are
// collected and many rejected.
std::string generated_path(std::mt19937& random) {
  // The size has to follow the list: a larger number would leave empty pieces at the end, and a
  // smaller one does not compile. "c:" and "d:" are in the list so that a drive name also turns up
  // in the middle of a path.
  static constexpr std::array<std::string_view, 49> kPieces = {"users",
                                                               "user1",
                                                               "downloads",
                                                               "appdata",
                                                               "local",
                                                               "temp",
                                                               "cache",
                                                               "localcache",
                                                               "windows",
                                                               "softwaredistribution",
                                                               "winsxs",
                                                               "windows.old",
                                                               "systemtemp",
                                                               "system32",
                                                               "$recycle.bin",
                                                               "$recycle.bin.txt",
                                                               "system volume information",
                                                               "onedrive",
                                                               "onedrive - work",
                                                               "onedrive-old",
                                                               "onedrive - ",
                                                               "dropbox",
                                                               "google drive",
                                                               "icloud drive",
                                                               "docker",
                                                               "wsl",
                                                               "docker_data.vhdx",
                                                               "ext4.vhdx",
                                                               "hyper-v",
                                                               "virtualbox vms",
                                                               "virtual machines",
                                                               "steam",
                                                               "steamapps",
                                                               "steamlibrary",
                                                               "steamy",
                                                               "epic games",
                                                               "xboxgames",
                                                               "windowsapps",
                                                               "mobilesync",
                                                               "backup",
                                                               "samsung",
                                                               "smartswitch",
                                                               "cachetemp",
                                                               "x",
                                                               "tempcache",
                                                               "c:",
                                                               "d:",
                                                               "wsltemp",
                                                               "users1"};
  // The empty root makes a relative path, and the last root is the bare UNC prefix, whose first
  // pieces then take the place of server and share.
  static constexpr std::array<std::string_view, 5> kRoots = {"c:", "d:", "\\\\srv\\share", "",
                                                             "\\\\"};
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<std::size_t> root(0, kRoots.size() - 1);
  std::uniform_int_distribution<int> count(0, 7);
  std::uniform_int_distribution<int> percent(0, 99);

  std::string path(kRoots[root(random)]);
  const int pieces = count(random);
  for (int i = 0; i < pieces; ++i) {
    // Keeps the result in normal form. A separator after the empty root would make a leading
    // backslash, and one after the bare UNC prefix would make a third, so there the first piece
    // follows directly: "\\" and "steam" give "\\steam".
    if (!path.empty() && path != "\\\\") path += '\\';
    std::string_view p = kPieces[piece(random)];
    // True for 10 of the 100 values, so about one piece in ten turns from "steam" into "mysteam".
    if (percent(random) < 10) {
      // A key glued into a longer name: matched as a substring, rejected by the rule.
      path += "my";
      path += p;
    } else {
      path += p;
    }
  }
  return path;
}

// The non-empty pieces after the generated path's root.
std::vector<std::string> split_generated(std::string_view path) {
  // The pieces are copies, because the tree walk below passes in a temporary string that may be
  // gone while its loop still reads them.
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    // Skips the empty pieces that the two leading backslashes of a UNC path produce. Server and
    // share stay in the result as plain pieces.
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  // Drops one leading drive at most: "c:\d:\x" yields "d:" and "x", so callers must still expect
  // pieces that end with a colon.
  if (!pieces.empty() && (pieces.front() == "c:" || pieces.front() == "d:")) {
    pieces.erase(pieces.begin());
  }
  return pieces;
}

TEST(KnownLocationKind, PreselectionNeverChangesTheResult) {
  // The fixed seed repeats the same engine values in every run. How uniform_int_distribution maps
  // them is left to the standard library, so the paths and the counts checked at the end can
  // differ between platforms.
  std::mt19937 random(7);
  std::set<KnownLocationKind> kinds_seen;
  int misses = 0;
  for (int i = 0; i < 60000; ++i) {
    const NormalizedWindowsPath path = normalize_windows_path(generated_path(random));
    const auto expected = detail::known_location_kind_by_full_scan(path.text());
    // ASSERT ends the test at the first difference, as one faulty rule could otherwise print
    // thousands of failures.
    ASSERT_EQ(known_location_kind(path), expected) << path;
    if (expected) {
      kinds_seen.insert(*expected);
    } else {
      ++misses;
    }
  }
  // Proves that the comparison covered a match for each kind, and the next check that it also
  // covered plenty of rejections. A kind added without keys in kPieces that can form its path
  // fails here.
  EXPECT_EQ(kinds_seen.size(), kKnownLocationKindCount);
  EXPECT_GT(misses, 1000);
}

// Walks generated paths one component at a time, as a tree is built: the kind of each step
// from the folder's trail equals the plain scan of every rule over the whole path.
TEST(KnownLocationKind, StepFromTheFolderTrailEqualsTheWholePathLookup) {
  // Roots inside a run or after one, so that runs and "cache" complete below a trail made
  // from scratch as well as below stepped ones.
  static constexpr std::array<std::string_view, 6> kRoots = {
      "c:", "\\\\srv\\share", "", "\\\\", "c:\\users", "c:\\users\\u\\appdata\\local"};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> root(0, kRoots.size() - 1);
  std::set<KnownLocationKind> kinds_seen;
  for (int walk = 0; walk < 10000; ++walk) {
    std::string path(kRoots[root(random)]);
    // The only trail made from the whole path, apart from the restarts below. From here on the
    // state is carried from step to step, so an error in it can show up several components later.
    KnownLocationTrail trail = known_location_trail(normalize_windows_path(path));
    // The generated path serves as a supply of components for another root. Its own drive is gone,
    // but "srv" and "share" of a UNC root are walked like other names.
    for (std::string_view component : split_generated(generated_path(random))) {
      if (path.empty()) {
        path = component;
      } else {
        if (path != "\\\\") path += '\\';
        path += component;
      }
      const NormalizedWindowsPath normalized = normalize_windows_path(path);
      ASSERT_EQ(normalized.text(), path) << "fixture must be normalized";
      // The reference sees the full path each time, while the step below gets no more than the
      // folder's trail and the new component.
      const auto expected = detail::known_location_kind_by_full_scan(path);
      if (component.ends_with(':')) {
        // Not a component of the lookup: the trail starts over from the whole path.
        trail = known_location_trail(normalized);
        continue;
      }
      const KnownLocationStep step = known_location_step(trail, component);
      ASSERT_EQ(step.kind, expected) << path;
      if (expected) kinds_seen.insert(*expected);
      trail = step.trail;
    }
  }
  EXPECT_EQ(kinds_seen.size(), kKnownLocationKindCount);
}

// Linux trees can be deeper than any fixed room for a path's components: the trail of a deep
// folder still holds the runs that began at its top.
TEST(KnownLocationKind, TrailOfADeepFolder) {
  // Hides the outer Case. The kind is not optional here, since each row has to match.
  struct Case {
    std::string_view top;
    std::string_view below;
    KnownLocationKind kind;
  };
  // The two rows need different things from the trail. In the first the top already decides the
  // kind and "x" adds nothing; in the second the top holds only the run, and "cache" completes it
  // after all the folders between.
  constexpr Case kCases[] = {
      {"c:\\windows\\temp", "x", temporaryFiles},
      {"c:\\users\\u\\appdata\\local", "cache", appCache},
  };
  for (const Case& c : kCases) {
    for (int depth : {47, 48, 49, 64, 300}) {
      std::string path(c.top);
      for (int i = 0; i < depth; ++i) path += "\\d";
      // The trail is made once from the complete deep path rather than stepped down to it, so this
      // covers known_location_trail on long input. At depth 300 the first row's folder is 15 + 600
      // bytes long.
      const KnownLocationStep step =
          known_location_step(known_location_trail(normalize_windows_path(path)), c.below);
      EXPECT_EQ(step.kind, c.kind) << c.top << " depth " << depth;
    }
  }
}

}  // namespace
}  // namespace tallowbee::storage
