// What the inotify watch tells after the kernel dropped events: the loss
// row, then every change the lost events would have told, found by comparing
// the tree with what it held before, each marked as reconstructed. The watch
// thread is held away from the kernel queue while the changes are made, so
// the queue overflows for certain.
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "base/globals.h"
#include "watch/watch.h"
#include "watch_recorder.h"

using namespace dirmon;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 60s;

using watch_test::Event;
using watch_test::Recorder;

void Touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

void Append(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

int QueueLimit() {
  std::ifstream file("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  file >> limit;
  return limit;
}

bool Reconstructed(const Event& e) { return (e.action & kActionReconstructed) != 0; }
int32_t Kind(const Event& e) { return e.action & ~kActionReconstructed; }

// The rows of one kind, as paths relative to the root ("old->new" for renames).
using Rows = std::map<int32_t, std::multiset<std::string>>;

// What `actual` has beyond `expected` ("+name", twice for a row told twice)
// and lacks ("-name"); empty when they are equal.
std::string Differences(const std::multiset<std::string>& actual, const std::set<std::string>& expected) {
  std::string out;
  std::set<std::string> seen;
  for (const std::string& row : actual) {
    if (expected.count(row) == 0 || !seen.insert(row).second) out += " +" + row;
  }
  for (const std::string& row : expected) {
    if (actual.count(row) == 0) out += " -" + row;
  }
  return out;
}

class ReconstructTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    SelectWatchBackend(WatchBackend::Inotify);
    char pattern[] = "/tmp/dirmon-reconstruct-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Floods go here: it is watched from the start, so each creation in it
    // takes a place in the kernel queue.
    fs::create_directories(m_root / "flood");
  }
  void TearDown() override {
    dirmon::testing::PauseWatchReads(false);
    dirmon::testing::HoldLooks(false);
    StopWatch();
    dirmon::testing::LimitSnapshot(0);
    FreeGlobals();
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Starts the watch and waits until the files the walk listed were looked
  // at: before that, a change of their content hidden by an overflow cannot
  // be told (their names can).
  void Start() {
    const uint64_t looks = dirmon::testing::LooksFinished();
    ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status())) << LastWatchError();
    ASSERT_TRUE(m_recorder.WaitForStatus([](const WatchStatus& s) { return s.phase == WatchPhase::Ready; }));
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (dirmon::testing::LooksFinished() <= looks && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(dirmon::testing::LooksFinished(), looks);
  }

  std::string Relative(const std::string& path) const {
    const std::string prefix = m_root.string() + "/";
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "outside:" + path;
  }

  // Waits for the row of a marker made now: every row of a change made
  // before it has arrived then. Returns the rows without the marker's.
  std::vector<Event> Settle() {
    const std::string marker = "zz-marker-" + std::to_string(m_markers++);
    Touch(m_root / marker);
    const std::string path = (m_root / marker).string();
    EXPECT_TRUE(m_recorder.WaitFor([&](const std::vector<Event>& events) {
      return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.path1 == path; });
    }));
    std::vector<Event> events = m_recorder.Take();
    std::erase_if(events, [](const Event& e) { return e.path1.find("zz-marker-") != std::string::npos; });
    return events;
  }

  // Floods the kernel queue with creations while the watch thread does not
  // read, so that it overflows.
  std::vector<std::string> Flood(int count) {
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) {
      made.push_back("flood/n" + std::to_string(i));
      Touch(m_root / made.back());
    }
    return made;
  }

  // Splits the rows into those before the loss row (live), the reconstructed
  // ones, and live ones after it; there must be exactly one loss row.
  struct Split {
    std::vector<Event> before;
    Rows reconstructed;
    std::vector<Event> after;
  };
  Split SplitRows(const std::vector<Event>& events) {
    Split split;
    int losses = 0;
    for (const Event& e : events) {
      if (e.action == kActionEventsLost) {
        ++losses;
        continue;
      }
      if (Reconstructed(e)) {
        EXPECT_EQ(losses, 1) << "a reconstructed row before the loss row: " << e;
        const std::string row =
            Kind(e) == kActionRenamed ? Relative(e.path1) + "->" + Relative(e.path2) : Relative(e.path1);
        split.reconstructed[Kind(e)].insert(row);
      } else {
        (losses == 0 ? split.before : split.after).push_back(e);
      }
    }
    EXPECT_EQ(losses, 1);
    return split;
  }

  // Waits until the rows name every path of `paths` with the kind `kind`,
  // live or reconstructed.
  bool WaitForAll(int32_t kind, const std::set<std::string>& paths) {
    return m_recorder.WaitFor([&](const std::vector<Event>& events) {
      size_t found = 0;
      std::set<std::string> seen;
      for (const Event& e : events) {
        if (Kind(e) == kind && paths.count(Relative(e.path1)) != 0 && seen.insert(Relative(e.path1)).second) ++found;
      }
      return found == paths.size();
    });
  }

  fs::path m_root;
  Recorder m_recorder{kDeadline};
  int m_markers = 0;
};

