// The watch engine on real temporary directories, with each backend: real
// inotify, and real fanotify where this process may use it (as root on a
// kernel from 5.17 on). Both must give the same events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/globals.h"
#include "watch/watch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

struct Event {
  int32_t action;
  std::string path1;
  std::string path2;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.action << ", " << e.path1 << ", " << e.path2 << "}";
}

// Collects what the event and status routines report, and waits for it.
class Recorder {
 public:
  EventRoutine Events() {
    return [this](int32_t action, const std::string& a, const std::string& b) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({action, a, b});
      m_changed.notify_all();
    };
  }
  StatusRoutine Status() {
    return [this](const WatchStatus& status) {
      std::lock_guard lock(m_mutex);
      m_phases.push_back(status.phase);
      m_lastStatus = status;
      m_changed.notify_all();
    };
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds deadline = kDeadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return predicate(m_events); });
  }
  bool WaitForPhase(WatchPhase phase) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] {
      return std::find(m_phases.begin(), m_phases.end(), phase) != m_phases.end();
    });
  }
  bool WaitForPath(const std::string& path) {
    return WaitFor([&](const std::vector<Event>& events) {
      return std::any_of(events.begin(), events.end(),
                         [&](const Event& e) { return e.path1 == path || e.path2 == path; });
    });
  }
  // Everything reported so far, which is then forgotten.
  std::vector<Event> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }
  WatchStatus LastStatus() {
    std::lock_guard lock(m_mutex);
    return m_lastStatus;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::vector<WatchPhase> m_phases;
  WatchStatus m_lastStatus;
};

void Touch(const fs::path& path) { std::ofstream(path).close(); }
void Append(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

class WatchTest : public ::testing::TestWithParam<WatchBackend> {
 protected:
  void SetUp() override {
    InitGlobals();
    if (GetParam() == WatchBackend::Fanotify && !FanotifyAvailable()) {
      GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN and a kernel from 5.17 on (reports names, renames "
                      "and pidfds); run the tests as root on such a kernel to cover it";
    }
    SelectWatchBackend(GetParam());
    // The changes below are made by this process itself.
    dirmon::testing::ReportOwnChanges(true);
    char pattern[] = "/tmp/dirmon-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_base = pattern;
    m_root = m_base / "root";
    m_outside = m_base / "outside";
    fs::create_directories(m_root);
    fs::create_directories(m_outside);
  }
  void TearDown() override {
    StopWatch();
    SelectWatchBackend(WatchBackend::Inotify);
    dirmon::testing::ReportOwnChanges(false);
    FreeGlobals();
    std::error_code ignored;
    fs::remove_all(m_base, ignored);
  }

  // Starts watching the root and waits until its whole tree is watched.
  void Start() {
    ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status()))
        << LastWatchError();
    ASSERT_TRUE(m_recorder.WaitForPhase(WatchPhase::Ready));
  }
  std::string P(const std::string& relative) const { return m_root.string() + "/" + relative; }

  // Everything reported before a marker file created now has been reported
  // once the marker's own creation arrives: events come in order.
  std::vector<Event> Settle() {
    const std::string marker = "zz-marker-" + std::to_string(m_markers++);
    Touch(m_root / marker);
    EXPECT_TRUE(m_recorder.WaitForPath(P(marker)));
    std::vector<Event> events = m_recorder.Take();
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const Event& e) { return e.path1.find("zz-marker-") != std::string::npos; }),
                 events.end());
    return events;
  }

  fs::path m_base;
  fs::path m_root;
  fs::path m_outside;
  Recorder m_recorder;
  int m_markers = 0;
};

