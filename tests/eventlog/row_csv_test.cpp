#include "eventlog/row_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirmon {
namespace {

using Record = std::vector<std::string>;

// A reader of RFC 4180 records written for the test alone: quoted fields
// with doubled quotes, CR LF between records.
std::vector<Record> ReadCsv(std::string_view text) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      ++i;
    } else {
      field.push_back(c);
    }
  }
  EXPECT_FALSE(quoted) << "an open quote at the end";
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CR LF";
  return records;
}

TEST(RowCsv, HeaderNamesTheFiveColumns) {
  EXPECT_EQ(ReadCsv(CsvHeader()), std::vector<Record>({{"时间", "类型", "路径", "旧路径", "新路径"}}));
}

// Every name reads back as itself, whatever it holds: commas, quotes, line
// breaks, Chinese text, "->" inside a rename's paths.
TEST(RowCsv, HostileNamesReadBackExactly) {
  const struct {
    RowKind kind;
    std::string path, oldPath, newPath;
  } cases[] = {
      {RowKind::Created, "/w/plain.txt", "", ""},
      {RowKind::Deleted, "/w/a,b.txt", "", ""},
      {RowKind::Modified, "/w/say \"hi\".txt", "", ""},
      {RowKind::Created, "/w/line\r\nbreak\n", "", ""},
      {RowKind::Modified, "/w/中文 名字😀", "", ""},
      {RowKind::EventsLost, "/w", "", ""},
      {RowKind::Renamed, "", "/w/a->b,\"c\"", "/w/新\nname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + c.oldPath);
    const ListRow row = c.kind == RowKind::Renamed ? ListRow("2026年12月12日9时1分", c.oldPath, c.newPath)
                                                     : ListRow("2026年12月12日9时1分", c.kind, c.path);
    const std::vector<Record> records = ReadCsv(RowCsv(row));
    ASSERT_EQ(records.size(), 1u);
    const Record expected = c.kind == RowKind::Renamed
                                ? Record{"2026年12月12日9时1分", std::string(kRenamedText), c.oldPath + "->" + c.newPath,
                                         c.oldPath, c.newPath}
                                : Record{"2026年12月12日9时1分", std::string(KindText(c.kind)), c.path, "", ""};
    EXPECT_EQ(records[0], expected);
  }
}

// Bytes that are not UTF-8 cannot stand in a UTF-8 file: the row's paths
// are given as it shows them.
TEST(RowCsv, NamesThatAreNotUtf8AreGivenAsShown) {
  const ListRow row("t", "/w/\xFF" "a", "/w/b");
  const std::vector<Record> records = ReadCsv(RowCsv(row));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Record{"t", std::string(kRenamedText), "/w/\\xFFa->/w/b", "/w/\\xFFa", "/w/b"}));
}

// While the list shows the process column, the save has it too: the header
// names it, every row has the field (empty where the process is unknown),
// and a rename keeps its five columns before it.
TEST(RowCsv, ProcessColumnFollowsTheOtherFive) {
  EXPECT_EQ(ReadCsv(CsvHeader(true)), std::vector<Record>({{"时间", "类型", "路径", "旧路径", "新路径", "进程"}}));
  const ChangeProcess touch{12, "touch", "/usr/bin/touch"};
  const ChangeProcess mv{7, "mv, \"x\"", "/usr/bin/mv"};
  const struct {
    ListRow row;
    Record expected;
  } cases[] = {
      {ListRow("t", RowKind::Created, "/w/a", false, &touch),
       {"t", std::string(kCreatedText), "/w/a", "", "", "touch (12)"}},
      {ListRow("t", "/w/a", "/w/b", false, &mv),
       {"t", std::string(kRenamedText), "/w/a->/w/b", "/w/a", "/w/b", "mv, \"x\" (7)"}},
      {ListRow("t", RowKind::Deleted, "/w/c"), {"t", std::string(kDeletedText), "/w/c", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected[2]);
    EXPECT_EQ(ReadCsv(RowCsv(c.row, true)), std::vector<Record>({c.expected}));
    // Without the column, the five of before.
    EXPECT_EQ(ReadCsv(RowCsv(c.row)), std::vector<Record>({Record(c.expected.begin(), c.expected.end() - 1)}));
  }
}

}  // namespace
}  // namespace dirmon
