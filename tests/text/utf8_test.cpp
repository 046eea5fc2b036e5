#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "text/cp936.h"

namespace dirmon {
namespace {

// Names as they may be on disk: every one must come back byte for byte.
TEST(NameToUtf16, EveryNameSurvivesTheTripThroughUtf16) {
  const std::string names[] = {
      "plain.txt", "中文目录", "naïve", "ß", "ñ", "한글", "😀x", "€",
      "a\nb", "\xFF", "a\xFF" "b", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\x80\x80", "\xEF\xBF\xBD",  // a real U+FFFD stays one
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Utf16ToName(NameToUtf16(name)), name);
  }
  // Two names that differ only outside code page 936 stay different.
  EXPECT_NE(NameToUtf16("😀x"), NameToUtf16("😁x"));
  EXPECT_NE(NameToUtf16("\xFF"), NameToUtf16("?"));
  EXPECT_EQ(NameToUtf16("a\xFF"), std::u16string(u"a") + char16_t(0xDCFF));
  // A lone surrogate that stands for no byte is U+FFFD.
  EXPECT_EQ(Utf16ToName(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(DisplayName, ShowsNamesAsThemselvesButForWhatMisleads) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"报告 100% #1.txt", "报告 100% #1.txt"},
      {"😀 naïve €", "😀 naïve €"},
      {"x\n2026年1月1日1时0分1秒,文件被删除,/etc/passwd", "x\\n2026年1月1日1时0分1秒,文件被删除,/etc/passwd"},
      {"cr\rtab\tesc\x1B" "bel\x07", "cr\\rtab\\tesc\\ebel\\a"},
      {"del\x7F", "del\\u007F"},
      {"c1\xC2\x85", "c1\\u0085"},
      {"abc\u202Etxt.exe", "abc\\u202Etxt.exe"},
      {"\u2066x\u2069\u200E\u200F", "\\u2066x\\u2069\\u200E\\u200F"},
      {"zero\u200Bwidth\uFEFF\u2060", "zero\\u200Bwidth\\uFEFF\\u2060"},
      // Line and paragraph separators end a line for some readers, and could
      // hide what follows them (".exe").
      {"invoice.pdf\u2028.exe", "invoice.pdf\\u2028.exe"},
      {"para\u2029graph", "para\\u2029graph"},
      {"bad\xFF" "byte", "bad\\xFFbyte"},
      {"\xE2\x82", "\\xE2\\x82"},
      {"back\\slash", "back\\\\slash"},
      {"forged \\xFF", "forged \\\\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayName(c.name), c.shown);
    EXPECT_EQ(ShowsAsItself(c.name), c.name == c.shown);
    // One name is always one line.
    EXPECT_EQ(DisplayName(c.name).find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_NE(DisplayName("\xFF"), DisplayName("\\xFF"));
}

// A copied path names the file: what the row shows as an escape is copied
// as itself, and only bytes that no text can hold keep their escape.
TEST(NameAsText, IsTheNameExactlyButForBytesThatAreNotUtf8) {
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"报告 100% #1.txt", "报告 100% #1.txt"},
      {"new\nline.txt", "new\nline.txt"},
      {"cr\rtab\tesc\x1B", "cr\rtab\tesc\x1B"},
      {"abc\u202Etxt.exe", "abc\u202Etxt.exe"},
      {"zero\u200Bwidth\uFEFF", "zero\u200Bwidth\uFEFF"},
      {"back\\slash", "back\\slash"},
      {"bad\xFF" "byte\n", "bad\\xFFbyte\n"},
      {"\xE2\x82", "\\xE2\\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameAsText(c.name), c.text);
  }
}

TEST(Utf8ToCp936Exact, RefusesWhatCodePage936CannotHold) {
  std::string out = "untouched";
  EXPECT_TRUE(Utf8ToCp936Exact("/w/€/中文", &out));
  EXPECT_EQ(out, "/w/\x80/\xD6\xD0\xCE\xC4");
  EXPECT_TRUE(Utf8ToCp936Exact("e\xCC\x81", &out));  // composes to é
  EXPECT_EQ(out, "\xA8\xA6");
  for (const char* refused : {"😀", "ö", "한", "a\xFF", "x\u202E"}) {
    SCOPED_TRACE(refused);
    out = "untouched";
    EXPECT_FALSE(Utf8ToCp936Exact(refused, &out));
    EXPECT_EQ(out, "untouched");
  }
  EXPECT_TRUE(Utf8ToCp936Exact("?", &out));
  EXPECT_EQ(out, "?");
}

}  // namespace
}  // namespace dirmon
