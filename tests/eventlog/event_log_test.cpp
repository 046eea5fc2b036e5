/*
 * Tests the event log's helpers and its event-to-row step: DirOfPath cuts a path to its directory,
 * RowTimeText formats a row's time, and IsDirFiltered and IsPathFiltered test a path against a
 * filter text of entries each ended by "⊙". OnDirEvent turns one watcher action with its two paths
 * into a row or none in a RowSink, reading the global show switches, FilterText, the own data
 * folder and an optionally fixed row time. The OnDirEventTest fixture creates those globals before
 * each case and frees them after, so cases must not keep state between them. Later tests cover
 * ReportEvent and RowOfChange, the record list with its RowCursor count, and replacing the filter
 * from another thread.
 */
#include "eventlog/event_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/globals.h"
#include "watch/watch.h"

namespace dirmon {
namespace {

// Builds a filter text from entries given in UTF-8.
std::string Filter(std::initializer_list<std::string_view> entries) {
  // Every entry, the last included, gets a separator after it, so Filter({"/a/", "/b"}) gives
  // "/a/⊙/b⊙" and an empty list gives an empty text.
  std::string text;
  for (std::string_view entry : entries) text.append(entry).append("⊙");
  return text;
}

// By these cases the result runs through the last separator, so a path that already ends in one is
// its own directory; whitespace around the path is trimmed first, but a path with no separator
// comes back whole and untrimmed.
TEST(DirOfPath, KeepsThePathUpToItsLastSeparator) {
  const struct {
    const char* what;
    std::string path;
    char separator;
    std::string dir;
  } cases[] = {
      {"file in a directory", "/data/a.txt", '/', "/data/"},
      {"subdirectory", "/data/sub", '/', "/data/"},
      {"directory with its separator", "/data/", '/', "/data/"},
      {"no separator", "a.txt", '/', "a.txt"},
      {"root", "/", '/', "/"},
      {"file at the root", "/a.txt", '/', "/"},
      {"empty", "", '/', ""},
      {"spaces around are trimmed", "  /data/a.txt \xE3\x80\x80", '/', "/data/"},
      {"without a separator the untrimmed path", "  a.txt  ", '/', "  a.txt  "},
      {"backslash: file", "C:\\data\\a.txt", '\\', "C:\\data\\"},
      {"backslash: subdirectory", "C:\\data\\sub", '\\', "C:\\data\\"},
      {"backslash: directory", "C:\\data\\", '\\', "C:\\data\\"},
      {"backslash: no separator", "a.txt", '\\', "a.txt"},
      {"a separator inside a name that is not UTF-8 still counts", "/d\xFF/x\xE2/f", '/', "/d\xFF/x\xE2/"},
      {"slash is no separator where backslash is", "C:\\data/a.txt", '\\', "C:\\"},
  };
  // SCOPED_TRACE labels any failure with the case's description, since the loop alone would not
  // tell which row failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DirOfPath(c.path, c.separator), c.dir);
  }
  EXPECT_EQ(DirOfPath("/data/a.txt"), "/data/");  // the platform separator by default
}

// Units are dropped from the right only while they are zero, so a zero hour or minute before a
// nonzero later unit stays, as in 0时0分7秒.
TEST(RowTimeText, LeavesOutTrailingZeroUnits) {
  const struct {
    int hour, minute, second;
    const char* text;
  } cases[] = {
      {7, 29, 26, "2010年2月6日7时29分26秒"},
      {7, 29, 0, "2010年2月6日7时29分"},
      {7, 0, 0, "2010年2月6日7时"},
      {0, 0, 0, "2010年2月6日"},
      {0, 5, 0, "2010年2月6日0时5分"},
      {0, 0, 7, "2010年2月6日0时0分7秒"},
      {23, 59, 59, "2010年2月6日23时59分59秒"},
      {12, 0, 30, "2010年2月6日12时0分30秒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm local{};
    // std::tm counts years from 1900 and months from zero, so tm_mon 1 prints as 2月 and tm_mon 11
    // as 12月.
    local.tm_year = 2010 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 6;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    EXPECT_EQ(std::string(RowTimeText(local)), c.text);
  }
  std::tm newYear{};
  newYear.tm_year = 2024 - 1900;
  newYear.tm_mon = 11;
  newYear.tm_mday = 31;
  EXPECT_EQ(std::string(RowTimeText(newYear)), "2024年12月31日");
}

// With no argument RowTimeText reads the clock itself, so only a part that cannot differ between
// the two readings is compared.
TEST(RowTimeText, ClockGivesTodaysDate) {
  const time_t now = ::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The first four bytes are the ASCII year digits in front of 年.
  const std::string prefix = std::string(RowTimeText(local)).substr(0, 4);
  // The year, at least, cannot change between the two readings but at New
  // Year's midnight; the rest is compared through the fixed-time test above.
  EXPECT_EQ(std::string(RowTimeText()).substr(0, 4), prefix);
}

// By these cases a path is dir-filtered when its directory text, as DirOfPath gives it, is a whole
// entry, and path-filtered when the path matches an entry from that entry's start, up to its end
// or stopping earlier on a character boundary; text found only inside an entry does not count.
TEST(FilterTests, DirectoryEntriesAndPathOccurrences) {
  const std::string filter =
      Filter({"/data/", "/data/report.txt", "/Mixed/", "/中文目录/", "/srv/数据/", "/home/user/data/", "/w/",
              "/e/€/"});
  const struct {
    const char* path;
    bool dirFiltered;
    bool pathFiltered;
  } cases[] = {
      {"/data/a.txt", true, false},
      {"/data/sub/b.txt", false, false},
      {"/data/sub", true, false},
      {"/data", false, true},  // occurs inside the entry "/data/"
      {"/data/rep", true, true},
      {"/data/report.txt", true, true},
      {"/data/report.txt.bak", true, false},
      {"/other/report.txt", false, false},
      {"/mixed/a.txt", false, false},  // entries are case-sensitive
      {"/Mixed/a.txt", true, false},
      {"/中文目录/文件.txt", true, false},
      {"/中文目录/子/文件.txt", false, false},
      {"/srv/数据/a", true, false},
      {"/srv/数", false, true},
      {"/home/user/data/a", true, false},
      {"/home/user/da", false, true},
      // A path that ends another entry is not that entry.
      {"/user/data/a.txt", false, false},
      {"/user/data", false, false},
      {"/a.txt", false, false},  // in the root, whose directory text "/" ends every entry
      // "€" is one character of three bytes: "/w/" hides only what lies
      // directly in /w/, and "/e/€/" what lies in /e/€/.
      {"/w/€/f1", false, false},
      {"/w/f1", true, false},
      {"/e/€/f1", true, false},
      {"/e/€", false, true},
      {"/e/\xE2\x82", false, false},  // the cut start of "€" is not "€"
      {"/e/€/\xFF", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsDirFiltered(std::string(c.path), filter), c.dirFiltered);
    EXPECT_EQ(IsPathFiltered(std::string(c.path), filter), c.pathFiltered);
  }
  // An empty filter text hides nothing of either kind.
  EXPECT_FALSE(IsDirFiltered("/data/a.txt", ""));
  EXPECT_FALSE(IsPathFiltered("/data/a.txt", ""));
}

// The globals OnDirEvent reads, set per case and reset afterwards.
class OnDirEventTest : public ::testing::Test {
 protected:
  // Globals are created before the switches are written, and all four kinds start shown so each
  // case turns off only what it tests.
  void SetUp() override {
    InitGlobals();
    SetSwitches(1, 1, 1, 1);
  }
  void TearDown() override {
    // The fixed row time and the switches are undone before the globals are freed, so the next
    // test starts on the clock with nothing shown.
    testing::FixRowTime(nullptr);
    SetSwitches(0, 0, 0, 0);
    FreeGlobals();
  }
  static void SetSwitches(int32_t created, int32_t deleted, int32_t modified, int32_t renamed) {
    ShowCreated = created;
    ShowDeleted = deleted;
    ShowModified = modified;
    ShowRenamed = renamed;
  }
  // The rows `sink` holds, as "kind|path" in UTF-8.
  static std::vector<std::string> Rows(RowSink& sink) {
    // Rows are read only after Drain, as in every test here; reading RowCount before it is not
    // relied on anywhere.
    sink.Drain();
    std::vector<std::string> rows;
    for (size_t i = 0; i < sink.RowCount(); ++i) {
      const ListRow& row = *sink.Row(static_cast<int64_t>(i));
      rows.push_back(std::string(row.KindText()) + "|" + std::string(row.Path()));
    }
    return rows;
  }
};

// path1 is the old name of a rename and path2 the new name or the only path; a single-kind row
// shows path2.
struct EventCase {
  const char* what;
  std::string filter;  // FilterText
  int32_t action;
  const char* path1;
  const char* path2;
  std::optional<std::string> row;  // "kind|path", or no row
};

TEST_F(OnDirEventTest, ClassifiesFiltersAndWritesRows) {
  const std::string none;
  // Action values that are not one of the known kinds, such as 0, 6, -1 or the new-name record on
  // its own, give no row.
  const EventCase cases[] = {
      {"created", none, kActionAdded, "/d/a.txt", "/d/a.txt", "文件被创建|/d/a.txt"},
      {"deleted", none, kActionRemoved, "/d/a.txt", "/d/a.txt", "文件被删除|/d/a.txt"},
      {"modified", none, kActionModified, "/d/a.txt", "/d/a.txt", "文件被修改|/d/a.txt"},
      {"renamed: old->new without spaces", none, kActionRenamed, "/w/a.txt", "/w/b.txt",
       "文件被重命名|/w/a.txt->/w/b.txt"},
      {"a single kind shows the second path", none, kActionAdded, "/d/first", "/d/second",
       "文件被创建|/d/second"},
      {"new-name record alone", none, kActionRenamedNew, "/d/a", "/d/a", std::nullopt},
      {"action 0", none, 0, "/d/a", "/d/a", std::nullopt},
      {"action 6", none, 6, "/d/a", "/d/a", std::nullopt},
      {"negative action", none, -1, "/d/a", "/d/a", std::nullopt},
      {"chinese path", none, kActionAdded, "/数据/报告.txt", "/数据/报告.txt",
       "文件被创建|/数据/报告.txt"},

      // A directory entry hides what lies directly in it, not deeper.
      {"dir entry hides a created file", Filter({"/data/"}), kActionAdded, "/data/a.txt",
       "/data/a.txt", std::nullopt},
      {"dir entry hides a deleted file", Filter({"/data/"}), kActionRemoved, "/data/a.txt",
       "/data/a.txt", std::nullopt},
      {"dir entry hides a modified file", Filter({"/data/"}), kActionModified, "/data/a.txt",
       "/data/a.txt", std::nullopt},
      {"dir entry does not hide a subdirectory's file", Filter({"/data/"}), kActionAdded,
       "/data/sub/b.txt", "/data/sub/b.txt", "文件被创建|/data/sub/b.txt"},
      {"dir entry hides the directory itself", Filter({"/data/"}), kActionRemoved, "/data",
       "/data", std::nullopt},
      {"file in the root with a dir entry", Filter({"/data/"}), kActionAdded, "/x.txt",
       "/x.txt", "文件被创建|/x.txt"},
      {"dir entry hides no directory it ends with", Filter({"/home/u/data/"}), kActionAdded,
       "/data/a.txt", "/data/a.txt", "文件被创建|/data/a.txt"},
      {"dir entry is case-sensitive", Filter({"/Data/"}), kActionAdded, "/data/a.txt",
       "/data/a.txt", "文件被创建|/data/a.txt"},

      // A file entry hides itself and every leading or inner part of it.
      {"file entry hides the file", Filter({"/data/report.txt"}), kActionModified,
       "/data/report.txt", "/data/report.txt", std::nullopt},
      {"file entry hides a leading part", Filter({"/data/report.txt"}), kActionAdded,
       "/data/rep", "/data/rep", std::nullopt},
      {"file entry does not hide a longer name", Filter({"/data/report.txt"}), kActionAdded,
       "/data/report.txt.bak", "/data/report.txt.bak", "文件被创建|/data/report.txt.bak"},

      // Renames: only the new path's directory is tested, and the path test
      // hides a rename only when both paths occur.
      {"rename with only the old path filtered", Filter({"/w/a.txt"}), kActionRenamed,
       "/w/a.txt", "/w/b.txt", "文件被重命名|/w/a.txt->/w/b.txt"},
      {"rename with only the new path filtered", Filter({"/w/b.txt"}), kActionRenamed,
       "/w/a.txt", "/w/b.txt", "文件被重命名|/w/a.txt->/w/b.txt"},
      {"rename with both paths filtered", Filter({"/w/a.txt", "/w/b.txt"}), kActionRenamed,
       "/w/a.txt", "/w/b.txt", std::nullopt},
      {"rename into a filtered directory", Filter({"/v/"}), kActionRenamed, "/w/a.txt",
       "/v/a.txt", std::nullopt},
      {"rename out of a filtered directory", Filter({"/w/"}), kActionRenamed, "/w/a.txt",
       "/v/a.txt", "文件被重命名|/w/a.txt->/v/a.txt"},

      // Lost events are shown whatever the filter says.
      {"events lost", Filter({"/d/", "/d"}), kActionEventsLost, "/d/", "/d/", "事件丢失|/d/"},

      // Changes found after lost events: their own kind texts, and the
      // filter as for any row.
      {"found created", none, kActionAdded | kActionReconstructed, "/d/a", "/d/a", "文件被创建（补）|/d/a"},
      {"found deleted", none, kActionRemoved | kActionReconstructed, "/d/a", "/d/a", "文件被删除（补）|/d/a"},
      {"found modified", none, kActionModified | kActionReconstructed, "/d/a", "/d/a", "文件被修改（补）|/d/a"},
      {"found renamed", none, kActionRenamed | kActionReconstructed, "/d/a", "/d/b",
       "文件被重命名（补）|/d/a->/d/b"},
      {"found in a filtered directory", Filter({"/d/"}), kActionAdded | kActionReconstructed, "/d/a", "/d/a",
       std::nullopt},
      {"found renamed, both paths filtered", Filter({"/w/a", "/w/b"}), kActionRenamed | kActionReconstructed,
       "/w/a", "/w/b", std::nullopt},
      {"lost events are never found", none, kActionEventsLost | kActionReconstructed, "/d/", "/d/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case stores its own filter text, the empty one included, so no case inherits the
    // previous case's filter.
    FilterText->Store(c.filter);
    // A fresh sink per case keeps rows of earlier cases out of the comparison.
    RowSink sink;
    OnDirEvent(c.action, std::string(c.path1), std::string(c.path2), sink);
    std::vector<std::string> expected;
    if (c.row) expected.push_back(*c.row);
    EXPECT_EQ(Rows(sink), expected);
  }
}

// Saving setting.ini or list.edb writes "<file>.tmp-<pid>-<n>" beside it and
// renames it into place. With the data folder inside the watched tree those
// names used to show as rows of their own.
TEST_F(OnDirEventTest, OwnTemporaryFilesInTheDataFolderGiveNoRow) {
  // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array; on failure it
  // returns null and the test stops.
  char pattern[] = "/tmp/dirmon-own-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  const std::string data = base + "/data";
  std::filesystem::create_directory(data);
  // The link gives a second name for the data folder, so the case through it shows that the check
  // sees through the link.
  std::filesystem::create_directory_symlink(data, base + "/link");
  // Only names of the form setting.ini or list.edb followed by .tmp-<number>-<number>, lying
  // directly in this folder, are treated as the program's own.
  SetOwnDataDirectory(data);
  struct Case {
    const char* what;
    int32_t action;
    std::string path1;
    std::string path2;
    std::optional<std::string> row;  // "kind|path", or no row
  };
  // Renaming a temporary onto the real file is reported as a modification of that file, not as a
  // rename.
  const Case cases[] = {
      {"options temporary created", kActionAdded, "", (data + "/setting.ini.tmp-12-0"), std::nullopt},
      {"store temporary modified", kActionModified, "", (data + "/list.edb.tmp-12-3"), std::nullopt},
      {"temporary deleted", kActionRemoved, "", (data + "/setting.ini.tmp-99999-1"), std::nullopt},
      {"renamed into place: the file changed", kActionRenamed, (data + "/setting.ini.tmp-12-0"),
       (data + "/setting.ini"), "文件被修改|" + data + "/setting.ini"},
      {"through a link to the data folder", kActionAdded, "", (base + "/link/list.edb.tmp-7-7"),
       std::nullopt},
      {"the data file itself", kActionModified, "", (data + "/setting.ini"),
       "文件被修改|" + data + "/setting.ini"},
      {"another form of name", kActionAdded, "", (data + "/setting.ini.tmp-x"),
       "文件被创建|" + data + "/setting.ini.tmp-x"},
      {"no counter", kActionAdded, "", (data + "/setting.ini.tmp-12"),
       "文件被创建|" + data + "/setting.ini.tmp-12"},
      {"another file's temporary name", kActionAdded, "", (data + "/notes.txt.tmp-12-0"),
       "文件被创建|" + data + "/notes.txt.tmp-12-0"},
      {"the same name in another folder", kActionAdded, "", (base + "/setting.ini.tmp-12-0"),
       "文件被创建|" + base + "/setting.ini.tmp-12-0"},
      {"in a folder below the data folder", kActionAdded, "", (data + "/sub/list.edb.tmp-1-2"),
       "文件被创建|" + data + "/sub/list.edb.tmp-1-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RowSink sink;
    OnDirEvent(c.action, c.path1, c.path2, sink);
    std::vector<std::string> expected;
    if (c.row) expected.push_back(*c.row);
    EXPECT_EQ(Rows(sink), expected);
  }
  // An empty data folder turns the own-file check off.
  SetOwnDataDirectory("");
  RowSink sink;
  OnDirEvent(kActionAdded, "", data + "/setting.ini.tmp-12-0", sink);
  EXPECT_EQ(Rows(sink), std::vector<std::string>{"文件被创建|" + data + "/setting.ini.tmp-12-0"})
      << "without a data folder every name is reported";
  // The temporary tree, link included, is removed so repeated runs do not pile up folders.
  std::filesystem::remove_all(base);
}

// 257 has 1 as its low byte yet counts as off, so the whole 32-bit value is compared with 1, not a
// byte or a truth test.
TEST_F(OnDirEventTest, ASwitchIsOnOnlyAtExactlyOne) {
  const struct {
    int32_t action;
    std::atomic<int32_t>* shown;
  } kinds[] = {{kActionAdded, &ShowCreated},
               {kActionRemoved, &ShowDeleted},
               {kActionModified, &ShowModified},
               {kActionRenamed, &ShowRenamed}};
  const struct {
    int32_t value;
    bool on;
  } values[] = {{1, true}, {0, false}, {2, false}, {-1, false}, {257, false}, {INT32_MIN, false}};
  for (const auto& kind : kinds) {
    for (const auto& value : values) {
      SCOPED_TRACE(::testing::Message() << "action " << kind.action << ", switch " << value.value);
      // All switches are reset each round, so only the one written below differs from on.
      SetSwitches(1, 1, 1, 1);
      *kind.shown = value.value;
      RowSink sink;
      OnDirEvent(kind.action, "/d/a", "/d/b", sink);
      EXPECT_EQ(Rows(sink).size(), value.on ? 1u : 0u);
      // A change found after lost events follows the same switch.
      OnDirEvent(kind.action | kActionReconstructed, "/d/a", "/d/b", sink);
      // The sink keeps the earlier row, so two rows are expected when the switch is on.
      EXPECT_EQ(Rows(sink).size(), value.on ? 2u : 0u);
    }
  }
  // The other switches do not matter for a kind, nor for lost events.
  SetSwitches(0, 0, 0, 0);
  RowSink sink;
  // Lost events give a row even with all four switches off.
  OnDirEvent(kActionEventsLost, "/d/", "/d/", sink);
  EXPECT_EQ(Rows(sink).size(), 1u);
}

TEST_F(OnDirEventTest, RowTakesTheTimeWhenWritten) {
  std::tm midnight{};
  midnight.tm_year = 2010 - 1900;
  midnight.tm_mon = 1;
  midnight.tm_mday = 6;
  // FixRowTime replaces the clock for rows written after it; nullptr in TearDown restores the
  // clock.
  testing::FixRowTime(&midnight);
  RowSink sink;
  OnDirEvent(kActionAdded, "/d/a.txt", "/d/a.txt", sink);
  std::tm later = midnight;
  later.tm_hour = 7;
  later.tm_min = 29;
  later.tm_sec = 26;
  testing::FixRowTime(&later);
  OnDirEvent(kActionRenamed, "/d/a.txt", "/d/b.txt", sink);
  sink.Drain();
  ASSERT_EQ(sink.RowCount(), 2u);
  // The first row keeps the midnight time although the fixed time changed before Drain, so a row's
  // time is taken when OnDirEvent writes it; midnight prints as the date alone.
  EXPECT_EQ(std::string(sink.Row(0)->LineText()), "2010年2月6日,文件被创建,/d/a.txt");
  EXPECT_EQ(std::string(sink.Row(1)->LineText()),
            "2010年2月6日7时29分26秒,文件被重命名,/d/a.txt->/d/b.txt");
}

// ListRows is the global record list and RowCursor counts its rows, following reports, deletions
// and Clear.
TEST_F(OnDirEventTest, ReportEventWritesToTheRecordListAndRowCursorCounts) {
  RowSink& list = ListRows();
  list.Clear();
  // Clear must leave the cursor at zero, or the counts below would be off by the earlier contents.
  ASSERT_EQ(RowCursor.load(), 0);
  ReportEvent({kActionAdded, "/d/a", "/d/a"});
  ReportEvent({kActionModified, "/d/a", "/d/a"});
  ShowModified = 0;
  ReportEvent({kActionModified, "/d/a", "/d/a"});  // hidden: no row
  // The hidden third report adds no row and does not move the cursor.
  EXPECT_EQ(RowCursor.load(), 2);
  EXPECT_EQ(list.Drain(), 2u);
  // Row 1 is the second report, the modification.
  EXPECT_EQ(std::string(list.CellText(1, kKindColumn)), "文件被修改");
  EXPECT_TRUE(list.DeleteRow(0));
  // Deleting a row lowers the cursor by one, and the next report raises it again.
  EXPECT_EQ(RowCursor.load(), 1);
  ReportEvent({kActionAdded, "/d/c", "/d/c"});
  EXPECT_EQ(RowCursor.load(), 2);
  list.Clear();
  EXPECT_EQ(RowCursor.load(), 0);
  EXPECT_EQ(list.Drain(), 0u);
}

// The process travels in the change to its row: RowOfChange keeps it for
// every kind of row, ReportEventWithProcess writes it, and ReportEvent
// leaves it out (the plain list has no column for it). A hidden change has
// no row whatever its process.
TEST_F(OnDirEventTest, TheRowCarriesTheProcessOfItsChange) {
  // The fields are the process id, its name and its executable path.
  const ChangeProcess touch{1234, "touch", "/usr/bin/touch"};
  const struct {
    Change change;
    const char* path;
  } cases[] = {
      {{kActionAdded, "/d/a", "/d/a", &touch}, "/d/a"},
      {{kActionRenamed, "/d/a", "/d/b", &touch}, "/d/a->/d/b"},
      {{kActionModified | kActionReconstructed, "/d/a", "/d/a", &touch}, "/d/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<ListRow> row = RowOfChange(c.change);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Path(), c.path);
    // The reconstructed flag of the change carries over to the row.
    EXPECT_EQ(row->Reconstructed(), c.change.Reconstructed());
    EXPECT_TRUE(row->HasProcess());
    EXPECT_EQ(row->ProcessId(), 1234);
    EXPECT_EQ(row->ProcessName(), "touch");
    EXPECT_EQ(row->ProcessPath(), "/usr/bin/touch");
    // The display text is the name followed by the id in parentheses.
    EXPECT_EQ(row->ProcessText(), "touch (1234)");
  }
  // A change built without a process gives a row with no process and an empty process text.
  const std::optional<ListRow> unknown = RowOfChange({kActionAdded, "/d/a", "/d/a"});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->HasProcess());
  EXPECT_EQ(unknown->ProcessText(), "");

  RowSink& list = ListRows();
  list.Clear();
  ReportEvent(cases[0].change);
  // Both reports write the same change; only the second keeps the process, in the process column
  // of row 1.
  ReportEventWithProcess(cases[0].change);
  ASSERT_EQ(list.Drain(), 2u);
  EXPECT_FALSE(list.Row(0)->HasProcess());
  EXPECT_EQ(list.CellText(1, kProcessColumn), "touch (1234)");
  list.Clear();

  ShowCreated = 0;
  // RowOfChange applies the same show switches as OnDirEvent and returns no row when the kind is
  // off.
  EXPECT_FALSE(RowOfChange(cases[0].change));
  ShowCreated = 1;
  // This entry matches the path /d/a whole, so the path test hides the created file.
  FilterText->Store("/d/a⊙");
  EXPECT_FALSE(RowOfChange(cases[0].change));
}

TEST_F(OnDirEventTest, FilterReplacedWhileEventsAreClassified) {
  // The window replaces the filter text while the dispatcher tests events;
  // each event sees one whole text, so it is hidden by "/a/" or shown.
  const std::string hideA = Filter({"/a/"});
  // Every event uses the path /a/x, so under hideA it gives no row and under hideB it gives one.
  const std::string hideB = Filter({"/b/"});
  std::atomic<bool> done{false};
  std::thread window([&] {
    // The thread keeps swapping the two texts until the main thread sets done, so filter stores
    // overlap the classification below.
    for (int i = 0; !done.load(); ++i) FilterText->Store(i % 2 == 0 ? hideA : hideB);
  });
  RowSink sink;
  constexpr int kEvents = 20000;
  for (int i = 0; i < kEvents; ++i) OnDirEvent(kActionAdded, "/a/x", "/a/x", sink);
  done = true;
  // The writer is joined before the sink is read, so no store runs during the checks.
  window.join();
  sink.Drain();
  // At most one row per event can appear, however the texts alternated.
  EXPECT_LE(sink.RowCount(), static_cast<size_t>(kEvents));
  // Any row that did appear must carry the event's own path unchanged.
  for (size_t i = 0; i < sink.RowCount(); ++i) ASSERT_EQ(sink.Row(static_cast<int64_t>(i))->Path(), "/a/x");
}

}  // namespace
}  // namespace dirmon
