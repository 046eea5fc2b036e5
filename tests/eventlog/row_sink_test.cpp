#include "eventlog/row_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>


namespace dirmon {
namespace {

TEST(ListRow, HoldsItsThreeColumns) {
  const ListRow row("t1", RowKind::Renamed, "/w/a->/w/b");
  EXPECT_EQ(row.CellText(kTimeColumn), "t1");
  EXPECT_EQ(row.CellText(kKindColumn), kRenamedText);
  EXPECT_EQ(row.CellText(kPathColumn), "/w/a->/w/b");
  EXPECT_EQ(row.CellText(3), "");
  EXPECT_EQ(row.CellText(-1), "");
  EXPECT_EQ(std::string(row.LineText()), "t1,文件被重命名,/w/a->/w/b");

  const ListRow empty("", RowKind::Created, "");
  EXPECT_EQ(empty.Time(), "");
  EXPECT_EQ(empty.Path(), "");
  EXPECT_EQ(std::string(empty.LineText()), ",文件被创建,");
}

// A rename row keeps its two paths apart, so the new path is never guessed
// from the text: either path may hold "->" itself.
TEST(ListRow, RenameRowKeepsBothPaths) {
  const struct {
    const char* oldPath;
    const char* newPath;
  } cases[] = {{"/w/a.txt", "/w/b.txt"},
               {"/w/x/a", "/w/y/b"},
               {"/w/a->/x", "/w/b"},
               {"/w/a", "/w/c->/d"},
               {"/w/a->b", "/w/c"},
               {"/w/a->/w/b", "/w/c"},  // a file b in a folder named "a->"
               {"", "/w/c"},
               {"/w/a", ""}};
  for (const auto& c : cases) {
    ListRow row("t", c.oldPath, c.newPath);
    EXPECT_EQ(row.Kind(), RowKind::Renamed);
    EXPECT_EQ(row.Time(), "t");
    EXPECT_EQ(row.Path(), std::string(c.oldPath) + "->" + c.newPath);
    EXPECT_EQ(row.OldPath(), c.oldPath);
    EXPECT_EQ(row.NewPath(), c.newPath);
    const ListRow moved(std::move(row));
    EXPECT_EQ(moved.NewPath(), c.newPath);
  }
  // Any other row, and a rename row built from its text alone, has one path.
  const ListRow created("t", RowKind::Created, "/w/a->/w/b");
  EXPECT_EQ(created.OldPath(), "/w/a->/w/b");
  EXPECT_EQ(created.NewPath(), "/w/a->/w/b");
  const ListRow text("t", RowKind::Renamed, "/w/a->/w/b");
  EXPECT_EQ(text.Path(), "/w/a->/w/b");
  EXPECT_EQ(text.NewPath(), "/w/a->/w/b");
  EXPECT_EQ(sizeof(ListRow), 16u);
}

// A rename row shows one arrow: an arrow inside a name is escaped, so a
// folder "x->" holding "y", renamed to "z", is not read as "x" -> "y->…".
TEST(ListRow, RenameRowShowsOnlyItsOwnArrow) {
  const struct {
    const char* oldPath;
    const char* newPath;
    const char* shown;
  } cases[] = {
      {"/w/a", "/w/b", "/w/a->/w/b"},
      {"/w/x->/y", "/w/z/y", "/w/x-\\x3E/y->/w/z/y"},
      {"/w/a", "/w/->b->", "/w/a->/w/-\\x3Eb-\\x3E"},
      {"/w/a-", "/w/>b", "/w/a-->/w/>b"},  // no arrow inside either name
      {"/w/a\\->", "/w/c", "/w/a\\\\-\\x3E->/w/c"},
      {"/w/a\u2028->\xFF", "/w/c", "/w/a\\u2028-\\x3E\\xFF->/w/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const ListRow row("t", c.oldPath, c.newPath);
    EXPECT_EQ(row.DisplayPath(), c.shown);
    EXPECT_EQ(row.LineText(), std::string("t,文件被重命名,") + c.shown);
  }
  // Any other row has one path and shows it as it is.
  EXPECT_EQ(ListRow("t", RowKind::Created, "/w/x->/y").DisplayPath(), "/w/x->/y");
}

// A row that knows the process behind its change keeps every other text as
// it was, shows the process in the fourth column, and copies it as a fourth
// field; the row stays one allocation of the same size.
TEST(ListRow, RowWithItsProcessKeepsItsOtherTexts) {
  const ChangeProcess touch{1234, "touch", "/usr/bin/touch"};
  const struct {
    ListRow row;
    ListRow with;
  } cases[] = {
      {ListRow("t1", RowKind::Created, "/w/a"), ListRow("t1", RowKind::Created, "/w/a", false, &touch)},
      {ListRow("t2", "/w/a->b", "/w/c"), ListRow("t2", "/w/a->b", "/w/c", false, &touch)},
      {ListRow("t3", RowKind::Renamed, "/w/x->/w/y"), ListRow("t3", RowKind::Renamed, "/w/x->/w/y", false, &touch)},
      {ListRow("", RowKind::Deleted, ""), ListRow("", RowKind::Deleted, "", false, &touch)},
      {ListRow("t4", RowKind::EventsLost, "/w"), ListRow("t4", RowKind::EventsLost, "/w", false, &touch)},
      {ListRow("t5", RowKind::Modified, "/w/m", true), ListRow("t5", RowKind::Modified, "/w/m", true, &touch)},
  };
  for (const auto& [row, with] : cases) {
    SCOPED_TRACE(std::string(row.Path()));
    EXPECT_EQ(with.Kind(), row.Kind());
    EXPECT_EQ(with.Reconstructed(), row.Reconstructed());
    EXPECT_EQ(with.Time(), row.Time());
    EXPECT_EQ(with.Path(), row.Path());
    EXPECT_EQ(with.OldPath(), row.OldPath());
    EXPECT_EQ(with.NewPath(), row.NewPath());
    EXPECT_EQ(with.ProcessId(), 1234);
    EXPECT_EQ(with.ProcessName(), "touch");
    EXPECT_EQ(with.ProcessPath(), "/usr/bin/touch");
    EXPECT_EQ(with.CellText(kProcessColumn), "touch (1234)");
    EXPECT_FALSE(row.HasProcess());
    EXPECT_EQ(row.ProcessId(), 0);
    EXPECT_EQ(row.CellText(kProcessColumn), "");
    EXPECT_EQ(with.LineText(), row.LineText() + ",touch (1234)");
    EXPECT_EQ(with.LineText(ProcessForm::Fields), row.LineText() + ",1234,touch,/usr/bin/touch");
    EXPECT_EQ(row.LineText(ProcessForm::Fields), row.LineText());
  }
  const ChangeProcess longName{7, std::string(400, 'n'), "/x"};
  const ListRow cut("t", RowKind::Created, "/w/a", false, &longName);
  EXPECT_EQ(cut.ProcessName().size(), 255u);
  EXPECT_EQ(cut.ProcessPath(), "/x");
}

// The process as the column shows it and as dirmon-log's fields give it:
// the names as rows show names, so no process can break the line or fake
// another field's text.
TEST(ListRow, ProcessTextsShowNamesAsRowsDo) {
  const struct {
    ChangeProcess process;
    const char* shown;   // the column
    const char* fields;  // after the row's line with --who
  } cases[] = {
      {{1234, "touch", "/usr/bin/touch"}, "touch (1234)", ",1234,touch,/usr/bin/touch"},
      {{42, "", ""}, "(42)", ",42,,"},  // ended before it was looked at
      {{9, "a\nb\x01", "/bin/\xFFx\ny"}, "a\\nb\\u0001 (9)", ",9,a\\nb\\u0001,/bin/\\xFFx\\ny"},
      {{0, "x", "/x"}, "", ",0,x,/x"},  // pid 0: the column has nothing to show
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ProcessText(c.process.pid, c.process.comm), c.shown);
    const ListRow row("t", RowKind::Created, "/w/a", false, &c.process);
    EXPECT_EQ(row.ProcessText(), c.shown);
    EXPECT_EQ(row.LineText(), std::string("t,文件被创建,/w/a") + (*c.shown ? std::string(",") + c.shown : ""));
    EXPECT_EQ(row.LineText(ProcessForm::Fields), std::string("t,文件被创建,/w/a") + c.fields);
  }
}

TEST(ListRow, KindTextsAreTheListsTexts) {
  const struct {
    RowKind kind;
    const char* text;
  } cases[] = {{RowKind::Created, "文件被创建"},
               {RowKind::Deleted, "文件被删除"},
               {RowKind::Modified, "文件被修改"},
               {RowKind::Renamed, "文件被重命名"},
               {RowKind::EventsLost, "事件丢失"}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(KindText(c.kind)), c.text);
  }
}

ListRow Numbered(int n) { return ListRow("t", RowKind::Created, "/p/" + std::to_string(n)); }

std::vector<std::string> Paths(const RowSink& sink) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < sink.RowCount(); ++i) {
    paths.emplace_back(sink.Row(static_cast<int64_t>(i))->Path());
  }
  return paths;
}

