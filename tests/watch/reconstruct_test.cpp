// What the inotify watch tells after the kernel dropped events: the loss
// row, then every change the lost events would have told, found by comparing
// the tree with what it held before, each marked as reconstructed. The watch
// thread is held away from the kernel queue while the changes are made, so
// the queue overflows for certain.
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
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "base/globals.h"
#include "support/temporary_directory.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"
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
    m_root = m_dir.path();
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

  test_support::TemporaryDirectory m_dir{"dirmon-reconstruct"};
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

TEST_F(ReconstructTest, ASnapshotGivenUpWhileItListsSmallDirectoriesLateLetsTheWatchGoOn) {
  // Small directories without subdirectories are listed while the watch is
  // idle; passing the limit in the middle of such a listing gives the
  // snapshot up (and its memory back) under the listing's feet.
  for (int d = 0; d < 60; ++d) {
    const fs::path dir = m_root / ("small-" + std::to_string(d));
    fs::create_directories(dir);
    for (int i = 0; i < 40; ++i) Touch(dir / ("file-with-a-longer-name-" + std::to_string(i)));
  }
  dirmon::testing::LimitSnapshot(48 * 1024);
  Start();
  ASSERT_TRUE(m_recorder.WaitForStatus([](const WatchStatus& s) { return !s.notice.empty(); }));
  Touch(m_root / "small-7/live");
  const std::vector<Event> events = Settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, kActionAdded);
  EXPECT_EQ(Relative(events[0].path1), "small-7/live");
}

// --- Replays of what an overflow hid ---
//
// The rows after a loss must be a sequence that could have happened: applied
// in order to a model of the tree as it stood, each finds what it deletes,
// changes or renames, puts what it makes or renames into a folder that is
// there, and the last one leaves the tree as it is.

// A model of the tree: relative path -> what stands there. A row that makes
// something does not say what: a later row decides.
enum class Stands { File, Folder, Made };
using Model = std::map<std::string, Stands>;

Model TreeNow(const fs::path& root) {
  Model model;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    model[fs::relative(it->path(), root).string()] =
        it->symlink_status().type() == fs::file_type::directory ? Stands::Folder : Stands::File;
  }
  return model;
}

bool Same(const Model& replayed, const Model& truth) {
  return std::equal(replayed.begin(), replayed.end(), truth.begin(), truth.end(), [](const auto& a, const auto& b) {
    return a.first == b.first && (a.second == b.second || a.second == Stands::Made);
  });
}