TEST_F(ReconstructTest, EveryChangeHiddenByAnOverflowComesBackOnceAndNothingElse) {
  const int limit = QueueLimit();
  constexpr int kCreates = 20000, kDeletes = 2000, kModifies = 2000, kRenames = 1000;
  if (limit >= kCreates) GTEST_SKIP() << "the kernel queue holds all " << kCreates << " creations";
  fs::create_directories(m_root / "sub");
  for (int i = 0; i < kDeletes; ++i) Touch(m_root / ("del-" + std::to_string(i)));
  for (int i = 0; i < kModifies; ++i) Append(m_root / ("mod-" + std::to_string(i)), "before");
  for (int i = 0; i < kRenames; ++i) Touch(m_root / ("ren-" + std::to_string(i)));
  Start();

  dirmon::testing::PauseWatchReads(true);
  std::set<std::string> created, deleted, modified, renamed;
  for (int i = 0; i < kCreates; ++i) {
    // Spread over the root and a subdirectory.
    const std::string name = (i % 4 == 0 ? "sub/new-" : "new-") + std::to_string(i);
    Touch(m_root / name);
    created.insert(name);
  }
  for (int i = 0; i < kDeletes; ++i) {
    const std::string name = "del-" + std::to_string(i);
    fs::remove(m_root / name);
    deleted.insert(name);
  }
  for (int i = 0; i < kModifies; ++i) {
    const std::string name = "mod-" + std::to_string(i);
    Append(m_root / name, " and after");
    modified.insert(name);
  }
  for (int i = 0; i < kRenames; ++i) {
    // Half within the directory, half into another one of the tree.
    const std::string from = "ren-" + std::to_string(i);
    const std::string to = (i % 2 == 0 ? "renamed-" : "sub/moved-") + std::to_string(i);
    fs::rename(m_root / from, m_root / to);
    renamed.insert(from + "->" + to);
  }
  dirmon::testing::PauseWatchReads(false);

  ASSERT_TRUE(WaitForAll(kActionRemoved, deleted));
  ASSERT_TRUE(WaitForAll(kActionModified, modified));
  ASSERT_TRUE(WaitForAll(kActionAdded, created));
  // Live rows go on as usual afterwards.
  Touch(m_root / "live-after");
  Append(m_root / "mod-0", "live");
  std::vector<Event> events = Settle();

  const Split split = SplitRows(events);
  // Before the loss: the creations the queue held, live.
  std::set<std::string> createdLive;
  for (const Event& e : split.before) {
    EXPECT_EQ(e.action, kActionAdded) << e;
    EXPECT_TRUE(created.count(Relative(e.path1)) != 0) << e;
    EXPECT_TRUE(createdLive.insert(Relative(e.path1)).second) << "twice: " << e;
  }
  EXPECT_FALSE(createdLive.empty());
  // After it, each of the others once, reconstructed, and nothing else.
  std::set<std::string> expectedCreated;
  std::set_difference(created.begin(), created.end(), createdLive.begin(), createdLive.end(),
                      std::inserter(expectedCreated, expectedCreated.end()));
  Rows expected;
  expected[kActionAdded] = {expectedCreated.begin(), expectedCreated.end()};
  expected[kActionRemoved] = {deleted.begin(), deleted.end()};
  expected[kActionModified] = {modified.begin(), modified.end()};
  expected[kActionRenamed] = {renamed.begin(), renamed.end()};
  for (int32_t kind : {kActionAdded, kActionRemoved, kActionModified, kActionRenamed}) {
    SCOPED_TRACE(kind);
    const std::multiset<std::string>& actual =
        split.reconstructed.count(kind) ? split.reconstructed.at(kind) : std::multiset<std::string>{};
    std::vector<std::string> missing, extra;
    std::set_difference(expected[kind].begin(), expected[kind].end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected[kind].begin(), expected[kind].end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra (or twice), first " << extra.front();
  }
  EXPECT_EQ(split.reconstructed.size(), 4u);
  // The live rows after the rescan.
  std::set<std::string> after;
  for (const Event& e : split.after) after.insert(std::to_string(e.action) + " " + Relative(e.path1));
  EXPECT_EQ(after, (std::set<std::string>{"1 live-after", "3 mod-0"}));
}

TEST_F(ReconstructTest, DirectoriesMadeOrDeletedDuringAnOverflowBringTheirContent) {
  const int limit = QueueLimit();
  fs::create_directories(m_root / "old/inner");
  for (int i = 0; i < 30; ++i) Touch(m_root / ("old/f" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) Touch(m_root / ("old/inner/g" + std::to_string(i)));
  fs::create_directories(m_root / "kept");
  Touch(m_root / "kept/moving");
  Start();

  dirmon::testing::PauseWatchReads(true);
  const std::vector<std::string> flood = Flood(limit + 100);
  std::set<std::string> made{"new", "new/deep", "new/from-kept"};
  fs::create_directories(m_root / "new/deep");
  for (int i = 0; i < 40; ++i) made.insert("new/f" + std::to_string(i));
  for (int i = 0; i < 8; ++i) made.insert("new/deep/g" + std::to_string(i));
  for (const std::string& name : made) {
    if (!fs::exists(m_root / name)) Touch(m_root / name);
  }
  made.erase("new/from-kept");
  fs::rename(m_root / "kept/moving", m_root / "new/from-kept");  // a rename into the new directory
  std::set<std::string> gone{"old", "old/inner"};
  for (int i = 0; i < 30; ++i) gone.insert("old/f" + std::to_string(i));
  for (int i = 0; i < 5; ++i) gone.insert("old/inner/g" + std::to_string(i));
  fs::remove_all(m_root / "old");
  dirmon::testing::PauseWatchReads(false);

  ASSERT_TRUE(WaitForAll(kActionRemoved, gone));
  ASSERT_TRUE(WaitForAll(kActionAdded, made));
  // The new directories are watched again: changes in them are live.
  Touch(m_root / "new/deep/live");
  const Split split = SplitRows(Settle());
  Rows rows = split.reconstructed;
  for (const std::string& name : flood) rows[kActionAdded].erase(name);
  rows[kActionAdded].erase("flood");
  EXPECT_EQ(rows[kActionAdded], std::multiset<std::string>(made.begin(), made.end()));
  EXPECT_EQ(rows[kActionRemoved], std::multiset<std::string>(gone.begin(), gone.end()));
  EXPECT_EQ(rows[kActionRenamed], std::multiset<std::string>{"kept/moving->new/from-kept"});
  EXPECT_EQ(rows[kActionModified], std::multiset<std::string>{});
  ASSERT_EQ(split.after.size(), 1u);
  EXPECT_EQ(Relative(split.after[0].path1), "new/deep/live");
}

TEST_F(ReconstructTest, FilesMadeAfterTheWalkAreKnownOnceTheWatchWasIdle) {
  // A file made and changed while watched is looked at while the watch
  // thread has nothing else to do; a change of it hidden by an overflow is
  // then told.
  const int limit = QueueLimit();
  Start();
  Append(m_root / "late", "one");
  Append(m_root / "late", "two");
  Settle();
  const uint64_t looks = dirmon::testing::LooksFinished();
  Settle();
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (dirmon::testing::LooksFinished() <= looks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(dirmon::testing::LooksFinished(), looks);

  dirmon::testing::PauseWatchReads(true);
  Flood(limit + 100);
  Append(m_root / "late", "three");
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(WaitForAll(kActionModified, {"late"}));
  const Split split = SplitRows(Settle());
  EXPECT_EQ(split.reconstructed.at(kActionModified), std::multiset<std::string>{"late"});
  EXPECT_EQ(split.reconstructed.count(kActionRemoved), 0u);
  EXPECT_EQ(split.reconstructed.count(kActionRenamed), 0u);
}

TEST_F(ReconstructTest, RightAfterTheWalkDeletionsAndRenamesAreToldAndNothingIsGuessed) {
  // Until the looks after the walk, the snapshot knows the walk's files by
  // name, inode and type, and small directories without subdirectories not
  // at all. A deletion and a rename hidden by an overflow are told all the
  // same; a modification, and a deletion in a directory not listed yet, are
  // left out rather than guessed.
  const int limit = QueueLimit();
  Touch(m_root / "gone");
  Touch(m_root / "moving");
  Append(m_root / "changed", "before");
  fs::create_directories(m_root / "leaf");
  Touch(m_root / "leaf/old");
  dirmon::testing::HoldLooks(true);
  ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status())) << LastWatchError();
  ASSERT_TRUE(m_recorder.WaitForStatus([](const WatchStatus& s) { return s.phase == WatchPhase::Ready; }));

  dirmon::testing::PauseWatchReads(true);
  Flood(limit + 100);
  fs::remove(m_root / "gone");
  fs::rename(m_root / "moving", m_root / "moved");
  Append(m_root / "changed", "after");
  fs::remove(m_root / "leaf/old");
  Touch(m_root / "leaf/new");
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(WaitForAll(kActionRemoved, {"gone"}));
  ASSERT_TRUE(WaitForAll(kActionAdded, {"leaf/new"}));
  const Split split = SplitRows(Settle());
  EXPECT_EQ(split.reconstructed.at(kActionRemoved), std::multiset<std::string>{"gone"});
  EXPECT_EQ(split.reconstructed.at(kActionRenamed), std::multiset<std::string>{"moving->moved"});
  EXPECT_EQ(split.reconstructed.count(kActionModified), 0u);
  EXPECT_EQ(split.reconstructed.at(kActionAdded).count("leaf/new"), 1u);
  EXPECT_EQ(split.reconstructed.at(kActionAdded).count("moved"), 0u);
}

TEST_F(ReconstructTest, EmptyDirectoriesTellWhatCameIntoThemAndWentAgain) {
  // Directories found empty are kept without a listing of their own; what
  // comes into them, live or while events are lost, is known all the same.
  const int limit = QueueLimit();
  for (const char* name : {"e1", "e2", "e3"}) fs::create_directories(m_root / name);
  Touch(m_root / "a");
  Start();
  fs::rename(m_root / "a", m_root / "e1/a");
  Touch(m_root / "e2/live");
  Settle();

  dirmon::testing::PauseWatchReads(true);
  Flood(limit + 100);
  Touch(m_root / "e3/new");
  fs::remove(m_root / "e1/a");
  fs::remove(m_root / "e2/live");
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(WaitForAll(kActionRemoved, {"e1/a", "e2/live"}));
  ASSERT_TRUE(WaitForAll(kActionAdded, {"e3/new"}));
  const Split split = SplitRows(Settle());
  EXPECT_EQ(split.reconstructed.at(kActionRemoved), (std::multiset<std::string>{"e1/a", "e2/live"}));
  EXPECT_EQ(split.reconstructed.at(kActionAdded).count("e3/new"), 1u);
  EXPECT_EQ(split.reconstructed.count(kActionRenamed), 0u);
}

TEST_F(ReconstructTest, ChangesMadeWhileTheRescanRunsAreToldOnce) {
  // Right after the overflow the changes below race the rescan: each is
  // told once, live or reconstructed, whichever saw it first.
  const int limit = QueueLimit();
  constexpr int kEach = 300;
  for (int i = 0; i < 2000; ++i) Touch(m_root / ("old-" + std::to_string(i)));  // a longer listing
  Start();
  dirmon::testing::PauseWatchReads(true);
  Flood(limit + 100);
  dirmon::testing::PauseWatchReads(false);
  std::set<std::string> made, deleted, renamed;
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    Touch(m_root / ("during-" + n));
    made.insert("during-" + n);
    fs::remove(m_root / ("old-" + n));
    deleted.insert("old-" + n);
    fs::rename(m_root / ("old-" + std::to_string(1000 + i)), m_root / ("renamed-" + n));
    renamed.insert("old-" + std::to_string(1000 + i) + "->renamed-" + n);
  }
  EXPECT_TRUE(WaitForAll(kActionAdded, made));
  EXPECT_TRUE(WaitForAll(kActionRemoved, deleted));
  const Split split = SplitRows(Settle());

  // Every row after the loss, live or reconstructed, by kind, but for the
  // flood's own.
  Rows rows;
  for (const auto& [kind, names] : split.reconstructed) {
    for (const std::string& name : names) {
      if (name.rfind("flood/", 0) != 0) rows[kind].insert(name);
    }
  }
  for (const Event& e : split.after) {
    rows[Kind(e)].insert(Kind(e) == kActionRenamed ? Relative(e.path1) + "->" + Relative(e.path2)
                                                   : Relative(e.path1));
  }
  EXPECT_EQ(Differences(rows[kActionAdded], made), "");
  EXPECT_EQ(Differences(rows[kActionRemoved], deleted), "");
  EXPECT_EQ(Differences(rows[kActionRenamed], renamed), "");
  EXPECT_EQ(Differences(rows[kActionModified], {}), "");
}

