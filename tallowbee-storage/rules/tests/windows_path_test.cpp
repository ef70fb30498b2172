/*
 * Checks how a path is brought to its normal form and what can then be asked of it: equality,
 * order, containment and parent. Tables fix the edge cases for UTF-8 and UTF-16 input. After that,
 * random paths go through normalize_windows_path, which may take a short cut, and through
 * detail::normalize_general, which does not, and both must give the same text. The general
 * function needs well-formed UTF-8, so the test repairs its input before the call.
 */
#include "tallowbee/storage/windows_path.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tallowbee/storage/unicode_text.h"
#include "windows_path_internal.h"

namespace tallowbee::storage {
namespace {

struct Case {
  // Some literals are cut in two, as in "\x80" "b". A hex escape takes in every hex digit that
  // follows, so without the cut the "b" would become part of it.
  std::string_view input;
  std::string_view expected;
};

// Inputs are written as C++ literals: "\\" is one backslash.
constexpr Case kNormalizeCases[] = {
    {"", ""},
    {"\\", ""},
    {"\\\\", "\\\\"},
    {"C:", "c:"},
    {"C:\\", "c:"},
    {"c:/", "c:"},
    {"C:\\\\", "c:"},
    {"C:\\Windows\\..\\..\\..", "c:"},
    {"C:\\a\\.\\b\\..\\c\\", "c:\\a\\c"},
    {"C:foo", "c:foo"},
    {"\\Windows\\System32", "windows\\system32"},
    {"a\\..\\..\\b", "..\\b"},
    {"..\\..\\x", "..\\..\\x"},
    {"..\\a\\..\\..\\x", "..\\..\\x"},
    {"//Server/Share/Dir/", "\\\\server\\share\\dir"},
    {"\\\\?\\UNC\\Server\\Share\\..\\..\\X", "\\\\server\\share\\x"},
    {"\\\\?\\uNc\\Srv\\Share\\x", "\\\\srv\\share\\x"},
    {"//?/unc/srv/share", "\\\\srv\\share"},
    {"\\\\server\\..\\x", "\\\\server\\x"},
    {"\\\\?\\C:\\Temp\\", "c:\\temp"},
    {"\\\\?\\c:", "c:"},
    {"\\\\?\\Volume{AB12}\\Dir", "volume{ab12}\\dir"},
    {"\\\\?\\Volume{AB12}\\..\\..\\x", "..\\x"},
    {"\\\\.\\C:\\x", "\\\\c:\\x"},
    {"C:\\Program Files (x86)\\App", "c:\\program files (x86)\\app"},
    // Full Unicode lower case, on the fast route and on the general one.
    {"C:\\ÄÖ\\Straße", "c:\\äö\\straße"},
    {"C:\\ÄÖ\\.\\Straße\\", "c:\\äö\\straße"},
    {"C:\\STRAẞE", "c:\\straße"},
    {"C:\\İ", "c:\\i\u0307"},
    {"C:\\\u212A", "c:\\k"},  // Kelvin sign folds to an ASCII letter
    {"C:\\ΟΔΟΣ", "c:\\οδος"},
    {"C:\\ΟΔΟΣ\\", "c:\\οδος"},
    {"C:\\ΟΔΟΣ\\Σ", "c:\\οδος\\σ"},
    {"C:\\ΟΔΟΣ.TXT", "c:\\οδοσ.txt"},  // "." lets the word go on: no final sigma
    {"C:\\ΑΣ\u0301", "c:\\ας\u0301"},
    // Lone surrogates (as WTF-8) and invalid sequences become U+FFFD, one per maximal subpart.
    {"C:\\a\xED\xB2\x80"
     "b",
     "c:\\a\uFFFD"
     "b"},
    {"C:\\\xED\xA0\x80", "c:\\\uFFFD"},
    {"C:\\\xED\xA0\xBD\xED\xB8\x80", "c:\\\U0001F600"},    // a pair written as two halves
    {"C:\\\xED\xB8\x80\xED\xA0\xBD", "c:\\\uFFFD\uFFFD"},  // the halves in the wrong order
    {"C:\\\xFF"
     "x",
     "c:\\\uFFFD"
     "x"},
    {"C:\\x\xC3", "c:\\x\uFFFD"},
    {"C:\\a\xC0\xAF..\xC0\xAF"
     "b",
     "c:\\a\uFFFD\uFFFD..\uFFFD\uFFFD"
     "b"},  // overlong "/"
    {"C:\\\xE0\x80\xAF", "c:\\\uFFFD\uFFFD\uFFFD"},
    {"C:\\\xF4\x90\x80\x80", "c:\\\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"C:\\\xE2\x82", "c:\\\uFFFD"},
};

// How far ".." climbs depends on the root. "C:\Windows\..\..\.." stops at "c:", and a UNC path
// keeps its server and share, but the relative "a\..\..\b" becomes "..\b". Invalid bytes are
// counted by valid beginnings: the cut-off E2 82 gives one U+FFFD, while E0 80 AF gives three
// because 80 may not follow E0. A lone surrogate in three bytes gives just one.
TEST(NormalizeWindowsPath, EdgeCases) {
  for (const Case& c : kNormalizeCases)
    EXPECT_EQ(normalize_windows_path(c.input).text(), c.expected) << c.input;
}

struct Utf16Case {
  std::u16string_view input;
  std::string_view expected;
};

constexpr Utf16Case kUtf16Cases[] = {
    {u"C:\\Windows\\System32", "c:\\windows\\system32"},
    {u"C:\\a\xD800", "c:\\a\uFFFD"},
    {u"C:\\\xDC80x", "c:\\\uFFFDx"},
    {u"C:\\\xD83D\xDE00", "c:\\\U0001F600"},
    {u"C:\\\xDE00\xD83D", "c:\\\uFFFD\uFFFD"},
    {u"\\\\?\\UNC\\Srv\\Share\\ÄÖ", "\\\\srv\\share\\äö"},
};

// Failures print the expected text, as a narrow stream has no output for a UTF-16 view.
TEST(NormalizeWindowsPath, Utf16Input) {
  for (const Utf16Case& c : kUtf16Cases)
    EXPECT_EQ(normalize_windows_path(c.input).text(), c.expected) << c.expected;
}

// Normalizing loses information here: D800 and DBFF both become U+FFFD, so two different names on
// disk can compare equal. Code that must open a file can't rely on the normal form alone.
TEST(NormalizeWindowsPath, PathsDifferingOnlyInALoneSurrogateAreEqual) {
  EXPECT_EQ(normalize_windows_path(u"C:\\a\xD800\\b"), normalize_windows_path(u"C:\\a\xDBFF\\b"));
  // The same across encodings. The bytes ED B2 80 stand for DC80, not DC81, and the results are
  // still equal.
  EXPECT_EQ(normalize_windows_path(u"C:\\a\xDC81\\b"),
            normalize_windows_path("C:\\a\xED\xB2\x80\\b"));
}

struct WithinCase {
  std::string_view path;
  std::string_view ancestor;
  bool within;
};

// The rows fit one rule: the texts are equal, or the path begins with the ancestor and a backslash
// comes next. That is why "c:foo" is not within "c:", and why the empty path holds "\\srv\share",
// whose first byte is a backslash, but not "c:".
constexpr WithinCase kWithinCases[] = {
    {"c:\\windows\\system32", "c:\\windows", true},
    {"c:\\windows\\system32", "c:", true},
    {"c:\\windows", "c:\\windows", true},
    {"c:\\windowsapps", "c:\\windows", false},
    {"c:\\windows", "c:\\windows\\system32", false},
    {"c:foo", "c:", false},
    {"", "", true},
    {"\\\\srv\\share", "", true},
    {"c:", "", false},
    {"\\\\srv\\share\\x", "\\\\srv\\share", true},
    {"\\\\srv\\shares", "\\\\srv\\share", false},
};

TEST(WindowsPathIsWithin, Cases) {
  for (const WithinCase& c : kWithinCases) {
    EXPECT_EQ(
        windows_path_is_within(normalize_windows_path(c.path), normalize_windows_path(c.ancestor)),
        c.within)
        << c.path << " within " << c.ancestor;
  }
}

// An empty parent means that the path is a root or a single piece, with nothing above it.
struct ParentCase {
  std::string_view path;
  std::optional<std::string_view> parent;
};

// A share is a root as a whole, so "\\srv\share" does not have "\\srv" above it. In a relative
// path ".." counts as an ordinary piece and can be a parent.
const ParentCase kParentCases[] = {
    {"c:", std::nullopt},
    {"\\\\srv\\share", std::nullopt},
    {"\\\\srv", std::nullopt},
    {"\\\\", std::nullopt},
    {"docs", std::nullopt},
    {"", std::nullopt},
    {"\\\\srv\\share\\x", "\\\\srv\\share"},
    {"c:\\windows", "c:"},
    {"c:\\a\\b", "c:\\a"},
    {"..\\x", ".."},
};

TEST(ParentWindowsPath, Cases) {
  for (const ParentCase& c : kParentCases) {
    const auto parent = parent_windows_path(normalize_windows_path(c.path));
    // Has to be an ASSERT: if just the result had a value, the comparison below would read an
    // empty optional.
    ASSERT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
    if (parent) {
      EXPECT_EQ(parent->text(), *c.parent) << c.path;
    }
  }
}

// Backslashes and quotes come out escaped, so the printed form can be pasted into C++ source. The
// raw string shows it exactly as printed.
TEST(NormalizedWindowsPath, DebugForm) {
  std::ostringstream out;
  out << normalize_windows_path("C:\\Users\\\"x\"");
  EXPECT_EQ(out.str(), R"(NormalizedWindowsPath("c:\\users\\\"x\""))");
}

TEST(NormalizedWindowsPath, OrdersByUnsignedBytes) {
  // "é" (0xC3 0xA9) sorts after "z" as bytes, whatever the signedness of char.
  EXPECT_LT(normalize_windows_path("c:\\z"), normalize_windows_path("c:\\é"));
  // A text sorts before its own extensions, so a folder comes before what lies in it.
  EXPECT_LT(normalize_windows_path("c:"), normalize_windows_path("c:\\a"));
}

// Random paths built from pieces that stress each step: drive and UNC prefixes, mixed
// separators, dot pieces, case mappings that change length or need context, invalid bytes.
std::string generated_path(std::mt19937& random) {
  // "C:\" is listed twice and near variants follow, which favours plain drive paths, the ones the
  // fast route takes. "1:\" has a digit where a drive letter would be, and "C:" without a
  // separator yields forms such as "C:Temp".
  static constexpr std::array<std::string_view, 14> kPrefixes = {"C:\\",
                                                                 "c:\\",
                                                                 "Z:\\",
                                                                 "q:\\",
                                                                 "C:\\",
                                                                 "D:\\",
                                                                 "C:",
                                                                 "C:/",
                                                                 "\\\\?\\C:\\",
                                                                 "\\\\srv\\share\\",
                                                                 "",
                                                                 "\\",
                                                                 "1:\\",
                                                                 "\\\\?\\UNC\\s\\h\\"};
  // Several pieces change their byte length in lower case, so a result can't be written over its
  // input byte by byte: the Kelvin sign shrinks from 3 bytes to 1, and "İ" grows from 2 to 3. The
  // empty piece produces doubled and trailing separators.
  static constexpr std::array<std::string_view, 42> kPieces = {"Windows",
                                                               "System32",
                                                               "Program Files (x86)",
                                                               "Users",
                                                               "AppData",
                                                               "Local",
                                                               "Temp",
                                                               "ÄÖ",
                                                               "Straße",
                                                               "STRAẞE",
                                                               "İstanbul",
                                                               "ΟΔΟΣ",
                                                               "ΟΔΟΣ.TXT",
                                                               "Σ",
                                                               "aΣb",
                                                               "ΑΣ\u0301",
                                                               "\u212A",
                                                               "ǅungla",
                                                               "ﬃ",
                                                               "ΣΑΣ",
                                                               "日本語",
                                                               "\U0001F600",
                                                               "Ⅻ",
                                                               "ᾈ",
                                                               "Ǆ",
                                                               ".",
                                                               "..",
                                                               "...",
                                                               ".git",
                                                               "a.b",
                                                               "",
                                                               "C:",
                                                               "a:b",
                                                               "x\xED\xB2\x80",
                                                               "\xFF\xFE",
                                                               "\xC0\xAF",
                                                               "\xED\xA0\xBD\xED\xB8\x80",
                                                               "Dropbox",
                                                               "node_modules",
                                                               "x y",
                                                               "Σ'",
                                                               "A"};
  std::uniform_int_distribution<std::size_t> prefix(0, kPrefixes.size() - 1);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 8);
  std::uniform_int_distribution<int> percent(0, 99);