TEST(RowSink, RowsBecomeVisibleOnlyWhenDrained) {
  std::atomic<int32_t> counter{0};
  RowSink sink(&counter);
  sink.Append(Numbered(0));
  sink.Append(Numbered(1));
  EXPECT_EQ(sink.RowCount(), 0u);
  EXPECT_EQ(counter.load(), 2);  // pending rows count as rows
  EXPECT_EQ(sink.TotalRows(), 2);

  std::vector<std::pair<size_t, size_t>> announced;
  EXPECT_EQ(sink.Drain([&](size_t first, size_t count) {
              EXPECT_EQ(sink.RowCount(), first);  // not yet visible
              announced.emplace_back(first, count);
            }),
            2u);
  sink.Append(Numbered(2));
  EXPECT_EQ(sink.Drain([&](size_t first, size_t count) { announced.emplace_back(first, count); }),
            1u);
  EXPECT_EQ(sink.Drain([&](size_t, size_t) { ADD_FAILURE() << "nothing to announce"; }), 0u);
  EXPECT_EQ(announced, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {2, 1}}));
  EXPECT_EQ(Paths(sink), (std::vector<std::string>{"/p/0", "/p/1", "/p/2"}));
  EXPECT_EQ(counter.load(), 3);
}

TEST(RowSink, DeleteAndClearKeepTheCounterEqualToTheRows) {
  std::atomic<int32_t> counter{0};
  RowSink sink(&counter);
  for (int i = 0; i < 3; ++i) sink.Append(Numbered(i));
  sink.Drain();
  sink.Append(Numbered(3));  // still pending

  EXPECT_TRUE(sink.DeleteRow(0));
  EXPECT_EQ(Paths(sink), (std::vector<std::string>{"/p/1", "/p/2"}));  // row 2 moved up to 1
  EXPECT_EQ(counter.load(), 3);
  for (int64_t missing : {-1, 2, 100}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(sink.DeleteRow(missing));
    EXPECT_EQ(sink.Row(missing), nullptr);
    EXPECT_EQ(sink.CellText(missing, kPathColumn), "");
  }
  EXPECT_EQ(counter.load(), 3);

  sink.Clear();  // the pending row goes too
  EXPECT_EQ(counter.load(), 0);
  EXPECT_EQ(sink.Drain(), 0u);
  EXPECT_EQ(sink.RowCount(), 0u);
  sink.Append(Numbered(4));
  EXPECT_EQ(counter.load(), 1);
  EXPECT_EQ(sink.Drain(), 1u);
  EXPECT_EQ(sink.CellText(0, kPathColumn), "/p/4");
}

