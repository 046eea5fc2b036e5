// The watch engine on real temporary directories, with each backend: real
// inotify, and real fanotify where this process may use it (as root on a
// kernel from 5.17 on). Both must give the same events.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"
#include "watch_recorder.h"

using namespace dirmon;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

using watch_test::Event;
using watch_test::Recorder;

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
    m_base = m_dir.path();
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

  test_support::TemporaryDirectory m_dir{"dirmon-watch"};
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
  // The usual descriptor limit of a desktop session: whatever the watch
  // holds per change must not fill it, here or in the program it runs in.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  Start();
  constexpr int kFiles = 10000;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    names.push_back(name);
    int fd = ::open((m_root / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
    ::close(fd);
  }
  std::vector<Event> events = Settle();
  ASSERT_EQ(events.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(events[i], (Event{kActionAdded, P(names[i]), P(names[i])})) << i;
  }
}

// Twenty thousand directories in one folder: more directory events than the
// kernel's default queue holds (16,384), each of which the watch answers
// with a watch of its own, made as fast as one thread can. Each is reported
// exactly once, in order, with no lost-events row.
constexpr int kFolderDirectories = 20000;

std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kFolderDirectories; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%05d", i);
    names.push_back(name);
  }
  return names;
}

TEST_P(WatchTest, TwentyThousandDirectoriesMadeInOneFolderAreEachReportedOnce) {
  Start();
  const std::vector<std::string> names = DirectoryNames();
  for (const std::string& name : names) ASSERT_EQ(::mkdir((m_root / name).c_str(), 0755), 0) << name;
  std::vector<Event> events = Settle();
  for (size_t i = 0; i < std::min(events.size(), names.size()); ++i) {
    ASSERT_EQ(events[i], (Event{kActionAdded, P(names[i]), P(names[i])})) << i;
  }
  ASSERT_EQ(events.size(), names.size());
  // Every one of them is watched.
  Touch(m_root / names.back() / "inside");
  EXPECT_TRUE(m_recorder.WaitForPath(P(names.back() + "/inside")));
}

TEST_P(WatchTest, TwentyThousandDirectoriesRemovedFromOneFolderAreEachReportedOnce) {
  // Made before the watch (so the first walk watches them) and in it (so
  // their watches come from events), then all removed: three kernel events
  // each under inotify (the removal, the watch's end, its release).
  const std::vector<std::string> names = DirectoryNames();
  const size_t half = names.size() / 2;
  for (size_t i = 0; i < half; ++i) ASSERT_EQ(::mkdir((m_root / names[i]).c_str(), 0755), 0);
  Start();
  for (size_t i = half; i < names.size(); ++i) ASSERT_EQ(::mkdir((m_root / names[i]).c_str(), 0755), 0);
  ASSERT_EQ(Settle().size(), names.size() - half);
  for (const std::string& name : names) ASSERT_EQ(::rmdir((m_root / name).c_str()), 0) << name;
  std::vector<Event> events = Settle();
  for (size_t i = 0; i < std::min(events.size(), names.size()); ++i) {
    ASSERT_EQ(events[i], (Event{kActionRemoved, P(names[i]), P(names[i])})) << i;
  }
  ASSERT_EQ(events.size(), names.size());
  EXPECT_EQ(CurrentWatchStatus().phase, WatchPhase::Ready);
}

