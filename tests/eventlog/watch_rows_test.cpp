// Rows written by ReportEvent for changes on a real directory tree, watched by
// the real engine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/globals.h"
#include "eventlog/event_log.h"
#include "settings/filter_store.h"
#include "support/temporary_directory.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"

namespace dirmon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each wait for the watch to become ready or for a row gives up after this long, so a missing
// event fails the test instead of hanging it.
constexpr auto kDeadline = 20s;


// Each test watches a fresh temporary directory with the real engine and reads rows from the
// shared ListRows sink, whose wake hook signals this fixture's condition variable.
class WatchRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    ListRows().Clear();
    // All four switches set to 1 so every kind is reported unless a test turns one off; TearDown
    // sets them back to 0.
    ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 1;
    m_root = m_dir.path();
    // The hook runs on the thread that appends rows; m_woken is set under the mutex, so a wake
    // that comes between a drain and the wait in RowsUntil is not lost.
    ListRows().SetWakeHook([this] {
      std::lock_guard lock(m_mutex);
      m_woken = true;
      m_wake.notify_all();
    });
  }
  void TearDown() override {
    // The watch is stopped before the hook, which captures this fixture, is removed and the list
    // is emptied.
    StopWatch();
    ListRows().SetWakeHook({});
    ListRows().Clear();
    ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 0;
    FreeGlobals();
  }

  // Each entry is followed by kFilterSeparator, so {"/a", "/b"} stores "/a", separator, "/b",
  // separator; the watch test shows a change made while watching applies to later events.
  void SetFilter(std::initializer_list<std::string> entries) {
    std::string text;
    for (const std::string& entry : entries) text += entry + std::string(kFilterSeparator);
    FilterText->Store(text);
  }

  void Start() {
    ASSERT_TRUE(StartWatch(m_root.string(), ReportEvent, [this](const WatchStatus& status) {
      std::lock_guard lock(m_mutex);
      if (status.phase == WatchPhase::Ready) m_ready = true;
      m_wake.notify_all();
    })) << LastWatchError();
    std::unique_lock lock(m_mutex);
    // Changes made before the Ready phase might not be seen, so every test waits for it before
    // touching the tree.
    ASSERT_TRUE(m_wake.wait_for(lock, kDeadline, [&] { return m_ready; }));
  }

  // "kind|path" with the root written as "R", in UTF-8.
  std::string Line(const ListRow& row) const {
    std::string path = std::string(row.Path());
    const std::string root = m_root.string();
    // Every occurrence of the root is replaced, so both paths of a rename read "R/a.txt->R/b.txt".
    for (size_t at; (at = path.find(root)) != std::string::npos;) path.replace(at, root.size(), "R");
    return std::string(row.KindText()) + "|" + path;
  }

  // Drains the record list as the window does, until a row reads `line` or
  // the deadline passes. Returns every row seen so far.
  std::vector<std::string> RowsUntil(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      // The count before the drain marks where the new rows start, so each row is added to m_lines
      // once.
      const size_t first = ListRows().RowCount();
      ListRows().Drain();
      for (size_t i = first; i < ListRows().RowCount(); ++i) {
        m_lines.push_back(Line(*ListRows().Row(static_cast<int64_t>(i))));
      }
      // m_lines keeps every row from earlier calls too, which is why the rows after marker "m2"
      // still begin with "文件被创建|R/m1".
      if (std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end()) return m_lines;
      std::unique_lock lock(m_mutex);
      if (!m_wake.wait_until(lock, deadline, [&] { return m_woken; })) {
        ADD_FAILURE() << "no row " << line;
        return m_lines;
      }
      // Reset only after waking, so the next wait needs a new batch of rows.
      m_woken = false;
    }
  }

  // A directory made last: once its row is there, every change made before
  // it has been classified (the engine keeps the order of events).
  std::vector<std::string> RowsUpToMarker(const std::string& name = "marker") {
    fs::create_directory(m_root / name);
    return RowsUntil("文件被创建|R/" + name);
  }

  test_support::TemporaryDirectory m_dir{"dirmon-rows"};
  fs::path m_root;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;  // guarded by m_mutex
  bool m_ready = false;  // guarded by m_mutex
  std::vector<std::string> m_lines;
};

