#include "eventlog/row_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace dirmon {
namespace {

TEST(ParseRowTime, ReadsBackEveryTimeTextAndNothingElse) {
  const struct {
    const char* text;
    bool ok;
    int hour, minute, second;
  } cases[] = {
      {"2010年2月6日7时29分26秒", true, 7, 29, 26}, {"2010年2月6日7时29分", true, 7, 29, 0},
      {"2010年2月6日7时", true, 7, 0, 0},           {"2010年2月6日", true, 0, 0, 0},
      {"2010年2月6日0时0分7秒", true, 0, 0, 7},     {"2010年13月6日", false, 0, 0, 0},
      {"2010年2月6日7时29分26秒x", false, 0, 0, 0}, {"", false, 0, 0, 0},
      {"t1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm local{};
    ASSERT_EQ(ParseRowTime(c.text, &local), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(local.tm_year, 110);
    EXPECT_EQ(local.tm_mon, 1);
    EXPECT_EQ(local.tm_mday, 6);
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.minute);
    EXPECT_EQ(local.tm_sec, c.second);
  }
}

TEST(RowJson, GivesTheFieldsOfEachKind) {
  ::setenv("TZ", "CST-8", 1);  // a POSIX zone: no time zone files needed
  ::tzset();
  EXPECT_EQ(RowJson(ListRow("2010年2月6日7时29分26秒", RowKind::Created, "/w/中文 \"q\"")),
            R"({"time":"2010-02-06T07:29:26+08:00","action":1,"kind":"文件被创建","path":"/w/中文 \"q\""})");
  EXPECT_EQ(RowJson(ListRow("2010年2月6日", "/w/a->b", "/w/c")),
            R"({"time":"2010-02-06T00:00:00+08:00","action":4,"kind":"文件被重命名","path":"/w/a->b->/w/c","old":"/w/a->b","new":"/w/c"})");
  EXPECT_EQ(RowJson(ListRow("2010年2月6日", RowKind::EventsLost, "/w/")),
            R"({"time":"2010-02-06T00:00:00+08:00","action":256,"kind":"事件丢失","path":"/w/"})");
  // Escapes JSON needs, and marks that would reorder a terminal's line.
  EXPECT_EQ(RowJson(ListRow("t", RowKind::Deleted, "a\nb\x01\u202E\\")),
            R"({"time":"","action":2,"kind":"文件被删除","path":"a\nb\u0001\u202e\\"})");
  // Line and paragraph separators, which some readers take for line ends.
  EXPECT_EQ(RowJson(ListRow("t", RowKind::Created, "a\u2028b\u2029c")),
            R"({"time":"","action":1,"kind":"文件被创建","path":"a\u2028b\u2029c"})");
  // A path that is not UTF-8: every path with the row's escapes, and the flag.
  EXPECT_EQ(RowJson(ListRow("t", "/w/\xFF", "/w/ok")),
            R"({"time":"","action":4,"kind":"文件被重命名","path":"/w/\\xFF->/w/ok","old":"/w/\\xFF","new":"/w/ok","escaped":true})");
  // A change found after lost events.
  EXPECT_EQ(RowJson(ListRow("t", RowKind::Modified, "/w/a", true)),
            R"({"time":"","action":3,"kind":"文件被修改（补）","path":"/w/a","reconstructed":true})");
  // The process behind the change, where the row knows it.
  const ChangeProcess vi{42, "vi \"x\"", "/usr/bin/vi"};
  EXPECT_EQ(RowJson(ListRow("t", RowKind::Modified, "/w/a", false, &vi)),
            "{\"time\":\"\",\"action\":3,\"kind\":\"文件被修改\",\"path\":\"/w/a\",\"process\":\"vi \\\"x\\\" (42)\"}");
  ::unsetenv("TZ");
  ::tzset();
}

// dirmon-log --who: every row ends with the process as three members, null
// where it is not known; names exactly where they are UTF-8, else as rows
// show them.
TEST(RowJson, ProcessAsFieldsEndsEveryRow) {
  const ChangeProcess vi{42, "vi \"x\"", "/usr/bin/vi"};
  const ChangeProcess odd{7, "a\xFF", "/bin/\xFE\n"};
  const struct {
    ListRow row;
    const char* json;
  } cases[] = {
      {ListRow("t", RowKind::Created, "/w/a"),
       R"({"time":"","action":1,"kind":"文件被创建","path":"/w/a","pid":null,"comm":null,"exe":null})"},
      {ListRow("t", RowKind::Modified, "/w/a", false, &vi),
       R"({"time":"","action":3,"kind":"文件被修改","path":"/w/a","pid":42,"comm":"vi \"x\"","exe":"/usr/bin/vi"})"},
      {ListRow("t", "/w/a", "/w/b", true, &odd),
       R"({"time":"","action":4,"kind":"文件被重命名（补）","path":"/w/a->/w/b","old":"/w/a","new":"/w/b","reconstructed":true,"pid":7,"comm":"a\\xFF","exe":"/bin/\\xFE\\n"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(RowJson(c.row, ProcessForm::Fields), c.json);
}

}  // namespace
}  // namespace dirmon
