// What only the fanotify backend does: it names the process behind each
// change, leaves out dirmon's own changes, keeps the rest of the filesystem
// out, and places changes that were read late where they happened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "base/globals.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"

using namespace dirmon;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

struct Seen {
  int32_t action;
  std::string path1;
  std::string path2;
  std::optional<ChangeProcess> process;
};

class FanotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    if (!FanotifyAvailable()) {
      GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN and a kernel from 5.17 on; run as root to cover it";
    }
    m_base = m_dir.path();
    m_root = m_base / "root";
    fs::create_directories(m_root);
    fs::create_directories(m_base / "outside");
    SelectWatchBackend(WatchBackend::Fanotify);
  }
  void TearDown() override {
    StopWatch();
    SelectWatchBackend(WatchBackend::Inotify);
    dirmon::testing::ReportOwnChanges(false);
    dirmon::testing::PauseWatchReads(false);
    FreeGlobals();
  }

  void Start() {
    {
      std::lock_guard lock(m_mutex);
      m_ready = false;
    }
    ASSERT_TRUE(StartWatch(
        m_root.string(),
        [this](const Change& change) {
          std::lock_guard lock(m_mutex);
          m_seen.push_back({change.action, std::string(change.path1), std::string(change.path2),
                            change.process ? std::optional(*change.process) : std::nullopt});
          m_changed.notify_all();
        },
        [this](const WatchStatus& status) {
          std::lock_guard lock(m_mutex);
          m_ready = m_ready || status.phase == WatchPhase::Ready;
          m_changed.notify_all();
        }))
        << LastWatchError();
    std::unique_lock lock(m_mutex);
    ASSERT_TRUE(m_changed.wait_for(lock, kDeadline, [&] { return m_ready; }));
  }
  // Waits until `path` has come `times` times.
  bool WaitForPath(const std::string& path, long times = 1) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] {
      return std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) { return s.path1 == path; }) >= times;
    });
  }
  std::vector<Seen> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_seen, {});
  }
  std::string P(const std::string& relative) const { return m_root.string() + "/" + relative; }

  test_support::TemporaryDirectory m_dir{"dirmon-fanotify"};
  fs::path m_base;
  fs::path m_root;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
  bool m_ready = false;
};

// change_maker started on `files`, its standard input and output on pipes.
struct ChangeMaker {
  explicit ChangeMaker(const std::vector<std::string>& files) : child(Args(files), Options()), pid(child.Pid()) {}
  // True once it said it made its changes.
  bool Done() { return child.WaitForOutput("done", kDeadline); }
  // Its input closed, it ends by itself.
  ~ChangeMaker() {
    child.CloseInput();
    child.Finish(kDeadline);
  }
  static std::vector<std::string> Args(const std::vector<std::string>& files) {
    std::vector<std::string> args{CHANGE_MAKER_PATH};
    args.insert(args.end(), files.begin(), files.end());
    return args;
  }
  static test_support::ChildOptions Options() {
    test_support::ChildOptions options;
    options.input = true;
    return options;
  }
  test_support::ChildProcess child;
  const pid_t pid;
};

TEST_F(FanotifyTest, ChangesOfAnotherProcessNameItAndOurOwnAreLeftOut) {
  Start();
  std::ofstream(m_root / "ours.txt") << "written by the watching process";
  ChangeMaker maker({P("a.txt"), P("b.txt")});
  ASSERT_GT(maker.pid, 0);
  ASSERT_TRUE(maker.Done());
  ASSERT_TRUE(WaitForPath(P("b.txt"), 2));
  const std::string exe = fs::canonical(CHANGE_MAKER_PATH).string();
  std::vector<std::string> paths;
  for (const Seen& seen : Take()) {
    paths.push_back(seen.path1);
    ASSERT_TRUE(seen.process.has_value()) << seen.path1;
    EXPECT_EQ(seen.process->pid, maker.pid) << seen.path1;
    EXPECT_EQ(seen.process->comm, "change_maker") << seen.path1;
    EXPECT_EQ(seen.process->exe, exe) << seen.path1;
  }
  // Created and written: one creation and one modification each.
  EXPECT_EQ(paths, (std::vector<std::string>{P("a.txt"), P("a.txt"), P("b.txt"), P("b.txt")}));
}