// An entry ending in "/" hides a.txt's rows but not those of b.txt one folder deeper.
TEST_F(WatchRowsTest, DirectoryEntryHidesFilesDirectlyInsideOnly) {
  fs::create_directories(m_root / "数据/子");
  SetFilter({(m_root / "数据/").string()});
  Start();
  std::ofstream(m_root / "数据/a.txt") << "hidden";
  fs::remove(m_root / "数据/a.txt");
  std::ofstream(m_root / "数据/子/b.txt").close();
  const std::vector<std::string> rows = RowsUpToMarker();
  for (const std::string& row : rows) EXPECT_EQ(row.find("数据/a.txt"), std::string::npos) << row;
  EXPECT_NE(std::find(rows.begin(), rows.end(), "文件被创建|R/数据/子/b.txt"), rows.end());
}

// a.txt to b.txt is shown because b.txt is no entry; c.txt to d.txt is hidden because both are.
TEST_F(WatchRowsTest, RenameIsHiddenOnlyWhenBothPathsAreEntries) {
  for (const char* name : {"a.txt", "c.txt"}) std::ofstream(m_root / name).close();
  SetFilter({(m_root / "a.txt").string(), (m_root / "c.txt").string(), (m_root / "d.txt").string()});
  Start();
  fs::rename(m_root / "a.txt", m_root / "b.txt");
  fs::rename(m_root / "c.txt", m_root / "d.txt");
  EXPECT_EQ(RowsUpToMarker(), (std::vector<std::string>{"文件被重命名|R/a.txt->R/b.txt",
                                                        "文件被创建|R/marker"}));
}

TEST_F(WatchRowsTest, SwitchesAndFilterChangedWhileWatchingApplyToLaterEvents) {
  std::ofstream(m_root / "f.txt").close();
  Start();
  // Only 1 means on, so the write to f.txt before m1 gives no row.
  ShowModified = 2;  // not 1: off
  std::ofstream(m_root / "f.txt") << "first";
  RowsUpToMarker("m1");
  ShowModified = 1;
  SetFilter({(m_root / "hidden/").string()});
  fs::create_directory(m_root / "hidden");
  std::ofstream(m_root / "hidden/x").close();
  fs::remove(m_root / "f.txt");
  const std::vector<std::string> rows = RowsUpToMarker("m2");
  // "R/hidden" itself is a leading part of the entry "R/hidden/", so it is
  // hidden as well.
  EXPECT_EQ(rows, (std::vector<std::string>{"文件被创建|R/m1", "文件被删除|R/f.txt",
                                            "文件被创建|R/m2"}));
}

TEST_F(WatchRowsTest, LostEventsBecomeARowThatNothingHides) {
  // The kernel's queue limit, 16384 if the file cannot be read; 200 more creates than that while
  // reads are paused force an overflow.
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  const std::string root = (m_root).string() + "/";
  // The filter lists the root with and without "/" and every switch is off, yet the lost-events
  // row still shows, and it is the only row.
  SetFilter({root, (m_root).string()});
  ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 0;
  Start();
  dirmon::testing::PauseWatchReads(true);
  for (int i = 0; i < limit + 200; ++i) {
    const int fd = ::open((m_root / ("o" + std::to_string(i))).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  dirmon::testing::PauseWatchReads(false);
  EXPECT_EQ(RowsUntil("事件丢失|R/"), std::vector<std::string>{"事件丢失|R/"});
}

TEST_F(WatchRowsTest, StopWhileRowsPourInLeavesWholeRowsCounted) {
  Start();
  for (int i = 0; i < 3000; ++i) std::ofstream(m_root / ("n" + std::to_string(i))).close();
  StopWatch();
  ListRows().Drain();
  // Stopping mid-stream must leave RowCursor equal to the rows drained, each of them whole.
  EXPECT_EQ(RowCursor.load(), static_cast<int32_t>(ListRows().RowCount()));
  for (size_t i = 0; i < ListRows().RowCount(); ++i) {
    const std::string line = Line(*ListRows().Row(static_cast<int64_t>(i)));
    ASSERT_TRUE(line.starts_with("文件被创建|R/n") || line.starts_with("文件被修改|R/n")) << line;
  }
}

}  // namespace
}  // namespace dirmon
