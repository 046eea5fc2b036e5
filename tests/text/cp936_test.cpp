/*
 * Checks the code page 936 conversions: UTF-16 to code page 936 with one "?" for each character
 * the page lacks and with combining pairs composed first, UTF-8 to UTF-16 with U+FFFD for
 * malformed bytes, and code page 936 back to UTF-8. Two span finders are checked as well: one
 * names the first character of a UTF-8 text that code page 936 cannot hold, the other the first
 * bytes a code page 936 text uses that the page does not define. Each table runs its cases under a
 * trace of their description, so a failure names the case.
 */
#include "text/cp936.h"

#include <gtest/gtest.h>

#include <string>

namespace dirmon {
namespace {

struct ToCp936Case {
  const char* what;
  std::u16string utf16;
  std::string cp936;
};

// A character the page lacks becomes one "?" and is never dropped, so invisible characters still
// show where they were; a surrogate pair and a lone surrogate each count as one character. "e"
// with a combining acute gives the same bytes as the precomposed form, while "x" keeps its mark as
// "?".
TEST(Utf16ToCp936, ConvertsByMicrosoftsTable) {
  const ToCp936Case cases[] = {
      {"ascii", u"report.txt", "report.txt"},
      {"empty", u"", ""},
      {"chinese", u"中文目录", "\xD6\xD0\xCE\xC4\xC4\xBF\xC2\xBC"},
      {"euro is the single byte 0x80", u"\u20AC", "\x80"},
      {"full-width space", u"\u3000", "\xA1\xA1"},
      {"circled dot separator", u"\u2299", "\xA1\xD1"},
      {"precomposed e acute", u"\u00E9", "\xA8\xA6"},
      {"e with combining acute composes", u"e\u0301", "\xA8\xA6"},
      {"combining mark without a composite", u"x\u0301", "x?"},
      {"not in the code page", u"a\u00C0b", "a?b"},
      {"zero width space is not dropped", u"a\u200Bb", "a?b"},
      {"bidi override is not dropped", u"a\u202Eb", "a?b"},
      {"private use area has no mapping", u"\uE000", "?"},
      {"surrogate pair is one character", u"a\U0001F600b", "a?b"},
      {"lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},
      {"newline is kept", u"a\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf16ToCp936(c.utf16), c.cp936);
  }
}

TEST(Utf16ToCp936, CompatibilityIdeographIsNotNormalized) {
  // U+F900 decomposes to U+8C48 under NFC; composing pairs only must keep it
  // as the code page's own character (or "?"), never turn it into another.
  std::string viaCompat = Utf16ToCp936(u"\uF900");
  // Only inequality is checked: the compatibility ideograph may become its own bytes or "?", but
  // never the bytes of the ideograph NFC would turn it into.
  EXPECT_NE(viaCompat, Utf16ToCp936(u"\u8C48"));
}

// Each bad unit gets its own U+FFFD: the two bytes of a cut three-byte sequence give two, an
// overlong pair two, an encoded surrogate three.
TEST(Utf8ToUtf16, DecodesAndReplacesMalformedBytes) {
  EXPECT_EQ(Utf8ToUtf16("a\xE4\xB8\xAD"), u"a中");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");         // cut short
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");         // overlong "/"
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Cp936ToUtf8, DecodesAndRoundTrips) {
  EXPECT_EQ(Cp936ToUtf8("\xD6\xD0\xCE\xC4/a.txt"), "中文/a.txt");
  EXPECT_EQ(Cp936ToUtf8("\x80"), "\xE2\x82\xAC");
  // A lead byte with no trail byte after it decodes to U+FFFD rather than being dropped.
  EXPECT_EQ(Cp936ToUtf8("a\xD6"), "a\xEF\xBF\xBD");  // lead byte at the end
  const std::string text = "目录监控 文件被创建 C:\\a\\⊙";
  // Text made only of characters the page holds, backslashes and the circled dot included, must
  // come back byte for byte.
  EXPECT_EQ(Cp936ToUtf8(Utf8ToCp936(text)), text);
}

// An entry refused for code page 936 names the character to blame: the
// one the conversion could not hold, with the marks it composes with seen
// together, as the conversion sees them.
TEST(FirstCharOutsideCp936, NamesTheCharacterThatCannotBeHeld) {
  struct Case {
    const char* what;
    std::string text;
    std::string culprit;  // empty: the whole text is held
    // Checked only when a culprit is expected; a fully held text needs just an empty span.
    size_t offset = 0;
  };
  const Case cases[] = {
      {"ascii", "/home/a.txt", ""},
      {"chinese", "/数据/报告", ""},
      {"e and a combining acute compose", "/cafe\xCC\x81/", ""},
      {"emoji", "/\xF0\x9F\x98\x8E" "bad", "\xF0\x9F\x98\x8E", 1},
      {"after chinese", "报告\xC3\x80x", "\xC3\x80", 6},
      {"a mark with nothing to compose with", "ax\xCC\x81", "\xCC\x81", 2},
      {"zero-width space", "a\xE2\x80\x8B" "b", "\xE2\x80\x8B", 1},
      {"byte that is not UTF-8", "ab\xFF", "\xFF", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextSpan span = FirstCharOutsideCp936(c.text);
    // Offsets count UTF-8 bytes: "报告" is six bytes, so the culprit after it starts at 6.
    EXPECT_EQ(std::string(c.text.substr(span.offset, span.length)), c.culprit);
    if (!c.culprit.empty()) {
      EXPECT_EQ(span.offset, c.offset);
    }
    // With no output string, the exact conversion must succeed exactly when no culprit was found.
    EXPECT_EQ(Utf8ToCp936Exact(c.text, nullptr), c.culprit.empty());
  }
}

TEST(FirstUndefinedCp936Char, NamesTheBytesCodePage936DoesNotDefine) {
  struct Case {
    const char* what;
    std::string text;
    std::string culprit;
    size_t offset = 0;
  };
  const Case cases[] = {
      {"ascii", "C:\\a\\", ""},
      {"chinese and the euro", "\xD6\xD0\xCE\xC4\x80", ""},
      {"0xFF alone", "a\xFF" "b", "\xFF", 1},
      {"a trail byte below 0x40", "\xD6\xD0\xB0\r", "\xB0\r", 2},
      {"user-defined area", "x\xAA\xA1", "\xAA\xA1", 1},
      {"lead byte at the end", "ab\xD6", "\xD6", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextSpan span = FirstUndefinedCp936Char(c.text);
    EXPECT_EQ(std::string(c.text.substr(span.offset, span.length)), c.culprit);
    if (!c.culprit.empty()) {
      EXPECT_EQ(span.offset, c.offset);
    }
  }
}

}  // namespace
}  // namespace dirmon