TEST(RowSink, TakeNewHandsRowsOverAndOutOfTheCount) {
  std::atomic<int32_t> counter{0};
  RowSink sink(&counter);
  sink.Append(Numbered(0));
  sink.Drain();
  sink.Append(Numbered(1));
  sink.Append(Numbered(2));
  std::vector<ListRow> taken = sink.TakeNew();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].Path(), "/p/1");
  EXPECT_EQ(taken[1].Path(), "/p/2");
  EXPECT_EQ(counter.load(), 1);
  EXPECT_EQ(sink.RowCount(), 1u);
  EXPECT_TRUE(sink.TakeNew().empty());
}

TEST(RowSink, WakeHookRunsOncePerBatch) {
  RowSink sink;
  int wakes = 0;
  sink.SetWakeHook([&] { ++wakes; });
  for (int i = 0; i < 1000; ++i) sink.Append(Numbered(i));
  EXPECT_EQ(wakes, 1);
  sink.Drain();
  sink.Append(Numbered(1000));
  sink.Append(Numbered(1001));
  EXPECT_EQ(wakes, 2);
  sink.TakeNew();
  sink.Append(Numbered(1002));
  EXPECT_EQ(wakes, 3);

  // A hook set while rows wait is told about them at once.
  int lateWakes = 0;
  sink.SetWakeHook([&] { ++lateWakes; });
  EXPECT_EQ(lateWakes, 1);
  sink.SetWakeHook({});
  sink.Drain();
  sink.Append(Numbered(1003));
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(lateWakes, 1);
}

