/*
 * Checks the UTF-8 search and split helpers, which work on bytes but match only at character
 * boundaries: a part never matches inside or at the tail of a multi-byte character, and a byte
 * that begins no well-formed sequence counts as a character by itself. FindText and FindLastText
 * give 1-based byte positions and -1 for no match, as "data" at 2 in "/data/a.txt" shows.
 * TrimSpaces strips the half- and full-width spaces at both ends, and SplitText cuts at a
 * separator. The last two are checked with tables like the searches.
 */
#include "text/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirmon {
namespace {

// Texts are UTF-8 bytes, exactly as names are on disk; a byte that begins no
// well-formed sequence is a character of its own. A string literal continues
// after a hex escape only through a separate literal ("\xE4" "a").
const std::string kYear = "年";                  // E5 B9 B4
const std::string kFullSpace = "\xE3\x80\x80";   // U+3000, the full-width space
const std::string kCircledDot = "⊙";             // E2 8A 99, the filter entry separator
const std::string kEuro = "€";                   // E2 82 AC
// A lead byte followed by only one of its two continuation bytes decodes to no character, so it
// stands as a character of its own and can be matched as one.
const std::string kCut = "\xE2\x82";             // the first two bytes of "€", cut short

struct FindCase {
  const char* what;
  std::string text;
  std::string part;
  // 1-based byte position of the match; -1 when there is none.
  int first;  // FindText
  int last;   // FindLastText
};

// An empty part matches at 1 in any non-empty text but not in the empty text. The search for the
// last match counts overlapping matches, so "aa" in "aaaa" is last at 3. Matching "/w/" plus the
// cut prefix against "/w/€" fails because the match would end inside the euro.
TEST(FindText, FindsFirstAndLastMatchAtCharacterBoundaries) {
  const FindCase cases[] = {
      {"empty part in a text", "abc", "", 1, 1},
      {"empty part in the empty text", "", "", -1, -1},
      {"part in the empty text", "", "a", -1, -1},
      {"single match", "/data/a.txt", "data", 2, 2},
      {"several matches", "a/b/c", "/", 2, 4},
      {"no match", "abc", "x", -1, -1},
      {"part longer than text", "ab", "abc", -1, -1},
      {"whole text", "abc", "abc", 1, 1},
      {"match at the very end", "abcd", "cd", 3, 3},
      {"case-sensitive", "/Data/", "/data/", -1, -1},
      {"overlapping matches", "aaaa", "aa", 1, 3},
      {"positions count bytes, not characters", kYear + "/x", "/", 4, 4},
      {"euro is three bytes and one character", "/w/" + kEuro + "/f1", "/w/" + kEuro + "/", 1, 1},
      {"a directory is not found inside a longer name", "/w/" + kEuro + "/f1", "/w/", 1, 1},
      {"the cut start of a character is not found in it", "/w/" + kEuro, "/w/" + kCut, -1, -1},
      {"the tail of a character is not found on its own", kEuro, "\x82\xAC", -1, -1},
      {"a cut sequence is a character of its own", "/w/" + kCut + "/", kCut + "/", 4, 4},
      {"an invalid byte is one character", "a\xFF/b\xFF", "\xFF", 2, 5},
      {"four-byte characters", "😀x😁x", "😁", 6, 6},
      {"a character differing in the last byte", "😀x", "😁", -1, -1},
      {"entry with separator in a filter text", "/a/" + kCircledDot + "/b/" + kCircledDot,
       "/b/" + kCircledDot, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindText(c.text, c.part), c.first);
    EXPECT_EQ(FindLastText(c.text, c.part), c.last);
  }
}

TEST(FindText, LongTextWithManyFalseCandidates) {
  // Every candidate but the last one is the tail of a longer character.
  std::string text;
  // 5000 euros make 15000 bytes, so the lone 0xAC appended is byte 15001; each earlier 0xAC is a
  // euro's last byte and is passed over.
  for (int i = 0; i < 5000; ++i) text += kEuro;
  text += "\xAC";
  EXPECT_EQ(FindText(text, "\xAC"), 15001);
  EXPECT_EQ(FindText(text, kEuro), 1);
  // The last euro starts two bytes before the end of the euros: 15000 - 2 = 14998.
  EXPECT_EQ(FindLastText(text, kEuro), 14998);
  EXPECT_EQ(FindText("x" + text, "\xAC"), 15002);
}

// Only ASCII spaces and U+3000 are trimmed, and only at the ends; tabs, line breaks, a cut prefix
// of U+3000 and invalid bytes stay, so " \xFF " leaves "\xFF".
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
      {"part of a full-width space stays", "a\xE3\x80", "a\xE3\x80"},
      {"invalid bytes stay", " \xFF ", "\xFF"},
      {"multi-byte text", " " + kYear + " ", kYear},
      {"full-width space after a character", kYear + kFullSpace, kYear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TrimSpaces(c.text), c.trimmed);
  }
}

// A trailing separator adds no empty last piece, yet a separator alone gives one empty piece and
// empty text gives none. An empty separator leaves the text whole. With "aa" in "aaa" the cut is
// at the first match, giving "" and "a". Bytes that are not UTF-8, such as code page 936 text,
// still split at CR LF.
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
      {"multi-byte separator", "x" + kCircledDot + "y" + kCircledDot, kCircledDot, {"x", "y"}},
      {"overlapping separators cut once", "aaa", "aa", {"", "a"}},
      {"multi-byte text with CR LF", kYear + "\r\n" + kYear, "\r\n", {kYear, kYear}},
      {"cut sequence at the end stays in the last piece", "a\r\n\xE2\x82", "\r\n", {"a", "\xE2\x82"}},
      {"code page 936 bytes split at CR LF", "\xD6\xD0\r\n\xCE\xC4\r\n", "\r\n", {"\xD6\xD0", "\xCE\xC4"}},
      {"empty separator cuts nothing", "a\r\nb", "", {"a\r\nb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitText(c.text, c.separator), c.pieces);
  }
}

}  // namespace
}  // namespace dirmon
