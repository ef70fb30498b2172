/*
 * Checks how a path gets its risk level from lists of exact folders, subtrees and, if switched on,
 * known locations. SystemLocations are gathered by builders, default_risk_rules turns them into
 * RiskRules, further builders add entries, and classify_risk judges one normalized path by them.
 * RiskRuleIndex answers the same question for a tree, one component at a time from the trail of
 * the folder above, and the random test holds it against classify_risk. Most fixed tables start
 * from example_rules, so a change there shifts the expected levels of several tests.
 */
#include "tallowbee/storage/risk.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::storage {
namespace {

using enum RiskLevel;

// The builders take the locations by value and return them, hence the moves from one call to the
// next. Only drive C: is added as a root, and several expectations below depend on D: being
// absent.
SystemLocations example_locations() {
  SystemLocations locations = system_locations("C:\\Windows", "C:\\Users\\User1", "C:\\ProgramData",
                                               "C:\\Program Files\\Tool");
  locations = add_program_files_folder(std::move(locations), "C:\\Program Files");
  locations = add_program_files_folder(std::move(locations), "C:\\Program Files (x86)");
  return add_drive_root(std::move(locations), "C:\\");
}

RiskRules example_rules() {
  return add_caution_subtree(default_risk_rules(example_locations()), "C:\\Users\\User1\\AppData");
}

struct Case {
  std::string_view path;
  RiskLevel level;
};

// Where rules overlap, these rows expect the stronger level. The tool folder is Protected inside
// the managed program files, and the OneDrive folder is Managed inside the AppData caution
// subtree. Exact entries stop at the folder itself: "c:\programdata" is Protected but
// "c:\programdata\cache\x" is Managed, and "c:\pagefile.sys.old" is Safe because it merely begins
// like an entry.
constexpr Case kStandardCases[] = {
    {"c:", Protected},
    {"c:\\pagefile.sys", Protected},
    {"c:\\hiberfil.sys", Protected},
    {"c:\\swapfile.sys", Protected},
    {"c:\\pagefile.sys.old", Safe},
    {"c:\\$recycle.bin\\s-1-5-21\\x", Protected},
    {"c:\\system volume information", Protected},
    {"c:\\windows\\temp", Protected},
    {"c:\\program files", Protected},
    {"c:\\program files\\app\\a.dll", Managed},
    {"c:\\program files\\windowsapps\\pkg", Protected},
    {"c:\\program files (x86)\\app", Managed},
    {"c:\\program files\\tool\\x", Protected},
    {"c:\\programdata", Protected},
    {"c:\\programdata\\cache\\x", Managed},
    {"c:\\users\\user1", Protected},
    {"c:\\users\\user1\\documents\\a.txt", Safe},
    {"c:\\users\\user1\\downloads\\setup.exe", Safe},
    {"c:\\users\\user1\\appdata\\roaming\\app\\x", Caution},
    {"c:\\users\\user1\\appdata\\local\\temp\\x", Caution},
    {"c:\\users\\user1\\appdata\\local\\microsoft\\onedrive\\x", Managed},
    {"d:\\games\\steamlibrary\\x", Managed},
    {"d:\\$recycle.bin", Protected},
    {"d:", Safe},
    {"c:\\windowsapps", Protected},  // known location storeApps, not the Windows subtree
    {"c:\\windows.old\\x", Managed},
};

TEST(ClassifyRisk, StandardRules) {
  const RiskRules rules = example_rules();
  for (const Case& c : kStandardCases)
    EXPECT_EQ(classify_risk(rules, normalize_windows_path(c.path)), c.level) << c.path;
}

TEST(ClassifyRisk, WithoutKnownLocations) {
  RiskRules rules = example_rules();
  // Leaves the path lists alone. "d:\$recycle.bin" drops from Protected to Safe, as no drive root
  // was added for D:, while the temp folder keeps its Caution from the AppData subtree.
  rules.include_known_locations = false;
  constexpr Case kCases[] = {
      {"c:\\users\\user1\\downloads\\setup.exe", Safe},
      {"c:\\users\\user1\\appdata\\local\\temp\\x", Caution},
      {"d:\\$recycle.bin", Safe},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(classify_risk(rules, normalize_windows_path(c.path)), c.level) << c.path;
}

TEST(ClassifyRisk, EmptyRulesAreSafeEverywhere) {
  // Default-made rules have empty lists and the known locations off, so even a recycle bin is
  // Safe. The defaults of default_risk_rules do not apply here.
  const RiskRules rules;
  for (std::string_view path : {"c:", "c:\\windows", "d:\\$recycle.bin", "\\\\srv\\share", ""})
    EXPECT_EQ(classify_risk(rules, normalize_windows_path(path)), Safe) << path;
}

TEST(RiskOfPath, NormalizesAnyPath) {
  const RiskRules rules = example_rules();
  EXPECT_EQ(risk_of_path(rules, "C:/Windows/System32/"), Protected);
  EXPECT_EQ(risk_of_path(rules, "\\\\?\\C:\\Users\\User1\\Documents\\..\\AppData\\x"), Caution);
  EXPECT_EQ(risk_of_path(rules, u"C:\\PROGRAM FILES\\App"), Managed);
}

// Shows the reach of the two kinds of entry. The exact one covers "d:\games" and not "d:\games\x".
// The subtree covers its own folder and what lies below, but not "d:\toolsx", where the name goes
// on without a separator. The trailing backslash of "D:\Tools\" makes no difference.
TEST(ClassifyRisk, ExactAndSubtreeBuilders) {
  RiskRules rules = add_managed_exact(RiskRules{}, "D:\\Games");
  rules = add_managed_subtree(std::move(rules), "D:\\Tools\\");
  constexpr Case kCases[] = {
      {"d:\\games", Managed},         {"d:\\games\\x", Safe}, {"d:\\tools", Managed},
      {"d:\\tools\\bin\\x", Managed}, {"d:\\toolsx", Safe},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(classify_risk(rules, normalize_windows_path(c.path)), c.level) << c.path;
}

TEST(DefaultRiskRules, HostProtectedSubtreesComeLastAndNormalized) {
  SystemLocations locations = example_locations();
  // The spellings are mixed on purpose, with upper case, "/" and a trailing separator, since the
  // rules have to store them in normal form.
  locations.host_protected_subtrees = {"C:\\usr", "C:/etc/", "C:\\var\\lib", "C:\\lib64"};
  const RiskRules rules = default_risk_rules(std::move(locations));
  constexpr Case kCases[] = {
      {"c:\\usr", Protected},
      {"c:\\usr\\bin\\ls", Protected},
      {"c:\\usrx", Safe},
      {"c:\\etc\\passwd", Protected},
      {"c:\\var\\lib\\dpkg", Protected},
      {"c:\\var\\log\\syslog", Safe},
      {"c:\\lib64\\ld.so", Protected},
      {"c:\\lib\\x", Safe},  // only the folders the host lists
  };
  for (const Case& c : kCases)
    EXPECT_EQ(classify_risk(rules, normalize_windows_path(c.path)), c.level) << c.path;

  const RiskRules without = default_risk_rules(example_locations());
  // An ASSERT, because the checks after it read back() and the element at the old size plus 1.
  // With fewer entries that index would lie past the end.
  ASSERT_EQ(rules.protected_subtrees.size(), without.protected_subtrees.size() + 4);
  EXPECT_EQ(rules.protected_subtrees.back(), normalize_windows_path("c:\\lib64"));
  EXPECT_EQ(rules.protected_subtrees[without.protected_subtrees.size() + 1],
            normalize_windows_path("c:\\etc"));
}

TEST(DefaultRiskRules, AFolderTheHostLacksAddsNoRule) {
  // As rules, empty texts would cover every UNC path.
  SystemLocations locations = system_locations("", "", "", "");
  locations = add_program_files_folder(std::move(locations), "");
  locations = add_drive_root(std::move(locations), "");
  locations.host_protected_subtrees = {""};
  const RiskRules rules = default_risk_rules(std::move(locations));
  // The expected value: no entry in a list, and just the flag that default_risk_rules turns on.
  RiskRules only_known_locations;
  only_known_locations.include_known_locations = true;
  EXPECT_EQ(rules, only_known_locations);
  // Shows the effect from outside. Had the host's empty text become a protected subtree, this
  // share would be Protected.
  EXPECT_EQ(classify_risk(rules, normalize_windows_path("\\\\srv\\share\\x")), Safe);
}

// Pins the order of the entries as well as the text. The drive root adds itself and three files as
// exact entries and two subtrees, which come after the Windows folder. The three empty locations
// leave no trace.
TEST(RiskRules, DebugForm) {
  SystemLocations locations = system_locations("C:\\Windows", "", "", "");
  locations = add_drive_root(std::move(locations), "D:");
  std::ostringstream out;
  out << add_caution_subtree(default_risk_rules(std::move(locations)), "D:\\Cache");
  EXPECT_EQ(out.str(),
            "RiskRules { include_known_locations: true, "
            "protected_exact: [NormalizedWindowsPath(\"d:\"), "
            "NormalizedWindowsPath(\"d:\\\\pagefile.sys\"), "
            "NormalizedWindowsPath(\"d:\\\\hiberfil.sys\"), "
            "NormalizedWindowsPath(\"d:\\\\swapfile.sys\")], "
            "protected_subtrees: [NormalizedWindowsPath(\"c:\\\\windows\"), "
            "NormalizedWindowsPath(\"d:\\\\$recycle.bin\"), "
            "NormalizedWindowsPath(\"d:\\\\system volume information\")], "
            "managed_exact: [], managed_subtrees: [], "
            "caution_subtrees: [NormalizedWindowsPath(\"d:\\\\cache\")] }");
}

// Rule entries and paths from one small vocabulary, so that entries lie at every depth of the
// generated paths, equal them, hold them or lie below them, and known locations mix in.
constexpr std::array<std::string_view, 20> kPieces = {
    "windows",   "users",         "user1",     "appdata",    "local",
    "temp",      "cache",         "data",      "a",          "b",
    "downloads", "steam",         "docker",    "wsl",        "x:",
    "onedrive",  "program files", "ext4.vhdx", "localcache", "$recycle.bin"};
constexpr std::array<std::string_view, 5> kRoots = {"c:", "d:", "\\\\srv\\share", "", "\\\\"};

// Joins so that the result stays in normal form: "" and "a" give "a", "\\" and "a" give "\\a", and
// "c:" and "a" give "c:\a".
std::string joined_path(std::string path, std::string_view component) {
  if (path.empty()) return std::string(component);
  if (path != "\\\\") path += '\\';
  return path += component;
}

std::string generated_path(std::mt19937& random, int most_pieces) {
  std::uniform_int_distribution<std::size_t> root(0, kRoots.size() - 1);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::string path(kRoots[root(random)]);
  // The number of pieces is drawn once, in the loop's start, and may be 0, which leaves the bare
  // root or even an empty path.
  for (int i = std::uniform_int_distribution<int>(0, most_pieces)(random); i > 0; --i)
    path = joined_path(std::move(path), kPieces[piece(random)]);
  return path;
}

RiskRules generated_rules(std::mt19937& random) {
  RiskRules rules;
  // Has to come before the flag is set, as the assignment replaces the whole object. About a
  // quarter of the sets begin with the example rules.
  if (random() % 4 == 0) rules = example_rules();
  rules.include_known_locations = random() % 3 != 0;
  std::vector<NormalizedWindowsPath>* lists[] = {&rules.protected_exact, &rules.protected_subtrees,
                                                 &rules.managed_exact, &rules.managed_subtrees,
                                                 &rules.caution_subtrees};
  // Adds 0 to 9 entries straight to the lists, past the builders. An empty path can therefore
  // become an entry, and as a subtree it holds every UNC path.
  for (int i = static_cast<int>(random() % 10); i > 0; --i)
    lists[random() % 5]->push_back(normalize_windows_path(generated_path(random, 4)));
  return rules;
}

// Paths classified one component at a time from their folder's trail, as a tree is built,
// against classify_risk of each whole path.
TEST(RiskRuleIndex, StepFromTheFolderTrailEqualsClassifyRisk) {
  std::mt19937 random(5);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  int levels_seen[4] = {};
  for (int set = 0; set < 400; ++set) {
    const RiskRules rules = generated_rules(random);
    const RiskRuleIndex index(rules);
    for (int walk = 0; walk < 30; ++walk) {
      std::string path(kRoots[random() % kRoots.size()]);
      RiskTrail trail = index.trail(normalize_windows_path(path));
      // The empty root and the bare UNC prefix are not stepped from. The first component's trail
      // is made from the whole path instead, and stepping begins below it.
      bool stepping = !path.empty() && path != "\\\\";
      // Walks go 7 components below the root, while generated entries have at most 4 pieces, so
      // trails also run on beneath the entries.
      for (int depth = 0; depth < 7; ++depth) {
        const std::string_view component = kPieces[piece(random)];
        path = joined_path(std::move(path), component);
        const NormalizedWindowsPath normalized = normalize_windows_path(path);
        ASSERT_EQ(normalized.text(), path) << "fixture must be normalized";
        // A piece such as "x:" restarts the trail in the same way. No level is compared for it,
        // and the walk continues below.
        if (!stepping || component.ends_with(':')) {
          trail = index.trail(normalized);
          stepping = true;
          continue;
        }
        // The step writes the next trail to a separate object, which replaces the current one
        // after the comparison.
        RiskTrail below;
        const RiskLevel level = index.classify_step(trail, component, &below);
        ASSERT_EQ(level, classify_risk(rules, normalized)) << path << "\n" << rules;
        ++levels_seen[static_cast<int>(level)];
        trail = below;
      }
    }
  }
  // A level that hardly occurred would leave its rules untested, so each of the four must come up
  // more than 200 times.
  for (int count : levels_seen) EXPECT_GT(count, 200);
}

// Fixes the numbering from Safe as 0 to Protected as 3, which levels_seen above also uses as its
// index. Reading a text back is case sensitive.
TEST(RiskLevel, WireTextsAndOrder) {
  constexpr std::string_view kTexts[] = {"safe", "caution", "managed", "protected"};
  for (int i = 0; i < 4; ++i) {
    const auto level = static_cast<RiskLevel>(i);
    EXPECT_EQ(wire_text(level), kTexts[i]);
    EXPECT_EQ(risk_level_from_wire_text(kTexts[i]), level);
  }
  EXPECT_EQ(risk_level_from_wire_text("Safe"), std::nullopt);
}

}  // namespace
}  // namespace tallowbee::storage
