/*
 * Pins down which scan requests are accepted or refused, and how resolved paths are compared. The
 * request tests run against a small folder tree built anew for each test, because validation looks
 * at what is on disk and follows links. One table holds refused requests and fixes which rule is
 * reported when several are broken; another test fixes what an accepted request turns into. The
 * path comparisons work on plain strings and need no folders.
 */
#include "tallowbee/elevation/request.h"

#include <gtest/gtest.h>

#include "disk_fixture.h"

namespace tallowbee::elevation {
namespace {

using testing::TempTree;

// Data serves as the root, and Data2 beside it shares its first letters.
class RequestValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.folder("Data/Sub/Deep");
    tree_.folder("Data/Sub2");
    tree_.folder("Data2");
    tree_.file("Data/file.txt");
    // A link's target is relative to the folder holding the link: Data/link reaches Data/Sub, and
    // ../Data2 climbs out of Data.
    tree_.link("Sub", "Data/link");
    tree_.link("../Data2", "Data/out");
  }

  // "C:\...\Data\<relative>"; an empty relative names Data itself.
  std::string at(const std::string& relative = "") const {
    return tree_.windows(relative.empty() ? "Data" : "Data/" + relative);
  }
  // Gives the resolved spelling, which accepted targets and the repeated-target refusal use; the
  // other refusals echo a path as the request spelled it.
  std::string final_at(const std::string& relative) const {
    return tree_.windows("Data/" + relative, true);
  }

  TempTree tree_;
};

ElevatedScanRequest request(ElevatedScanMode mode, std::string root, std::vector<std::string> targets) {
  return {mode, std::move(root), std::move(targets), std::nullopt};
}

TEST_F(RequestValidation, TheFirstFailingRuleDecides) {
  using enum ElevatedScanMode;
  const std::string missing = at("gone");
  // Several rows break more than one rule. 257 copies of Sub are refused for their number, while
  // 256 pass that check and fail as repeats. The root with Data2 in a top-up is refused for Data2,
  // so the outside check wins over the ban on the full root; likewise a full-root request naming
  // the root twice is reported as a repeat, not as a wrong set of targets.
  const struct {
    std::string name;
    ElevatedScanRequest request;
    std::string refusal;
  } cases[] = {
      {"no targets, top-up", request(RestrictedTopUp, at(), {}), "at least one scan target is required"},
      {"no targets, full root", request(FullRoot, at(), {}), "a full-root Scan requires exactly the root target"},
      {"256 targets pass the limit", request(RestrictedTopUp, at(), std::vector(256, at("Sub"))),
       "scan target is repeated: " + final_at("Sub")},
      {"257 targets", request(RestrictedTopUp, at(), std::vector(257, at("Sub"))),
       "scan request has 257 targets, maximum is 256"},
      {"root is a file", request(RestrictedTopUp, at("file.txt"), {at("Sub")}),
       "scan root is not an available folder: " + at("file.txt")},
      {"root is missing", request(RestrictedTopUp, missing, {at("Sub")}),
       "scan root is not an available folder: " + missing},
      {"root is relative", request(RestrictedTopUp, "Data", {at("Sub")}),
       "scan root is not an available folder: Data"},
      {"a folder beside the root with a longer name", request(RestrictedTopUp, at(), {tree_.windows("Data2")}),
       "scan target is outside the requested root: " + tree_.windows("Data2")},
      {"a link leading out of the root", request(RestrictedTopUp, at(), {at("out")}),
       "scan target is outside the requested root: " + at("out")},
      {"one folder reached twice through a link", request(RestrictedTopUp, at(), {at("Sub"), at("link")}),
       "scan target is repeated: " + final_at("Sub")},
      {"root alone in a top-up", request(RestrictedTopUp, at(), {at()}),
       "a Restricted top-up cannot request the full root"},
      {"root and an outside folder in a top-up", request(RestrictedTopUp, at(), {at(), tree_.windows("Data2")}),
       "scan target is outside the requested root: " + tree_.windows("Data2")},
      {"full root with a subfolder", request(FullRoot, at(), {at(), at("Sub")}),
       "a full-root Scan requires exactly the root target"},
      {"full root naming the root twice", request(FullRoot, at(), {at(), at()}),
       "scan target is repeated: " + tree_.windows("Data", true)},
      {"full root of a vanished target", request(FullRoot, at(), {missing}),
       "scan target is not an available folder: " + missing},
      {"full root of another folder", request(FullRoot, at(), {at("Sub")}),
       "a full-root Scan requires exactly the root target"},
  };
  for (const auto& c : cases) {
    auto validated = validate_scan_request(c.request);
    // Stops the test if a row is accepted, since reading error() from a result that holds a value
    // is undefined.
    ASSERT_FALSE(validated) << c.name;
    EXPECT_EQ(validated.error().message(), c.refusal) << c.name;
  }
}

TEST_F(RequestValidation, TargetsBecomeFinalPathsAndVanishedOnesAreMarked) {
  // gone does not exist and file.txt is no folder; a top-up keeps both slots as nullopt, so the
  // results still line up with the requested targets by index.
  ElevatedScanRequest top_up = request(ElevatedScanMode::RestrictedTopUp, at(),
                                       {at("link"), at("gone"), at("file.txt"), at("Sub/Deep"), at("Sub2")});
  top_up.volume = ElevatedVolume{5, WireFileSystem::Other};
  auto validated = validate_scan_request(top_up);
  ASSERT_TRUE(validated) << validated.error().message();
  EXPECT_EQ(validated->root, tree_.windows("Data", true));
  // Nested targets both pass: each is scanned on its own.
  const std::vector<std::optional<std::string>> expected = {
      final_at("Sub"), std::nullopt, std::nullopt, final_at("Sub/Deep"), final_at("Sub2")};
  EXPECT_EQ(validated->targets, expected);
  EXPECT_EQ(validated->volume, top_up.volume);

  auto full = validate_scan_request(request(ElevatedScanMode::FullRoot, at(), {at()}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->targets, (std::vector<std::optional<std::string>>{tree_.windows("Data", true)}));
}

// Windows can make single directories case-sensitive, so Data and data may be two folders; a
// trailing backslash makes no difference.
TEST(FinalPaths, ComponentsAreComparedWholeAndOnlyTheDriveLetterIgnoresCase) {
  EXPECT_TRUE(same_final_path(R"(\\?\C:\Data\Sub)", R"(\\?\c:\Data\Sub\)"));
  EXPECT_FALSE(same_final_path(R"(\\?\C:\Data\Sub)", R"(\\?\C:\data\Sub)"));
  EXPECT_TRUE(final_path_inside(R"(\\?\C:\Data\Sub)", R"(\\?\C:\Data)"));
  EXPECT_TRUE(final_path_inside(R"(\\?\C:\Data)", R"(\\?\C:\Data)"));
  EXPECT_TRUE(final_path_inside(R"(\\?\C:\Data)", R"(\\?\C:\)"));
  // A plain text prefix test would accept this, as C:\Data2 starts with C:\Data.
  EXPECT_FALSE(final_path_inside(R"(\\?\C:\Data2)", R"(\\?\C:\Data)"));
  EXPECT_FALSE(final_path_inside(R"(\\?\C:\Data)", R"(\\?\C:\Data\Sub)"));
  EXPECT_TRUE(final_path_inside(R"(\\?\UNC\srv\share\a)", R"(\\?\UNC\srv\share)"));
  EXPECT_FALSE(final_path_inside(R"(\\?\UNC\srv\other\a)", R"(\\?\UNC\srv\share)"));
}

}  // namespace
}  // namespace tallowbee::elevation