TEST_P(WatchTest, ReportsEachKindOfChangeDirectlyInsideAndFiveLevelsDown) {
  fs::create_directories(m_root / "a/b/c/d/e");
  Start();
  for (std::string base : {"", "a/b/c/d/e/"}) {
    SCOPED_TRACE("in '" + base + "'");
    m_recorder.Clear();
    Touch(m_root / (base + "f.txt"));
    Append(m_root / (base + "f.txt"), "content");
    fs::rename(m_root / (base + "f.txt"), m_root / (base + "g.txt"));
    fs::remove(m_root / (base + "g.txt"));
    fs::create_directory(m_root / (base + "dir"));
    fs::rename(m_root / (base + "dir"), m_root / (base + "dir2"));
    fs::remove(m_root / (base + "dir2"));
    const std::vector<Event> expected = {
        {kActionAdded, P(base + "f.txt"), P(base + "f.txt")},
        {kActionModified, P(base + "f.txt"), P(base + "f.txt")},
        {kActionRenamed, P(base + "f.txt"), P(base + "g.txt")},
        {kActionRemoved, P(base + "g.txt"), P(base + "g.txt")},
        {kActionAdded, P(base + "dir"), P(base + "dir")},
        {kActionRenamed, P(base + "dir"), P(base + "dir2")},
        {kActionRemoved, P(base + "dir2"), P(base + "dir2")},
    };
    EXPECT_EQ(Settle(), expected);
  }
}