TEST_F(FanotifyTest, InotifyTellsNoProcessAndFanotifyEveryOne) {
  for (WatchBackend backend : {WatchBackend::Inotify, WatchBackend::Fanotify}) {
    SCOPED_TRACE(std::string(WatchBackendName(backend)));
    SelectWatchBackend(backend);
    Take();
    Start();
    EXPECT_EQ(CurrentWatchStatus().backend, backend);
    const std::string name = "by-maker-" + std::string(WatchBackendName(backend));
    ChangeMaker maker({P(name)});
    ASSERT_TRUE(maker.Done());
    ASSERT_TRUE(WaitForPath(P(name)));
    for (const Seen& seen : Take()) {
      EXPECT_EQ(seen.process.has_value(), backend == WatchBackend::Fanotify) << seen.path1;
    }
    StopWatch();
  }
}

TEST_F(FanotifyTest, ChangesElsewhereOnTheFilesystemNeverAppear) {
  dirmon::testing::ReportOwnChanges(true);
  // A sibling whose name begins with the root's, and one that does not.
  fs::create_directories(m_base / "root2");
  fs::create_directories(m_base / "outside/deep/er");
  Start();
  std::ofstream(m_base / "root2/x") << "x";
  std::ofstream(m_base / "outside/deep/er/y") << "y";
  fs::rename(m_base / "outside/deep", m_base / "outside/deep2");
  fs::remove_all(m_base / "outside/deep2");
  fs::permissions(m_base / "outside", fs::perms::owner_all);
  std::ofstream(m_root / "marker").close();
  ASSERT_TRUE(WaitForPath(P("marker")));
  std::vector<std::string> paths;
  for (const Seen& seen : Take()) paths.push_back(seen.path1);
  EXPECT_EQ(paths, std::vector<std::string>{P("marker")});
}

// Changes read only after their directories were renamed, moved out or
// deleted are still placed where they happened.
TEST_F(FanotifyTest, ChangesReadLateArePlacedWhereTheyHappened) {
  dirmon::testing::ReportOwnChanges(true);
  Start();
  dirmon::testing::PauseWatchReads(true);
  fs::create_directories(m_root / "a/b");
  std::ofstream(m_root / "a/b/f1").close();
  fs::rename(m_root / "a", m_root / "c");
  std::ofstream(m_root / "c/b/f2").close();
  fs::create_directories(m_root / "x/y");
  std::ofstream(m_root / "x/y/z").close();
  // Deleted by another process: the kernel would merge our own creation and
  // deletion of the same entry into one record.
  ASSERT_EQ(std::system(("rm -r '" + P("x") + "'").c_str()), 0);
  fs::rename(m_root / "c/b", m_base / "outside/b");
  std::ofstream(m_base / "outside/b/f3").close();
  std::ofstream(m_root / "marker").close();
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(WaitForPath(P("marker")));
  std::vector<std::pair<int32_t, std::string>> seen;
  for (const Seen& s : Take()) {
    seen.push_back({s.action, s.action == kActionRenamed ? s.path1 + "->" + s.path2 : s.path1});
  }
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {kActionAdded, P("a")},       {kActionAdded, P("a/b")},        {kActionAdded, P("a/b/f1")},
      {kActionRenamed, P("a") + "->" + P("c")},                      {kActionAdded, P("c/b/f2")},
      {kActionAdded, P("x")},       {kActionAdded, P("x/y")},        {kActionAdded, P("x/y/z")},
      {kActionRemoved, P("x/y/z")}, {kActionRemoved, P("x/y")},      {kActionRemoved, P("x")},
      {kActionRemoved, P("c/b")},   {kActionAdded, P("marker")},
  };
  EXPECT_EQ(seen, expected);
}


