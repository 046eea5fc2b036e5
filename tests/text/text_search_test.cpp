#include "text/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirmon {
namespace {

// Code page 936 characters used below. A string literal continues after a
// hex escape only through a separate literal ("\xC4" "a"), never "\xC4a".
const std::string kYear = "\xC4\xEA";           // 年
const std::string kFullSpace = "\xA1\xA1";      // full-width space
const std::string kCircledDot = "\xA1\xD1";     // ⊙, the filter entry separator
const std::string kTrailBackslash = "\xD5\x5C";  // a character whose trail byte is "\"

struct FindCase {
  const char* what;
  std::string text;
  std::string part;
  int first;  // FindText
  int last;   // FindLastText
};

TEST(FindText, FindsFirstAndLastMatchAtCharacterBoundaries) {
  const FindCase cases[] = {
      {"empty part in a text", "abc", "", 1, 1},
      {"empty part in the empty text", "", "", -1, -1},
      {"part in the empty text", "", "a", -1, -1},
      {"single match", "C:/data/a.txt", "data", 4, 4},
      {"several matches", "a/b/c", "/", 2, 4},
      {"no match", "abc", "x", -1, -1},
      {"part longer than text", "ab", "abc", -1, -1},
      {"whole text", "abc", "abc", 1, 1},
      {"match at the very end", "abcd", "cd", 3, 3},
      {"case-sensitive", "C:/Data/", "C:/data/", -1, -1},
      {"overlapping matches", "aaaa", "aa", 1, 3},
      {"positions count bytes, not characters", kYear + "/x", "/", 3, 3},
      {"backslash as a trail byte is not a backslash", "C:" + kTrailBackslash + "a", "\\", -1, -1},
      {"real backslash after a trail backslash", "C:" + kTrailBackslash + "\\a", "\\", 5, 5},
      {"slash as a trail byte is not a slash", "a\x81/b", "/", -1, -1},
      {"trail byte equal to the part's first byte",
       "\xB0\xA1" + kFullSpace, kFullSpace, 3, 3},
      {"straddling match is skipped, later one found", "\xB0" + kFullSpace + "x" + kFullSpace,
       kFullSpace, 5, 5},
      {"pairs in a run of double-byte characters", kYear + kYear + kYear, kYear, 1, 5},
      {"straddling pair in a run", kYear + kYear, "\xEA\xC4", -1, -1},
      {"lone lead byte at the end is no character", "ab\xC4", "\xC4", -1, -1},
      {"match may start before a lone lead byte", "ab\xC4", "b\xC4", 2, 2},
      {"lead byte with its trail as a part", kYear, "\xC4", 1, 1},
      {"ascii after a double-byte character", kYear + "a" + kYear + "a", "a", 3, 6},
      {"entry with separator in a filter text",
       "/a/" + kCircledDot + "/b/" + kCircledDot, "/b/" + kCircledDot, 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindText(c.text, c.part), c.first);
    EXPECT_EQ(FindLastText(c.text, c.part), c.last);
  }
}

TEST(FindText, LongTextOfDoubleByteCharactersWithManyFalseCandidates) {
  // Every odd byte position holds a candidate that straddles two characters;
  // only the real character at the end may be found.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xC4\xC4";
  text += "\xC4\xEA";
  EXPECT_EQ(FindText(text, "\xC4\xEA"), 10001);
  EXPECT_EQ(FindText(text, "\xC4\xC4"), 1);
  EXPECT_EQ(FindLastText(text, "\xC4\xC4"), 9999);
  EXPECT_EQ(FindText("x" + text, "\xC4\xEA"), 10002);
}

TEST(TrimSpaces, RemovesHalfAndFullWidthSpacesAtBothEnds) {
  const struct {
    const char* what;
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"nothing to trim", "a b", "a b"},
      {"half-width spaces", "  a b  ", "a b"},
      {"full-width spaces", kFullSpace + "a" + kFullSpace + kFullSpace, "a"},
      {"mixed runs", " " + kFullSpace + " a " + kFullSpace, "a"},
      {"inner spaces stay", "a " + kFullSpace + " b", "a " + kFullSpace + " b"},
      {"tabs and line breaks stay", "\ta\r\n", "\ta\r\n"},
      {"only spaces", "  " + kFullSpace + " ", ""},
      {"empty", "", ""},
      {"A1 A1 straddling two characters is no space", "\xC4" + kFullSpace + "\xA1", "\xC4\xA1"},
      {"A1 A1 whose first byte is a trail is kept", "\xB0" + kFullSpace, "\xB0" + kFullSpace},
      {"space as a trail byte is kept", "a\x81 ", "a\x81 "},
      {"lone lead byte at the end is kept", "  \xC4", "\xC4"},
      {"double-byte text", " " + kYear + " ", kYear},
      {"space after a lead byte in a run is a trail", "a \xC4\xC4\xC4 ", "a \xC4\xC4\xC4 "},
      {"space after a run of whole characters", "a" + kYear + kYear + "  ", "a" + kYear + kYear},
      {"full-width space after a run", kYear + kFullSpace, kYear},
      {"A1 A1 straddling at the end of a run", "\xC4\xC4\xC4" + kFullSpace,
       "\xC4\xC4\xC4" + kFullSpace},
      {"full-width space after an odd run", "\xC4\xC4\xC4" + kFullSpace + "\xA1",
       "\xC4\xC4\xC4\xA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TrimSpaces(c.text), c.trimmed);
  }
}

TEST(EndsInLoneLeadByte, TellsALeadByteWithNothingAfterIt) {
  const struct {
    std::string text;
    bool lone;
  } cases[] = {
      {"", false},        {"abc", false},           {"ab\xC4", true},
      {kYear, false},     {kYear + "\xC4", true},   {"\xC4\xC4\xC4", true},
      {"\xC4\xC4", false}, {"a\x81" "a", false},    {"\xC4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EndsInLoneLeadByte(c.text), c.lone);
  }
}

TEST(SplitText, CutsAtSeparatorsOnCharacterBoundaries) {
  using Pieces = std::vector<std::string>;
  const struct {
    const char* what;
    std::string text;
    std::string separator;
    Pieces pieces;
  } cases[] = {
      {"two lines", "a\r\nb", "\r\n", {"a", "b"}},
      {"trailing separator gives no empty last piece", "a\r\nb\r\n", "\r\n", {"a", "b"}},
      {"empty line in the middle", "a\r\n\r\nb", "\r\n", {"a", "", "b"}},
      {"separator alone", "\r\n", "\r\n", {""}},
      {"two separators", "\r\n\r\n", "\r\n", {"", ""}},
      {"empty line before the trailing separator", "a\r\n\r\n", "\r\n", {"a", ""}},
      {"lone LF is part of the line", "a\nb", "\r\n", {"a\nb"}},
      {"lone CR is part of the line", "a\rb\r", "\r\n", {"a\rb\r"}},
      {"empty text", "", "\r\n", {}},
      {"no separator", "abc", "\r\n", {"abc"}},
      {"leading separator", "\r\na", "\r\n", {"", "a"}},
      {"double-byte separator", "x" + kCircledDot + "y" + kCircledDot, kCircledDot, {"x", "y"}},
      {"separator straddling two characters is not cut",
       "\xC4\xA1\xD1" "a", kCircledDot, {"\xC4\xA1\xD1" "a"}},
      {"double-byte text with CR LF", kYear + "\r\n" + kYear, "\r\n", {kYear, kYear}},
      {"lone lead byte at the end stays in the last piece", "a\r\n\xC4", "\r\n", {"a", "\xC4"}},
      {"empty separator cuts nothing", "a\r\nb", "", {"a\r\nb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitText(c.text, c.separator), c.pieces);
  }
}

}  // namespace
}  // namespace dirmon