TEST_F(ReconstructTest, AnOverflowDuringTheFirstWalkInventsNothingAndLosesNothing) {
  // Directories the walk has not listed yet have nothing to compare with:
  // only what was born since the walk began is new.
  const int limit = QueueLimit();
  for (int d = 0; d < 2000; ++d) {
    const fs::path dir = m_root / ("d" + std::to_string(d)) / "inner";
    fs::create_directories(dir);
    for (int i = 0; i < 2; ++i) Touch(dir / ("f" + std::to_string(i)));
  }
  ASSERT_TRUE(StartWatch(m_root.string(), m_recorder.Events(), m_recorder.Status())) << LastWatchError();
  // Only the watched directory itself is surely watched this early.
  dirmon::testing::PauseWatchReads(true);
  std::set<std::string> flood;
  for (int i = 0; i < limit + 100; ++i) {
    flood.insert("top-" + std::to_string(i));
    Touch(m_root / ("top-" + std::to_string(i)));
  }
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(m_recorder.WaitForStatus([](const WatchStatus& s) { return s.phase == WatchPhase::Ready; }));
  EXPECT_TRUE(WaitForAll(kActionAdded, flood));
  const Split split = SplitRows(Settle());
  for (const auto& [kind, names] : split.reconstructed) {
    for (const std::string& name : names) {
      EXPECT_TRUE(kind == kActionAdded && flood.count(name) != 0) << kind << " " << name;
    }
  }
  std::multiset<std::string> created;
  for (const Event& e : split.before) {
    if (e.action == kActionAdded) created.insert(Relative(e.path1));
  }
  if (split.reconstructed.count(kActionAdded)) {
    created.insert(split.reconstructed.at(kActionAdded).begin(), split.reconstructed.at(kActionAdded).end());
  }
  EXPECT_EQ(Differences(created, flood), "");
  EXPECT_TRUE(split.after.empty());
}