TEST(RowSink, ProducersAndConsumerRunTogether) {
  // Several producers append while the consumer drains, deletes and clears,
  // as the dispatcher and the window's commands do. Every row that survives
  // must be whole and in its producer's order, and the counter must match.
  std::atomic<int32_t> counter{0};
  RowSink sink(&counter);
  std::atomic<int> wakes{0};
  sink.SetWakeHook([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
  constexpr int kProducers = 4;
  constexpr int kRowsEach = 20000;
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 0; n < kRowsEach; ++n) {
        const std::string tag = std::to_string(p) + ":" + std::to_string(n);
        sink.Append(ListRow("time " + tag, RowKind::Modified, "/path/" + tag));
      }
      running.fetch_sub(1);
    });
  }
  // A wake-up is owed again only after rows were taken: by a drain that
  // found some, or by a clear.
  int takes = 0;
  for (int round = 0; running.load() > 0; ++round) {
    if (sink.Drain() > 0) ++takes;
    if (round % 7 == 3) sink.DeleteRow(0);
    if (round % 5 == 1) sink.DeleteRow(static_cast<int64_t>(sink.RowCount()) - 1);
    if (round % 500 == 499) {
      sink.Clear();
      ++takes;
    }
  }
  for (std::thread& t : producers) t.join();
  if (sink.Drain() > 0) ++takes;

  EXPECT_EQ(counter.load(), static_cast<int32_t>(sink.RowCount()));
  EXPECT_EQ(sink.TotalRows(), counter.load());
  EXPECT_LE(wakes.load(), takes + 1);
  int last[kProducers];
  std::fill(std::begin(last), std::end(last), -1);
  for (size_t i = 0; i < sink.RowCount(); ++i) {
    const ListRow& row = *sink.Row(static_cast<int64_t>(i));
    const std::string tag(row.Path().substr(6));
    ASSERT_EQ(row.Time(), "time " + tag);
    const int p = std::stoi(tag);
    const int n = std::stoi(tag.substr(tag.find(':') + 1));
    ASSERT_GT(n, last[p]);
    last[p] = n;
  }
}

}  // namespace
}  // namespace dirmon
