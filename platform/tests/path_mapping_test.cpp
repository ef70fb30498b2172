#include "tallowbee/platform/path_mapping.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

namespace tallowbee::platform {
namespace {

// U+F05C and the byte escapes U+DC80..U+DCFF in UTF-8.
constexpr std::string_view kStandIn = "\xEF\x81\x9C";
// Encodes U+DC00 + byte by hand as three bytes, since a lone surrogate is not valid UTF-8. For
// 0xFF the code point is 0xDCFF: the middle six bits are 0x33 and the low six 0x3F, which gives ED
// B3 BF. The lead byte is 0xED for the whole range.
std::string escaped(unsigned char byte) {
  const char32_t cp = 0xDC00 + byte;
  return {static_cast<char>(0xED), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

struct NameCase {
  std::string host;
  std::string windows;
};

TEST(NameMapping, RoundTripsEveryKindOfHostName) {
  const NameCase cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid UTF-8 stays
      {"a\\..\\..\\etc", "a" + std::string(kStandIn) + ".." + std::string(kStandIn) + ".." +
                             std::string(kStandIn) + "etc"},
      {"bad\xFF", "bad" + escaped(0xFF)},
      {"\xC3", escaped(0xC3)},                                          // truncated sequence
      {"\xC0\xAF", escaped(0xC0) + escaped(0xAF)},                      // overlong '/'
      {"\xED\xA0\x80", escaped(0xED) + escaped(0xA0) + escaped(0x80)},  // encoded surrogate
      // A real U+F05C is escaped byte by byte, apart from the backslash's stand-in.
      {"pua" + std::string(kStandIn), "pua" + escaped(0xEF) + escaped(0x81) + escaped(0x9C)},
      // A real private-use character other than U+F05C stays as it is.
      {"\xEF\x80\x80", "\xEF\x80\x80"},
      // The bytes of an escape (U+DC80 in UTF-8) are not UTF-8: escaped in turn.
      {"\xED\xB2\x80", escaped(0xED) + escaped(0xB2) + escaped(0x80)},
  };
  // Two host names with one Windows name could not be told apart on the way back, so a repeated
  // insert is a failure.
  std::set<std::string> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(host_name_to_windows(c.host), c.windows) << c.host;
    auto back = windows_name_to_host(c.windows);
    ASSERT_TRUE(back.has_value()) << c.host;
    EXPECT_EQ(*back, c.host);
    EXPECT_TRUE(seen.insert(c.windows).second) << "two host names share " << c.windows;
  }
}

TEST(NameMapping, RandomHostNamesRoundTripAndStayDistinct) {
  // The seed is fixed, so a failing name comes up again on the next run.
  std::mt19937 random(20240611);
  const std::string alphabet[] = {"a",    "\\",   "\xFF", "\x80", "\xC3", "\xA9", "\xEF",
                                  "\x81", "\x9C", "\xED", "\xB2", "\xF0", "\x9F", "."};
  std::set<std::string> hosts, windows;
  for (int i = 0; i < 5000; ++i) {
    std::string host;
    const int length = 1 + static_cast<int>(random() % 6);
    for (int j = 0; j < length; ++j) host += alphabet[random() % std::size(alphabet)];
    // The same host name can be drawn twice; it has to be skipped, or its second mapping would be
    // reported as a collision.
    if (!hosts.insert(host).second) continue;
    const std::string mapped = host_name_to_windows(host);
    EXPECT_TRUE(windows.insert(mapped).second) << "collision at " << mapped;
    auto back = windows_name_to_host(mapped);
    ASSERT_TRUE(back.has_value()) << mapped;
    EXPECT_EQ(*back, host);
  }
}

TEST(NameMapping, RandomWindowsNamesMapBackOnlyWhereTheyCameFromAHostName) {
  // Stand-ins, byte escapes, other surrogates, separators and plain characters, mixed:
  // a name that maps to a host name must be the one name that host name maps to.
  std::mt19937 random(20240612);
  const std::string alphabet[] = {std::string(kStandIn),
                                  escaped(0x80),
                                  escaped(0xC3),
                                  escaped(0xA9),
                                  escaped(0xEF),
                                  escaped(0x81),
                                  escaped(0x9C),
                                  escaped(0xFF),
                                  "\xED\xB1\xBF",  // U+DC7F, just below the escapes
                                  "\xED\xAF\xBF",  // U+DBFF, a high surrogate
                                  "\xC3\xA9",
                                  "a",
                                  "\\",
                                  "/"};
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    const int length = 1 + static_cast<int>(random() % 5);
    for (int j = 0; j < length; ++j) name += alphabet[random() % std::size(alphabet)];
    auto host = windows_name_to_host(name);
    // A refusal is a valid answer here. The escapes of C3 and A9 together must be refused, for
    // example: they would give "é", which maps to plain "é" and not back to the escapes.
    if (!host) continue;
    ++accepted;
    EXPECT_EQ(host_name_to_windows(*host), name) << "a second Windows name for " << *host;
  }
  // Without this the test would pass even if every name were refused.
  EXPECT_GT(accepted, 0);
}

TEST(NameMapping, RefusesNamesNoHostNameMapsTo) {
  // The length 3 passed for the name with a null keeps its last two bytes, which a plain literal
  // would lose.
  const std::string cases[] = {
      escaped(0xC3) + escaped(0xA9),  // spells a valid "é": the host name is "é" itself
      "\xED\xA0\x80",                 // a high surrogate: never written by the mapping
      "\xED\xB1\x81",                 // U+DC41: below the byte escapes
      "a/b",
      std::string("a\0b", 3),
      "a\\b",
      "\xFF",
  };
  for (const auto& name : cases) {
    auto result = windows_name_to_host(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().kind, PathErrorKind::InvalidName);
  }
}

// The Windows side is the input in one test and the expected result in another, so a row need not
// hold in both directions.
struct PathCase {
  std::string_view windows;
  std::string_view host;
};

// Dots are resolved on the text alone: in the fourth row "." is dropped and ".." takes "b" away,
// which leaves /a/c.
constexpr PathCase kAcceptedPaths[] = {
    {R"(C:\)", "/"},
    {R"(c:\Users\a)", "/Users/a"},
    {"C:/usr//share/", "/usr/share"},
    {R"(C:\a\.\b\..\c)", "/a/c"},
    {R"(C:\..\..\etc)", "/etc"},  // never above the root
    {R"(\\?\C:\long\path)", "/long/path"},
    {R"(\??\C:\x)", "/x"},
    {R"(\\?\C:\)", "/"},
};

TEST(WindowsPathToHost, MapsAbsolutePathsOnDriveC) {
  for (const auto& c : kAcceptedPaths) {
    auto host = windows_path_to_host(c.windows);
    ASSERT_TRUE(host.has_value()) << c.windows << ": " << host.error().message();
    EXPECT_EQ(*host, c.host) << c.windows;
  }
}

struct RefusedCase {
  std::string_view windows;
  PathErrorKind kind;
};

constexpr RefusedCase kRefusedPaths[] = {
    {"", PathErrorKind::Empty},
    {"C:foo", PathErrorKind::Relative},
    {"C:", PathErrorKind::Relative},
    {R"(..\x)", PathErrorKind::Relative},
    {R"(\x)", PathErrorKind::Relative},
    {"x", PathErrorKind::Relative},
    {R"(D:\data)", PathErrorKind::ForeignDrive},
    {R"(\\?\D:\data)", PathErrorKind::ForeignDrive},
    {R"(D:foo)", PathErrorKind::ForeignDrive},
    {R"(\\server\share\x)", PathErrorKind::Unc},
    {"//server/share", PathErrorKind::Unc},
    {R"(\\?\UNC\server\share)", PathErrorKind::Unc},
    {R"(\\.\C:)", PathErrorKind::DeviceNamespace},
    {R"(\\?\C:)", PathErrorKind::DeviceNamespace},
    {R"(\\?\Volume{0b1c}\)", PathErrorKind::DeviceNamespace},
    {R"(\\?\C:\a\..\b)", PathErrorKind::InvalidName},  // verbatim: ".." is a literal name
    {R"(\\?\C:\a/b)", PathErrorKind::InvalidName},
    {"C:\\a\\\xED\xA0\x80", PathErrorKind::InvalidName},
};

TEST(WindowsPathToHost, RefusesRelativeForeignAndSharePaths) {
  for (const auto& c : kRefusedPaths) {
    auto host = windows_path_to_host(c.windows);
    ASSERT_FALSE(host.has_value()) << c.windows << " -> " << *host;
    EXPECT_EQ(host.error().kind, c.kind) << c.windows;
    // The error carries the path as the caller gave it, not a normalised form.
    EXPECT_EQ(host.error().path, c.windows);
  }
  // The same failure has two texts: one that names the path, and a system one. The code 0x800700A1
  // is Win32 error 0xA1, or 161, in the usual 0x80070000 wrapping.
  EXPECT_EQ(windows_path_to_host("C:foo").error().message(), "The path is not absolute: C:foo");
  EXPECT_EQ(windows_path_to_host("C:foo").error().host_error().message(),
            "The specified path is invalid. (0x800700A1)");
}

TEST(HostPathToWindows, MapsTheHostRootToDriveC) {
  const PathCase cases[] = {
      {R"(C:\)", "/"},
      {R"(C:\usr\lib)", "/usr/lib/"},
      {R"(C:\a\c)", "//a/./b/../c"},
  };
  for (const auto& c : cases) {
    auto windows = host_path_to_windows(c.host);
    ASSERT_TRUE(windows.has_value()) << c.host;
    EXPECT_EQ(*windows, c.windows);
  }
  EXPECT_EQ(host_path_to_windows("usr/lib").error().kind, PathErrorKind::Relative);
  // A path of odd names survives the way back.
  const std::string odd = "/x\\y/\xFF\xFE/z";
  // The backslash must not split "x\y" into two folders, and the two bytes that are not UTF-8 must
  // come back unchanged.
  EXPECT_EQ(*windows_path_to_host(*host_path_to_windows(odd)), odd);
}

// Taking ".." out of a link target could change what it points to, because the folder before it
// may itself be a link. Only the root, the separators and backslashes inside names are converted,
// and a relative target gets no drive.
TEST(HostLinkTarget, KeepsTheTargetAsWritten) {
  EXPECT_EQ(host_link_target_to_windows("/usr/../bin"), R"(C:\usr\..\bin)");
  EXPECT_EQ(host_link_target_to_windows("../a\\b"), "..\\a" + std::string(kStandIn) + "b");
  EXPECT_EQ(host_link_target_to_windows("/"), R"(C:\)");
}

}  // namespace
}  // namespace tallowbee::platform