TEST_F(ReconstructTest, AStopDuringTheRescanReturns) {
  const int limit = QueueLimit();
  for (int d = 0; d < 100; ++d) {
    fs::create_directories(m_root / ("d" + std::to_string(d)));
    for (int i = 0; i < 100; ++i) Touch(m_root / ("d" + std::to_string(d)) / ("f" + std::to_string(i)));
  }
  Start();
  dirmon::testing::PauseWatchReads(true);
  Flood(limit + 100);
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) { return e.action == kActionEventsLost; });
  }));
  auto stopped = std::async(std::launch::async, [] { StopWatch(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
}

TEST_F(ReconstructTest, ASnapshotPastItsLimitIsGivenUpWithAWordAndTheWatchGoesOn) {
  const int limit = QueueLimit();
  for (int i = 0; i < 300; ++i) Touch(m_root / ("f" + std::to_string(i)));
  dirmon::testing::LimitSnapshot(4096);
  Start();
  ASSERT_TRUE(m_recorder.WaitForStatus([](const WatchStatus& s) { return !s.notice.empty(); }));
  EXPECT_EQ(CurrentWatchStatus().notice, "目录树太大，事件丢失时无法补报其间的变化");

  dirmon::testing::PauseWatchReads(true);
  Flood(limit + 100);
  fs::remove(m_root / "f0");
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(m_recorder.WaitFor([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) { return e.action == kActionEventsLost; });
  }));
  Touch(m_root / "flood/live");
  Append(m_root / "f1", "x");
  const Split split = SplitRows(Settle());
  EXPECT_TRUE(split.reconstructed.empty());
  std::set<std::string> after;
  for (const Event& e : split.after) after.insert(std::to_string(e.action) + " " + Relative(e.path1));
  EXPECT_EQ(after, (std::set<std::string>{"1 flood/live", "3 f1"}));
}

}  // namespace