TEST_P(WatchTest, MetadataChangeIsAModificationAndReadingIsNot) {
  Touch(m_root / "f");
  fs::create_directories(m_root / "d/e");
  Start();
  { std::ifstream in(m_root / "f"); std::string s; in >> s; }
  fs::permissions(m_root / "f", fs::perms::owner_read, fs::perm_options::replace);
  // A directory's own change is told once, under its own path; the root's
  // is no change inside the tree.
  fs::permissions(m_root / "d/e", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(Settle(), (std::vector<Event>{{kActionModified, P("f"), P("f")}, {kActionModified, P("d/e"), P("d/e")}}));
}

TEST_P(WatchTest, DirectoriesMadeBeforeTheirWatchAreReportedOnce) {
  Start();
  for (int round = 0; round < 20; ++round) {
    const std::string top = "new" + std::to_string(round);
    fs::create_directories(m_root / top / "b/c");
    Touch(m_root / top / "b/c/f");
  }
  std::vector<Event> events = Settle();
  std::map<std::string, int> created;
  for (const Event& e : events) {
    EXPECT_EQ(e.action, kActionAdded) << e;
    ++created[e.path1];
  }
  for (int round = 0; round < 20; ++round) {
    const std::string top = "new" + std::to_string(round);
    for (const std::string& rel : {top, top + "/b", top + "/b/c", top + "/b/c/f"}) {
      EXPECT_EQ(created[P(rel)], 1) << rel;
    }
  }
  EXPECT_EQ(created.size(), 80u);
  // Each directory is watched: a change deep inside is seen.
  Touch(m_root / "new7/b/c/late");
  EXPECT_TRUE(m_recorder.WaitForPath(P("new7/b/c/late")));
}

TEST_P(WatchTest, MovesWithinIntoAndOutOfTheTree) {
  fs::create_directories(m_root / "x");
  fs::create_directories(m_root / "y");
  Touch(m_root / "x/f");
  Touch(m_outside / "in.txt");
  fs::create_directories(m_outside / "indir/sub");
  Touch(m_root / "out.txt");
  fs::create_directories(m_root / "outdir");
  Start();

  fs::rename(m_root / "x/f", m_root / "y/f");
  fs::rename(m_outside / "in.txt", m_root / "in.txt");
  fs::rename(m_root / "out.txt", m_outside / "out.txt");
  fs::rename(m_outside / "indir", m_root / "indir");
  fs::rename(m_root / "outdir", m_outside / "outdir");
  const std::vector<Event> expected = {
      {kActionRenamed, P("x/f"), P("y/f")},
      {kActionAdded, P("in.txt"), P("in.txt")},
      {kActionRemoved, P("out.txt"), P("out.txt")},
      {kActionAdded, P("indir"), P("indir")},
      {kActionRemoved, P("outdir"), P("outdir")},
  };
  EXPECT_EQ(Settle(), expected);

  // What moved in is watched; what moved out is not.
  Touch(m_root / "indir/sub/n");
  Touch(m_outside / "outdir/gone");
  EXPECT_EQ(Settle(), (std::vector<Event>{{kActionAdded, P("indir/sub/n"), P("indir/sub/n")}}));
}

TEST_P(WatchTest, ChangesInsideARenamedDirectoryCarryTheNewPath) {
  fs::create_directories(m_root / "old/deeper");
  Touch(m_root / "old/deeper/f");
  fs::create_directories(m_root / "other");
  Start();
  fs::rename(m_root / "old", m_root / "new");
  Append(m_root / "new/deeper/f", "x");
  fs::rename(m_root / "new", m_root / "other/moved");
  Touch(m_root / "other/moved/deeper/g");
  const std::vector<Event> expected = {
      {kActionRenamed, P("old"), P("new")},
      {kActionModified, P("new/deeper/f"), P("new/deeper/f")},
      {kActionRenamed, P("new"), P("other/moved")},
      {kActionAdded, P("other/moved/deeper/g"), P("other/moved/deeper/g")},
  };
  EXPECT_EQ(Settle(), expected);
}

// Every name arrives with its exact bytes: names outside code page 936 are
// not turned into "?", so two of them never look alike.
TEST_P(WatchTest, NamesArriveExactly) {
  Start();
  const std::string names[] = {
      "中文文件.txt", "cafe\xCC\x81", "na\xC3\xAFve", "\xC3\xB6\xC3\x9F\xC3\xB1", "한글",
      "\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x81x", "?x", "\xE2\x82\xAC", "new\nline",
      "bad\xFF" "byte", "rtl\xE2\x80\xAEtxt.exe",
  };
  for (const std::string& name : names) Touch(m_root / name);
  std::vector<Event> expected;
  for (const std::string& name : names) expected.push_back({kActionAdded, P(name), P(name)});
  EXPECT_EQ(Settle(), expected);

  expected.clear();
  for (const std::string& name : names) {
    Append(m_root / name, "x");
    fs::rename(m_root / name, m_root / (name + "\xFE"));
    fs::remove(m_root / (name + "\xFE"));
    expected.push_back({kActionModified, P(name), P(name)});
    expected.push_back({kActionRenamed, P(name), P(name + "\xFE")});
    expected.push_back({kActionRemoved, P(name + "\xFE"), P(name + "\xFE")});
  }
  EXPECT_EQ(Settle(), expected);
}

// A root of any name is watched itself, never a folder whose name the first
// build would have made of it ("?" for every character outside code page 936).
TEST_P(WatchTest, RootsOfAnyNameAreWatchedThemselves) {
  fs::create_directories(m_base / "?");
  const std::string roots[] = {"\xF0\x9F\x98\x80", "한글", "naïve", "€", "new\nline", "bad\xFF"};
  for (const std::string& name : roots) {
    SCOPED_TRACE(name);
    const fs::path root = m_base / name;
    fs::create_directories(root);
    Recorder recorder;
    ASSERT_TRUE(StartWatch(root.string(), recorder.Events(), recorder.Status())) << LastWatchError();
    ASSERT_TRUE(recorder.WaitForPhase(WatchPhase::Ready));
    Touch(m_base / "?" / "decoy");
    Touch(root / "real");
    ASSERT_TRUE(recorder.WaitForPath(root.string() + "/real"));
    StopWatch();
    for (const Event& e : recorder.Take()) {
      EXPECT_EQ(e.path1, root.string() + "/real");
    }
  }
}

TEST_P(WatchTest, PathsLongerThanASlotArriveWhole) {
  const std::string a(200, 'a'), b(200, 'b'), c(200, 'c');
  fs::create_directories(m_root / a / b);
  Start();
  Touch(m_root / a / b / c);
  fs::rename(m_root / a / b / c, m_root / a / b / (c + "2"));
  const std::string path = a + "/" + b + "/" + c;
  EXPECT_EQ(Settle(), (std::vector<Event>{{kActionAdded, P(path), P(path)},
                                          {kActionRenamed, P(path), P(path + "2")}}));
}

TEST_P(WatchTest, BurstOfTenThousandCreationsArrivesCompleteAndInOrder) {
  Start();
  constexpr int kFiles = 10000;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    names.push_back(name);
    int fd = ::open((m_root / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::vector<Event> events = Settle();
  ASSERT_EQ(events.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(events[i], (Event{kActionAdded, P(names[i]), P(names[i])})) << i;
  }
}

TEST_P(WatchTest, ASlowEventRoutineHoldsTheWatchThreadInsteadOfLosingSlots) {
  // While the routine is held up, the watch thread fills the ring; with long
  // names (two records a slot) these creations need more slots than the ring
  // has, so it must wait for the dispatcher instead of overwriting slots.
  std::mutex gate;
  std::unique_lock closed(gate);
  ASSERT_TRUE(StartWatch(m_root.string(), [&, events = m_recorder.Events()](
                                              int32_t action, const std::string& a, const std::string& b) {
    std::lock_guard wait(gate);
    events(action, a, b);
  }, m_recorder.Status()));
  ASSERT_TRUE(m_recorder.WaitForPhase(WatchPhase::Ready));
  constexpr int kFiles = 3000;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(std::string(200, 'n') + std::to_string(i));
    Touch(m_root / names.back());
  }
  closed.unlock();
  std::vector<Event> events = Settle();
  ASSERT_EQ(events.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(events[i].path1, P(names[i])) << i;
}

TEST_P(WatchTest, StopDuringTheSetupOfALargeTreeReturns) {
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 50; ++j) fs::create_directories(m_root / std::to_string(i) / std::to_string(j));
  }
  ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status()));
  auto stopped = std::async(std::launch::async, [] { StopWatch(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(CurrentWatchStatus().phase, WatchPhase::Idle);
}

TEST_P(WatchTest, SymbolicLinksAreNotFollowed) {
  fs::create_directories(m_outside / "target");
  fs::create_directory_symlink(m_outside / "target", m_root / "link");
  Start();
  Touch(m_outside / "target/hidden");
  EXPECT_EQ(Settle(), std::vector<Event>{});
}

TEST_P(WatchTest, OverflowIsReportedOnceAndTheTreeIsWatchedAgain) {
  if (GetParam() == WatchBackend::Fanotify) GTEST_SKIP() << "the fanotify queue has no limit to overflow";
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  Start();
  dirmon::testing::PauseWatchReads(true);
  fs::create_directories(m_root / "made-while-paused");
  for (int i = 0; i < limit + 200; ++i) {
    int fd = ::open((m_root / ("o" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) { return e.action == kActionEventsLost; });
  }));
  Touch(m_root / "made-while-paused/after");
  EXPECT_TRUE(m_recorder.WaitForPath(P("made-while-paused/after")));
  std::vector<Event> events = Settle();
  int lost = 0;
  std::set<std::string> seen;
  for (const Event& e : events) {
    if (e.action == kActionEventsLost) {
      ++lost;
      EXPECT_EQ(e.path1, m_root.string() + "/");
      EXPECT_EQ(e.path2, m_root.string() + "/");
      continue;
    }
    EXPECT_EQ(e.action, kActionAdded) << e;
    EXPECT_TRUE(seen.insert(e.path1).second) << "reported twice: " << e;
    EXPECT_TRUE(fs::exists(e.path1)) << e;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_LE(seen.size(), static_cast<size_t>(limit) + 1);
}

TEST_P(WatchTest, StopReturnsWithoutAChangeAndIsHarmlessTwice) {
  Start();
  auto stopped = std::async(std::launch::async, [] { StopWatch(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  StopWatch();
  EXPECT_EQ(DirHandle, 0);
  Touch(m_root / "after-stop");
  std::this_thread::sleep_for(100ms);  // nothing may arrive; there is nothing to wait for
  EXPECT_TRUE(m_recorder.Take().empty());
}

TEST_P(WatchTest, StartingAgainStopsTheFirstWatch) {
  Start();
  ASSERT_TRUE(StartWatch(m_outside.string(), m_recorder.Events(), {}));
  Touch(m_root / "first");
  Touch(m_outside / "second");
  ASSERT_TRUE(m_recorder.WaitForPath(m_outside.string() + "/second"));
  for (const Event& e : m_recorder.Take()) EXPECT_EQ(e.path1, m_outside.string() + "/second");
}

TEST_P(WatchTest, StartFailsWithAReasonForAMissingDirectory) {
  EXPECT_FALSE(StartWatch((m_base / "missing").string(), m_recorder.Events()));
  EXPECT_EQ(LastWatchError(), "目录不存在");
  EXPECT_EQ(DirHandle, -1);
  Touch(m_root / "file");
  EXPECT_FALSE(StartWatch((m_root / "file/below").string(), m_recorder.Events()));
  EXPECT_EQ(LastWatchError(), "路径中有一部分不是目录");
  StopWatch();
  EXPECT_EQ(DirHandle, 0);
}

TEST_P(WatchTest, AFileIsAcceptedAndBringsNoEvents) {
  Touch(m_root / "plain");
  ASSERT_TRUE(StartWatch((m_root / "plain").string(), m_recorder.Events(), m_recorder.Status()));
  EXPECT_TRUE(m_recorder.WaitForPhase(WatchPhase::Ready));
  Append(m_root / "plain", "x");
  std::this_thread::sleep_for(100ms);  // nothing may arrive; there is nothing to wait for
  EXPECT_TRUE(m_recorder.Take().empty());
}

TEST_P(WatchTest, PathGetsATrailingSeparator) {
  ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events()));
  EXPECT_EQ(WatchedDir, m_root.string() + "/");
  ASSERT_TRUE(StartWatch(m_root.string() + "/", m_recorder.Events()));
  EXPECT_EQ(WatchedDir, m_root.string() + "/");
}

TEST_P(WatchTest, StatusReportsReadyForATreeAndEndedWhenItIsRemoved) {
  for (int i = 0; i < 50; ++i) fs::create_directories(m_root / ("d" + std::to_string(i)) / "inner");
  Start();
  EXPECT_EQ(CurrentWatchStatus().phase, WatchPhase::Ready);
  EXPECT_EQ(CurrentWatchStatus().backend, GetParam());
  // inotify counts its watches; one fanotify mark covers every directory.
  if (GetParam() == WatchBackend::Inotify) EXPECT_EQ(CurrentWatchStatus().directories, 101u);
  fs::remove_all(m_root);
  ASSERT_TRUE(m_recorder.WaitForPhase(WatchPhase::Ended));
  EXPECT_FALSE(m_recorder.LastStatus().reason.empty());
  // The deletions inside were reported before the end.
  EXPECT_TRUE(m_recorder.WaitForPath(P("d3/inner")));
  StopWatch();
  EXPECT_EQ(CurrentWatchStatus().phase, WatchPhase::Idle);
}

TEST_P(WatchTest, ReachingTheWatchLimitFailsTheWatchWithTheSettingToRaise) {
  if (GetParam() == WatchBackend::Fanotify) GTEST_SKIP() << "fanotify has no watch per directory";
  for (int i = 0; i < 20; ++i) fs::create_directories(m_root / ("d" + std::to_string(i)));
  dirmon::testing::LimitWatches(10);
  ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status()));
  EXPECT_TRUE(m_recorder.WaitForPhase(WatchPhase::Failed));
  dirmon::testing::LimitWatches(0);
  EXPECT_NE(m_recorder.LastStatus().reason.find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_EQ(CurrentWatchStatus().phase, WatchPhase::Failed);
}

TEST_P(WatchTest, StopWhileEventsPourInEndsCleanly) {
  Start();
  std::atomic<bool> stopped{false};
  std::atomic<bool> lateEvent{false};
  // Replace the routine with one that notices calls after the stop returned.
  ASSERT_TRUE(StartWatch(m_root.string(), [&](int32_t, const std::string&, const std::string&) {
    if (stopped.load()) lateEvent.store(true);
  }));
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && writing.load(); ++i) Touch(m_root / ("w" + std::to_string(i)));
  });
  std::this_thread::sleep_for(50ms);
  StopWatch();
  stopped.store(true);
  FreeGlobals();
  writing.store(false);
  writer.join();
  EXPECT_FALSE(lateEvent.load());
  InitGlobals();  // for TearDown
}

INSTANTIATE_TEST_SUITE_P(Backends, WatchTest, ::testing::Values(WatchBackend::Inotify, WatchBackend::Fanotify),
                         [](const ::testing::TestParamInfo<WatchBackend>& info) {
                           return std::string(WatchBackendName(info.param));
                         });

}  // namespace