TEST_P(WatchTest, ASlowEventRoutineHoldsTheWatchThreadInsteadOfLosingSlots) {
  // While the routine is held up, the watch thread fills the ring; with long
  // names (two records a slot) these creations need more slots than the ring
  // has, so it must wait for the dispatcher instead of overwriting slots.
  std::mutex gate;
  std::unique_lock closed(gate);
  ASSERT_TRUE(StartWatch(m_root.string(), [&, events = m_recorder.Events()](const Change& change) {
    std::lock_guard wait(gate);
    events(change);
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
  // The routine may still be leaving `gate` when the last event is in:
  // stop the watch before `gate` goes.
  StopWatch();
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
    // Live, or found after the loss by comparing the tree with what it held.
    EXPECT_EQ(e.action & ~kActionReconstructed, kActionAdded) << e;
    EXPECT_TRUE(seen.insert(e.path1).second) << "reported twice: " << e;
    EXPECT_TRUE(fs::exists(e.path1)) << e;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_LE(seen.size(), static_cast<size_t>(limit) + 202);  // everything there is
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

TEST_P(WatchTest, OnlyADirectoryCanBeWatchedAndALinkToOneIsFollowed) {
  Touch(m_outside / "plain");
  fs::create_directory_symlink(m_outside, m_base / "link-to-dir");
  fs::create_symlink(m_outside / "plain", m_base / "link-to-file");
  ::mkfifo((m_base / "fifo").c_str(), 0600);
  const struct {
    const char* name;
    bool started;
    const char* reason;
  } cases[] = {
      {"outside/plain", false, "不是目录"},
      {"link-to-file", false, "不是目录"},
      {"fifo", false, "不是目录"},
      {"missing", false, "目录不存在"},
      {"link-to-dir", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (m_base / c.name).string();
    EXPECT_EQ(StartWatch(path, m_recorder.Events(), {}), c.started);
    EXPECT_EQ(LastWatchError(), c.reason);
    EXPECT_EQ(DirHandle != -1, c.started);
    if (!c.started) continue;
    // Rows keep the path as given, through the link.
    Touch(m_outside / "through-link");
    EXPECT_TRUE(m_recorder.WaitForPath(path + "/through-link"));
  }
  StopWatch();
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
  if (GetParam() == WatchBackend::Inotify) {
    EXPECT_EQ(CurrentWatchStatus().directories, 101u);
  }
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
  ASSERT_TRUE(StartWatch(m_root.string(), [&](const Change&) {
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

// Counts each (action, path) reported, so a test can say every change came
// exactly once whatever order the listing and the kernel's events took.
using Counts = std::map<std::pair<int32_t, std::string>, int>;
Counts Counted(const std::vector<Event>& events) {
  Counts counted;
  for (const Event& e : events) ++counted[{e.action, e.path1}];
  return counted;
}

// What differs between two counts, one line each (empty when they agree).
std::vector<std::string> Differences(const Counts& actual, const Counts& expected) {
  std::vector<std::string> lines;
  auto line = [&](const std::pair<int32_t, std::string>& key, int got, int want) {
    if (got != want) {
      lines.push_back(std::to_string(key.first) + " " + key.second + ": " + std::to_string(got) + " times, not " +
                      std::to_string(want));
    }
  };
  for (const auto& [key, count] : actual) line(key, count, expected.count(key) ? expected.at(key) : 0);
  for (const auto& [key, count] : expected) {
    if (actual.count(key) == 0) line(key, 0, count);
  }
  return lines;
}

// A tree built elsewhere, moved in and written at once: its watch comes a
// moment after the move, so what changed in between is found by listing it,
// and what it held before the move is not reported.
TEST_P(WatchTest, ChangesRightAfterAMoveInAreReportedAndItsOldContentIsNot) {
  constexpr int kTrees = 100;
  for (int i = 0; i < kTrees; ++i) {
    const fs::path tree = m_outside / ("x" + std::to_string(i));
    fs::create_directories(tree / "sub/deeper");
    Append(tree / "old", "old");
    Touch(tree / "sub/old2");
    Touch(tree / "sub/deeper/old3");
  }
  // The file system's clock has moved on before the first move.
  std::this_thread::sleep_for(50ms);
  Start();
  Counts expected;
  for (int i = 0; i < kTrees; ++i) {
    const std::string x = "x" + std::to_string(i);
    fs::rename(m_outside / x, m_root / x);
    Touch(m_root / x / "new");
    Append(m_root / x / "old", "more");
    Touch(m_root / x / "sub/deeper/new3");
    fs::create_directory(m_root / x / "sub/made");
    Touch(m_root / x / "sub/made/f");
    for (const auto& [action, rel] : std::vector<std::pair<int32_t, std::string>>{
             {kActionAdded, x},
             {kActionAdded, x + "/new"},
             {kActionModified, x + "/old"},
             {kActionAdded, x + "/sub/deeper/new3"},
             {kActionAdded, x + "/sub/made"},
             {kActionAdded, x + "/sub/made/f"}}) {
      expected[{action, P(rel)}] = 1;
    }
  }
  EXPECT_EQ(Differences(Counted(Settle()), expected), std::vector<std::string>{});
}

TEST_P(WatchTest, DirectoriesMadeWhereTheFirstWalkHasNotBeenAreReportedWhole) {
  if (GetParam() == WatchBackend::Fanotify) GTEST_SKIP() << "fanotify has no first walk: one mark covers the tree at once";

  const test_support::TemporaryDirectory fast("dirmon-watch", test_support::FastTemporaryParent());
  m_root = fast / "root";
  for (int i = 0; i < 200; ++i) {
    for (int j = 0; j < 100; ++j) fs::create_directories(m_root / std::to_string(i) / std::to_string(j));
  }
  ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status())) << LastWatchError();
  // Once the walk is under way, make directories all over the tree and
  // write into them at once: most lie where the walk has not been yet.
  ASSERT_TRUE(m_recorder.WaitForStatus([](const WatchStatus& s) { return s.directories >= 1024; }));
  Counts expected;
  for (int k = 0; k < 100; ++k) {
    const std::string top = std::to_string(k * 2) + "/" + std::to_string(k) + "/new";
    fs::create_directories(m_root / top / "a/b");
    Touch(m_root / top / "a/b/f");
    for (const std::string& rel : {top, top + "/a", top + "/a/b", top + "/a/b/f"}) expected[{kActionAdded, P(rel)}] = 1;
  }
  ASSERT_TRUE(m_recorder.WaitForPhase(WatchPhase::Ready))
      << CurrentWatchStatus().directories << " directories; " << m_recorder.LastStatus().reason;
  EXPECT_EQ(Differences(Counted(Settle()), expected), std::vector<std::string>{});
  StopWatch();
}

// Makes `depth` directories, each named by `length` copies of a letter, one
// inside the other below `top`, through descriptors (their paths may be
// longer than the kernel's path calls take). Returns the relative path.
std::string MakeChain(const fs::path& top, int depth, size_t length) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string relative;
  for (int level = 0; level < depth && fd >= 0; ++level) {
    const std::string name(length, static_cast<char>('a' + level % 26));
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    relative += (relative.empty() ? "" : "/") + name;
  }
  if (fd >= 0) ::close(fd);
  return relative;
}

// Opens the directory `relative` below `top` name by name.
int OpenChain(const fs::path& top, const std::string& relative) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t start = 0; fd >= 0 && start < relative.size();) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const int next = ::openat(fd, relative.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    start = end + 1;
  }
  return fd;
}

// Removes `name` in `dirFd` and everything below it, through descriptors.
void RemoveAt(int dirFd, const char* name) {
  if (::unlinkat(dirFd, name, 0) == 0) return;
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  std::vector<std::string> names;
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  for (const std::string& child : names) RemoveAt(fd, child.c_str());
  if (dir != nullptr) ::closedir(dir);
  ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

TEST_P(WatchTest, DeepTreesAndPathsLongerThanPathMaxAreWatchedWithTheirFullPaths) {
  const struct {
    const char* top;
    int depth;
    size_t length;
  } cases[] = {
      {"deep", 300, 1},  // 300 levels
      {"long", 20, 250},  // paths of over 5,000 bytes
  };
  std::vector<std::string> chains;
  for (const auto& c : cases) {
    fs::create_directory(m_root / c.top);
    chains.push_back(std::string(c.top) + "/" + MakeChain(m_root / c.top, c.depth, c.length));
  }
  ASSERT_GT(P(chains[1]).size(), 4096u);
  Start();
  // inotify counts its watches; one fanotify mark covers every directory.
  if (GetParam() == WatchBackend::Inotify) {
    EXPECT_EQ(CurrentWatchStatus().directories, 1u + 2u + 300u + 20u);
  }
  EXPECT_EQ(CurrentWatchStatus().unwatched, 0u);
  std::vector<Event> expected;
  for (const std::string& chain : chains) {
    SCOPED_TRACE(chain.substr(0, 8));
    const int bottom = OpenChain(m_root, chain);
    ASSERT_GE(bottom, 0);
    ::close(::openat(bottom, "at-the-bottom", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::mkdirat(bottom, "new-dir", 0755);
    const int newDir = ::openat(bottom, "new-dir", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(::openat(newDir, "inside", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::close(newDir);
    ::close(bottom);
    for (const std::string& rel : {chain + "/at-the-bottom", chain + "/new-dir", chain + "/new-dir/inside"}) {
      expected.push_back({kActionAdded, P(rel), P(rel)});
    }
  }
  EXPECT_EQ(Settle(), expected);
  StopWatch();
  const int rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto& c : cases) RemoveAt(rootFd, c.top);
  ::close(rootFd);
}

TEST_P(WatchTest, MovingAParentOfTheWatchedDirectoryEndsTheWatchWithoutStaleRows) {
  for (const char* moved : {"p1/p2", "p1"}) {
    SCOPED_TRACE(moved);
    const fs::path watched = m_base / "p1/p2/w";
    fs::create_directories(watched);
    Recorder recorder;
    ASSERT_TRUE(StartWatch(watched.string(), recorder.Events(), recorder.Status()));
    ASSERT_TRUE(recorder.WaitForPhase(WatchPhase::Ready));
    fs::rename(m_base / moved, m_base / (std::string(moved) + "-moved"));
    // Changes under the new name, and under the old path made again, are
    // not in the tree that was chosen; neither may show up as a row.
    Touch(m_base / (std::string(moved) + "-moved") / (std::string(moved) == "p1" ? "p2/w/f" : "w/f"));
    fs::create_directories(watched);
    Touch(watched / "stale");
    ASSERT_TRUE(recorder.WaitForPhase(WatchPhase::Ended));
    EXPECT_EQ(recorder.LastStatus().reason, "监视的目录的上级目录已被移走或改名");
    StopWatch();
    EXPECT_TRUE(recorder.Take().empty());
    fs::remove_all(m_base / "p1");
    fs::remove_all(m_base / (std::string(moved) + "-moved"));
  }
}

// A watched directory that is the root of a filesystem of its own (a tmpfs
// mounted on it): its parents lie on the filesystem above the mount point,
// and its filesystem can be taken away from under its path.
TEST_P(WatchTest, AMountedRootEndsWhenAParentAboveTheMountMovesOrItsFilesystemIsUnmounted) {
  for (const bool unmount : {false, true}) {
    SCOPED_TRACE(unmount ? "lazy unmount" : "parent renamed");
    const fs::path mountPoint = m_base / "p/mnt";
    fs::create_directories(mountPoint);
    if (::mount("dirmon-test", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "mounting a tmpfs needs root (CAP_SYS_ADMIN): " << std::strerror(errno);
    }
    Recorder recorder;
    ASSERT_TRUE(StartWatch(mountPoint.string(), recorder.Events(), recorder.Status())) << LastWatchError();
    ASSERT_TRUE(recorder.WaitForPhase(WatchPhase::Ready));
    Touch(mountPoint / "seen");
    ASSERT_TRUE(recorder.WaitForPath((mountPoint / "seen").string()));
    fs::path mountedAt = mountPoint;
    if (unmount) {
      ASSERT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    } else {
      fs::rename(m_base / "p", m_base / "p2");
      mountedAt = m_base / "p2/mnt";
      // Under a path that no longer names it: no row may show it.
      Touch(mountedAt / "after");
    }
    ASSERT_TRUE(recorder.WaitForPhase(WatchPhase::Ended));
    EXPECT_EQ(recorder.LastStatus().reason,
              unmount ? "监视的目录所在的文件系统已被卸载" : "监视的目录的上级目录已被移走或改名");
    StopWatch();
    const std::string seen = (mountPoint / "seen").string();
    EXPECT_EQ(recorder.Take(), (std::vector<Event>{{kActionAdded, seen, seen}}));
    if (!unmount) ::umount2(mountedAt.c_str(), MNT_DETACH);
    fs::remove_all(m_base / "p");
    fs::remove_all(m_base / "p2");
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Backends, WatchTest, ::testing::Values(WatchBackend::Inotify, WatchBackend::Fanotify),
                         [](const ::testing::TestParamInfo<WatchBackend>& info) {
                           return std::string(WatchBackendName(info.param));
                         });

// The unreadable-directory case needs an ordinary user: root may read every
// directory. Run as root, the suite runs this case again as a user it makes
// for the purpose.
TEST(WatchAsUser, AnUnreadableDirectoryIsNamedAndWatchedOnceReadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as an ordinary user";
  InitGlobals();
  const test_support::TemporaryDirectory base("dirmon-user");
  const fs::path root = base / "root";
  fs::create_directories(root / "locked");
  Touch(root / "locked/before");
  fs::create_directories(root / "open");
  fs::permissions(root / "locked", fs::perms::none, fs::perm_options::replace);
  // What it holds is older than the watch by the file system's clock, so
  // it is not taken for new once it can be read.
  std::this_thread::sleep_for(50ms);

  Recorder recorder;
  ASSERT_TRUE(StartWatch(root.string(), recorder.Events(), recorder.Status())) << LastWatchError();
  ASSERT_TRUE(recorder.WaitForPhase(WatchPhase::Ready));
  const UnwatchedPath locked{(root / "locked").string(), "没有读取该目录的权限"};
  EXPECT_EQ(CurrentWatchStatus().unwatched, 1u);
  EXPECT_EQ(CurrentWatchStatus().firstUnwatched, std::vector<UnwatchedPath>{locked});
  // One made unreadable from the start is named too.
  ASSERT_EQ(::mkdir((root / "open/made").c_str(), 0), 0);
  ASSERT_TRUE(recorder.WaitForStatus([](const WatchStatus& s) { return s.unwatched == 2; }));
  const UnwatchedPath made{(root / "open/made").string(), "没有读取该目录的权限"};
  EXPECT_EQ(recorder.NewlyUnwatched(), (std::vector<UnwatchedPath>{locked, made}));

  for (const fs::path& dir : {root / "locked", root / "open/made"}) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  ASSERT_TRUE(recorder.WaitForStatus([](const WatchStatus& s) { return s.unwatched == 0; }));
  Touch(root / "locked/after");
  Touch(root / "open/made/after");
  EXPECT_TRUE(recorder.WaitForPath((root / "locked/after").string()));
  EXPECT_TRUE(recorder.WaitForPath((root / "open/made/after").string()));
  StopWatch();
  for (const Event& e : recorder.Take()) EXPECT_EQ(e.path1.find("before"), std::string::npos) << e;
  FreeGlobals();
}

TEST(WatchAsUser, RootRunsTheUnreadableCaseAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "the case runs by itself";
  if (!test_support::CanRunAsAnotherUser()) GTEST_SKIP() << "setpriv is missing";
  // A user of our own for the run, removed afterwards.
  const test_support::ScratchUser user("dirmon-t" + std::to_string(::getpid()));
  test_support::ChildOptions options;
  options.wrapper = user.Made() ? test_support::AsUser(user.Name()) : test_support::AsUser("nobody", "nogroup");
  options.error = true;
  test_support::ChildProcess run({fs::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=WatchAsUser.AnUnreadableDirectoryIsNamedAndWatchedOnceReadable"},
                                 options);
  // The case's own waits are bounded; this bounds the run as a whole.
  const test_support::ChildExit end = run.Finish(6 * kDeadline);
  EXPECT_EQ(end.code, 0) << run.Out() << run.Err();
  EXPECT_NE(run.Out().find("[  PASSED  ] 1 test"), std::string::npos) << run.Out() << run.Err();
}