uint64_t Inode(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Below(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

// Applies rows to a model of the tree, and says where one of them could not
// have happened.
class Replayer {
 public:
  Replayer(Model model, std::string root) : m_model(std::move(model)), m_prefix(std::move(root) + "/") {}

  void Apply(const Event& e) {
    const int32_t kind = e.action & ~kActionReconstructed;
    if (e.action == kActionEventsLost) return;
    const std::string path = Relative(e.path1);
    switch (kind) {
      case kActionAdded:
        if (!FolderThere(path, e)) break;
        if (m_model.count(path) != 0) Fault(e, "made where something stands");
        m_model[path] = Stands::Made;
        break;
      case kActionRemoved:
        if (!There(path, e)) break;
        if (HoldsAnything(path)) Fault(e, "deletes a folder that still holds entries");
        Erase(path);
        break;
      case kActionModified:
        There(path, e);
        break;
      case kActionRenamed: {
        const std::string to = Relative(e.path2);
        if (!There(path, e) || !FolderThere(to, e)) break;
        if (to == path || Below(to, path)) {
          Fault(e, "into itself");
          break;
        }
        if (auto target = m_model.find(to); target != m_model.end()) {
          if (target->second == Stands::Folder || HoldsAnything(to)) Fault(e, "over a folder");
          Erase(to);
        }
        Model moved;
        for (auto it = m_model.lower_bound(path); it != m_model.end() && (it->first == path || Below(it->first, path));) {
          moved[to + it->first.substr(path.size())] = it->second;
          it = m_model.erase(it);
        }
        m_model.merge(moved);
        break;
      }
      default:
        Fault(e, "unknown kind");
    }
  }

  const Model& State() const { return m_model; }
  const std::vector<std::string>& Faults() const { return m_faults; }

 private:
  std::string Relative(const std::string& path) const {
    return path.rfind(m_prefix, 0) == 0 ? path.substr(m_prefix.size()) : "outside:" + path;
  }
  void Fault(const Event& e, const std::string& why) {
    std::ostringstream text;
    text << e << ": " << why;
    m_faults.push_back(text.str());
  }
  bool There(const std::string& path, const Event& e) {
    if (m_model.count(path) != 0) return true;
    Fault(e, path + " is not there");
    return false;
  }
  bool FolderThere(const std::string& path, const Event& e) {
    const std::string parent = ParentOf(path);
    auto it = m_model.find(parent);
    if (parent.empty() || (it != m_model.end() && it->second != Stands::File)) {
      if (!parent.empty()) it->second = Stands::Folder;
      return true;
    }
    Fault(e, "no folder " + parent);
    return false;
  }
  bool HoldsAnything(const std::string& path) const {
    auto next = m_model.upper_bound(path);
    return next != m_model.end() && Below(next->first, path);
  }
  void Erase(const std::string& path) {
    for (auto it = m_model.lower_bound(path); it != m_model.end() && (it->first == path || Below(it->first, path));) {
      it = m_model.erase(it);
    }
  }

  Model m_model;
  std::string m_prefix;
  std::vector<std::string> m_faults;
};

std::string Describe(const Model& actual, const Model& expected) {
  std::string out;
  for (const auto& [path, stands] : actual) {
    auto it = expected.find(path);
    if (it == expected.end() || (it->second != stands && stands != Stands::Made)) out += " +" + path;
  }
  for (const auto& [path, stands] : expected) {
    if (actual.count(path) == 0) out += " -" + path;
  }
  return out;
}

class ReplayTest : public ReconstructTest {
 protected:
  void SetUp() override {
    ReconstructTest::SetUp();
    Touch(m_root / "flood/x");
    Touch(m_root / "flood/y");
  }

  // Fills the kernel queue past its limit with changes of two files taking
  // turns (the kernel folds only a change like the one before), so that
  // what follows is lost.
  void Overflow() {
    const int fd[2] = {::open((m_root / "flood/x").c_str(), O_WRONLY | O_CLOEXEC),
                       ::open((m_root / "flood/y").c_str(), O_WRONLY | O_CLOEXEC)};
    ASSERT_GE(fd[0], 0);
    ASSERT_GE(fd[1], 0);
    for (int i = 0, limit = QueueLimit() + 100; i < limit; ++i) {
      ASSERT_EQ(::pwrite(fd[i % 2], "x", 1, 0), 1);
    }
    ::close(fd[0]);
    ::close(fd[1]);
  }

  // Applies the rows that arrived to `replay` until it gives the tree as it
  // is and the loss row came; then waits for a marker made after them.
  // Returns the rows.
  std::vector<Event> ReplayUntilSettled(Replayer& replay) {
    const Model truth = TreeNow(m_root);
    size_t applied = 0;
    bool lost = false;
    const bool settled = m_recorder.WaitFor([&](const std::vector<Event>& events) {
      for (; applied < events.size(); ++applied) {
        lost = lost || events[applied].action == kActionEventsLost;
        replay.Apply(events[applied]);
      }
      return lost && Same(replay.State(), truth);
    });
    EXPECT_TRUE(lost) << "no loss row";
    EXPECT_TRUE(settled) << "the rows leave the tree as" << Describe(replay.State(), truth);
    const uint64_t looks = dirmon::testing::LooksFinished();
    const std::string marker = "zz-marker-" + std::to_string(m_markers++);
    Touch(m_root / marker);
    EXPECT_TRUE(m_recorder.WaitForPath((m_root / marker).string()));
    std::vector<Event> events = m_recorder.Take();
    for (size_t i = applied; i < events.size(); ++i) replay.Apply(events[i]);
    EXPECT_EQ(Describe(replay.State(), TreeNow(m_root)), "");
    // The marker is looked at before the next round, as are the entries of
    // this one, so that their changes can be told.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (dirmon::testing::LooksFinished() <= looks && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return events;
  }
};

TEST_F(ReplayTest, AFileMovedOutOfAFolderThatIsThenRenamedIsNamedWhereItStood) {
  // mv a/f b/f; mv a c while events are lost once gave "c/f -> b/f" before
  // "a -> c": c/f never existed.
  fs::create_directories(m_root / "a/inner");
  fs::create_directories(m_root / "b");
  Append(m_root / "a/f", "f");
  Append(m_root / "a/stays", "s");
  Append(m_root / "a/inner/g", "g");
  Start();
  Replayer replay(TreeNow(m_root), m_root.string());
  dirmon::testing::PauseWatchReads(true);
  Overflow();
  fs::rename(m_root / "a/f", m_root / "b/f");
  fs::rename(m_root / "a/inner/g", m_root / "g");
  fs::rename(m_root / "a", m_root / "c");
  dirmon::testing::PauseWatchReads(false);
  const std::vector<Event> events = ReplayUntilSettled(replay);
  EXPECT_EQ(replay.Faults(), std::vector<std::string>{});
  std::set<std::string> renames;
  for (const Event& e : events) {
    if (e.action == (kActionRenamed | kActionReconstructed)) renames.insert(Relative(e.path1) + "->" + Relative(e.path2));
  }
  // Each told as the rename it was, under the names of its time.
  EXPECT_EQ(renames.count("a->c"), 1u);
  EXPECT_EQ(renames.count("a/f->b/f") + renames.count("c/f->b/f"), 1u);
  EXPECT_EQ(renames.count("a/inner/g->g") + renames.count("c/inner/g->g"), 1u);
}

TEST_F(ReplayTest, ANameTakenAwayAndBackWithItsContentIsNoModification) {
  // mv g g.rt; mv g.rt g moves only g's change time: it was told as
  // "文件被修改（补） g" every time.
  Append(m_root / "g", "content");
  Append(m_root / "h", "content");
  Start();
  Replayer replay(TreeNow(m_root), m_root.string());
  dirmon::testing::PauseWatchReads(true);
  Overflow();
  fs::rename(m_root / "g", m_root / "g.rt");
  fs::rename(m_root / "g.rt", m_root / "g");
  fs::permissions(m_root / "h", fs::perms::owner_read);
  ::link((m_root / "h").c_str(), (m_root / "h.link").c_str());
  ::unlink((m_root / "h.link").c_str());
  Touch(m_root / "last");  // told with whatever else the rescan finds
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(WaitForAll(kActionAdded, {"last"}));
  const std::vector<Event> events = ReplayUntilSettled(replay);
  EXPECT_EQ(replay.Faults(), std::vector<std::string>{});
  for (const Event& e : events) {
    if (Reconstructed(e) && Relative(e.path1).rfind("flood/", 0) != 0) {
      EXPECT_TRUE(Kind(e) == kActionAdded && Relative(e.path1) == "last") << e;
    }
  }
}

TEST_F(ReplayTest, RandomChangesHiddenByOverflowsReplayFromTheTreeBeforeToTheTreeAfter) {
  // Rounds of random changes, each made while the watch reads nothing after
  // an overflow: files and folders made, deleted, renamed (into other
  // folders, over other files, folders around files that left them), files
  // appended and their modes changed. Seeded: a failure names its round.
  constexpr int kRounds = 10;
  constexpr int kChanges = 30;
  constexpr unsigned kSeed = 2311;
  for (const char* name : {"d0", "d0/d1", "d2", "d3", "d3/d4", "d3/d4/d5"}) fs::create_directories(m_root / name);
  for (const char* name : {"f0", "f1", "d0/f2", "d0/f3", "d0/d1/f4", "d0/d1/f5", "d2/f6", "d2/f7", "d3/f8", "d3/d4/f9",
                           "d3/d4/d5/f10", "d3/d4/d5/f11"}) {
    Append(m_root / name, name);
  }
  Start();
  int fresh = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(kSeed));
    std::mt19937 random(kSeed + static_cast<unsigned>(round));
    const auto pick = [&](const std::vector<std::string>& from) {
      return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    Model truth = TreeNow(m_root);
    Replayer replay(truth, m_root.string());
    std::set<uint64_t> appended;  // inodes whose content changed
    dirmon::testing::PauseWatchReads(true);
    Overflow();
    std::vector<std::string> done;
    for (int change = 0; change < kChanges; ++change) {
      std::vector<std::string> files, folders{""};
      for (const auto& [path, stands] : truth) {
        if (path == "flood" || Below(path, "flood")) continue;
        (stands == Stands::Folder ? folders : files).push_back(path);
      }
      const auto in = [](const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
      };
      const auto move = [&](const std::string& from, const std::string& to) {
        fs::rename(m_root / from, m_root / to);
        Model moved;
        for (auto it = truth.lower_bound(from); it != truth.end() && (it->first == from || Below(it->first, from));) {
          moved[to + it->first.substr(from.size())] = it->second;
          it = truth.erase(it);
        }
        truth.erase(to);
        truth.merge(moved);
        done.push_back("mv " + from + " " + to);
      };
      // How often each kind of change comes: made, folder made, deleted,
      // folder deleted, appended, renamed, folder renamed, chmod, left and
      // folder renamed, away and back, swapped.
      static constexpr double kWeights[] = {3, 1, 1, 0.3, 3, 2, 1, 1, 1, 1, 1};
      const int kind = std::discrete_distribution<int>(std::begin(kWeights), std::end(kWeights))(random);
      if (kind == 0 || files.empty()) {
        const std::string path = in(pick(folders), "n" + std::to_string(fresh++));
        Append(m_root / path, "new");
        truth[path] = Stands::File;
        done.push_back("make " + path);
      } else if (kind == 1) {
        const std::string folder = pick(folders);
        if (std::count(folder.begin(), folder.end(), '/') >= 3) continue;
        const std::string path = in(folder, "m" + std::to_string(fresh++));
        fs::create_directory(m_root / path);
        truth[path] = Stands::Folder;
        done.push_back("mkdir " + path);
      } else if (kind == 2) {
        const std::string path = pick(files);
        fs::remove(m_root / path);
        truth.erase(path);
        done.push_back("rm " + path);
      } else if (kind == 3 && folders.size() > 1) {
        const std::string path = pick(folders);
        if (path.empty()) continue;
        fs::remove_all(m_root / path);
        for (auto it = truth.lower_bound(path); it != truth.end() && (it->first == path || Below(it->first, path));) {
          it = truth.erase(it);
        }
        done.push_back("rm -r " + path);
      } else if (kind == 4) {
        const std::string path = pick(files);
        Append(m_root / path, "more");
        appended.insert(Inode(m_root / path));
        done.push_back("append " + path);
      } else if (kind == 5) {
        // A file into another folder, under a new name or over another file.
        const std::string from = pick(files);
        const std::string folder = pick(folders);
        std::vector<std::string> there;
        for (const std::string& file : files) {
          if (ParentOf(file) == folder && file != from) there.push_back(file);
        }
        move(from, !there.empty() && random() % 3 == 0 ? pick(there) : in(folder, "r" + std::to_string(fresh++)));
      } else if (kind == 6 && folders.size() > 1) {
        // A folder elsewhere, never into itself.
        const std::string from = pick(folders);
        const std::string folder = pick(folders);
        if (from.empty() || folder == from || Below(folder, from)) continue;
        move(from, in(folder, "q" + std::to_string(fresh++)));
      } else if (kind == 7) {
        const std::string path = pick(files);
        fs::permissions(m_root / path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                        random() % 2 ? fs::perm_options::replace : fs::perm_options::remove);
        done.push_back("chmod " + path);
      } else if (kind == 8) {
        // A file leaves its folder, then the folder is renamed.
        std::vector<std::string> held;
        for (const std::string& file : files) {
          if (!ParentOf(file).empty()) held.push_back(file);
        }
        if (held.empty()) continue;
        const std::string file = pick(held);
        const std::string folder = ParentOf(file);
        std::string target = pick(folders);
        if (target == folder || Below(target, folder)) target.clear();
        move(file, in(target, "l" + std::to_string(fresh++)));
        move(folder, in(ParentOf(folder), "w" + std::to_string(fresh++)));
      } else if (kind == 9) {
        // Away and back: only the change time moves.
        const std::string path = pick(files);
        move(path, path + ".rt");
        move(path + ".rt", path);
      } else {
        // Two files of a folder swap names.
        const std::string a = pick(files);
        std::vector<std::string> neighbours;
        for (const std::string& file : files) {
          if (ParentOf(file) == ParentOf(a) && file != a) neighbours.push_back(file);
        }
        if (neighbours.empty()) continue;
        const std::string b = pick(neighbours);
        const std::string spare = in(ParentOf(a), "t" + std::to_string(fresh++));
        move(a, spare);
        move(b, a);
        move(spare, b);
      }
    }
    appended.insert(Inode(m_root / "flood/x"));
    appended.insert(Inode(m_root / "flood/y"));
    dirmon::testing::PauseWatchReads(false);
    const std::vector<Event> events = ReplayUntilSettled(replay);
    std::string changes;
    for (const std::string& change : done) changes += change + "; ";
    EXPECT_EQ(replay.Faults(), std::vector<std::string>{}) << changes;
    // A modification only where the content changed.
    for (const Event& e : events) {
      if (e.action != (kActionModified | kActionReconstructed)) continue;
      EXPECT_TRUE(appended.count(Inode(e.path1)) != 0) << e << " after " << changes;
    }
    if (HasFailure()) break;
  }
}

TEST_F(ReplayTest, AFolderRenamedOntoTheNameOfADeletedFolderIsFollowed) {
  fs::create_directories(m_root / "a");
  fs::create_directories(m_root / "c");
  Append(m_root / "a/f", "f");
  Append(m_root / "c/g", "g");
  Start();
  Replayer replay(TreeNow(m_root), m_root.string());
  dirmon::testing::PauseWatchReads(true);
  Overflow();
  fs::remove_all(m_root / "c");
  fs::rename(m_root / "a", m_root / "c");
  Append(m_root / "c/h", "h");
  dirmon::testing::PauseWatchReads(false);
  ReplayUntilSettled(replay);
  EXPECT_EQ(replay.Faults(), std::vector<std::string>{});
  // And it is watched there.
  Touch(m_root / "c/live");
  const std::vector<Event> events = Settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Relative(events[0].path1), "c/live");
}

}  // namespace