// Makes the chain of directories `names` below `dirFd` and opens its last one.
int MakeChainAt(int dirFd, const std::vector<std::string>& names) {
  int fd = ::dup(dirFd);
  for (const std::string& name : names) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

void TouchAt(int dirFd, const char* name) { ::close(::openat(dirFd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }

// Directories first met outside the tree (a change in them was left out),
// then moved in: what changes in them afterwards is reported under their new
// paths, and what changed before is not. With reads held back, every handle
// is looked up only after the move.
TEST_F(FanotifyTest, DirectoriesMetOutsideAndThenMovedInReportUnderTheirNewPaths) {
  dirmon::testing::ReportOwnChanges(true);
  std::vector<std::string> longChain;
  for (int level = 0; level < 20; ++level) longChain.push_back(std::string(250, static_cast<char>('a' + level)));
  const struct {
    const char* label;
    std::vector<std::string> below;  // the directories below the top made outside
    std::vector<std::pair<std::string, std::string>> moves;  // from below "outside" to below "outside" or the root
    std::string moved;  // what came into the tree, relative to the root
    size_t keep;        // how many of `below` stay below `moved`
  } cases[] = {
      {"a tree", {"sub", "deeper"}, {{"t", "@t"}}, "t", 2},
      {"a tree renamed outside first", {"sub"}, {{"t", "t2"}, {"t2", "@t"}}, "t", 1},
      {"a subdirectory", {"sub", "deeper"}, {{"t/sub", "@s"}}, "s", 1},
      {"a tree with paths past PATH_MAX", longChain, {{"t", "@t"}}, "t", longChain.size()},
  };
  Start();
  int marker = 0;
  const fs::path outside = m_base / "outside";
  for (bool held : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (held ? ", read late" : ""));
      const std::string suffix = std::to_string(marker);
      const int outsideFd = ::open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(outsideFd, 0);
      std::vector<std::string> chain{"t" + suffix};
      chain.insert(chain.end(), c.below.begin(), c.below.end());
      const int deepest = MakeChainAt(outsideFd, chain);
      ::close(outsideFd);
      ASSERT_GE(deepest, 0);
      if (held) dirmon::testing::PauseWatchReads(true);
      TouchAt(deepest, "before");
      if (!held) {
        // Read and left out before anything moves.
        const std::string first = "marker-" + std::to_string(marker++);
        std::ofstream(m_root / first).close();
        ASSERT_TRUE(WaitForPath(P(first)));
      }
      // Each pass uses names of its own: the suffix goes on the first one.
      auto named = [&](std::string path) { return path.insert(std::min(path.find('/'), path.size()), suffix); };
      for (const auto& [from, to] : c.moves) {
        const fs::path target = to.starts_with("@") ? m_root / named(to.substr(1)) : outside / named(to);
        fs::rename(outside / named(from), target);
      }
      TouchAt(deepest, "after");
      ::close(deepest);
      const std::string last = "marker-" + std::to_string(marker++);
      std::ofstream(m_root / last).close();
      dirmon::testing::PauseWatchReads(false);
      ASSERT_TRUE(WaitForPath(P(last)));

      const std::string moved = named(c.moved);
      std::string after = moved;
      for (size_t level = c.below.size() - c.keep; level < c.below.size(); ++level) after += "/" + c.below[level];
      after += "/after";
      std::vector<std::pair<int32_t, std::string>> seen;
      for (const Seen& s : Take()) {
        if (s.path1.find("/marker-") == std::string::npos) seen.push_back({s.action, s.path1});
      }
      const std::vector<std::pair<int32_t, std::string>> expected = {{kActionAdded, P(moved)},
                                                                     {kActionAdded, P(after)}};
      EXPECT_EQ(seen, expected);
    }
  }
}

// Directories made and deleted again before their records were read: the
// kernel merges each one's deletion into the still queued record of its
// creation, ahead of the records of what happened inside it, which must
// still be placed.
TEST_F(FanotifyTest, ChangesInsideDirectoriesDeletedBeforeTheyWereReadAreReported) {
  dirmon::testing::ReportOwnChanges(true);
  Start();
  dirmon::testing::PauseWatchReads(true);
  fs::create_directories(m_root / "d/e");
  std::ofstream(m_root / "d/e/f").close();
  std::ofstream(m_root / "d/g").close();
  fs::remove_all(m_root / "d");
  std::ofstream(m_root / "marker").close();
  dirmon::testing::PauseWatchReads(false);
  ASSERT_TRUE(WaitForPath(P("marker")));
  std::multiset<std::pair<int32_t, std::string>> seen;
  for (const Seen& s : Take()) seen.insert({s.action, s.path1});
  std::multiset<std::pair<int32_t, std::string>> expected{{kActionAdded, P("marker")}};
  for (const char* path : {"d", "d/e", "d/e/f", "d/g"}) {
    expected.insert({kActionAdded, P(path)});
    expected.insert({kActionRemoved, P(path)});
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