  std::string path(kPrefixes[prefix(random)]);
  const int pieces = count(random);
  for (int i = 0; i < pieces; ++i) {
    // The first piece follows the prefix directly, since most prefixes bring their own separator.
    if (i > 0) {
      const int p = percent(random);
      // Of 100 values, 90 give a single backslash, 5 a slash and 5 a doubled backslash. The last
      // two rule out the fast route, so they are kept rare.
      path += p < 90 ? "\\" : (p < 95 ? "/" : "\\\\");
    }
    if (percent(random) < 30) {
      // A random ASCII name in random case.
      std::uniform_int_distribution<int> letter(0, 25);
      // 1 to 8 letters, each with its own draw for upper or lower case.
      const int length = 1 + percent(random) % 8;
      for (int k = 0; k < length; ++k)
        path += static_cast<char>((percent(random) < 50 ? 'a' : 'A') + letter(random));
    } else {
      path += kPieces[piece(random)];
    }
  }
  // Now and then adds a trailing separator, which normalizing has to drop.
  if (percent(random) < 5) path += '\\';
  return path;
}

TEST(NormalizeWindowsPath, FastRouteEqualsGeneralAlgorithm) {
  std::mt19937 random(20240611);
  int fast_ascii = 0;
  int fast_unicode = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string input = generated_path(random);
    // No value from repaired_utf8 means that the input is used as it is.
    const std::string well_formed = repaired_utf8(input).value_or(input);
    if (detail::fast_path_applies(well_formed)) {
      // Counts which fast route the input qualifies for, ASCII or not; an input for the general
      // algorithm adds to neither. The conditional picks the variable itself, so the increment
      // reaches the right counter.
      ++(is_ascii(well_formed) ? fast_ascii : fast_unicode);
    }
    // Compared for every input, fast or not. normalize_windows_path gets the raw bytes and so does
    // its own repair, which has to agree with the one made above.
    ASSERT_EQ(normalize_windows_path(input).text(), detail::normalize_general(well_formed))
        << input;
  }
  // The generator must reach both fast routes often enough for the comparison to mean much.
  EXPECT_GT(fast_ascii, 1000);
  EXPECT_GT(fast_unicode, 1000);
}

}  // namespace
}  // namespace tallowbee::storage
