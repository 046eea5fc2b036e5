// dirmon-log's choice of backend and its --who column, run as a separate
// process: as root, and as an ordinary user (made for the test and removed
// after it) to see that "auto" falls back to inotify without the privilege.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "watch/watch_backend.h"

using namespace dirmon;

namespace {

namespace fs = std::filesystem;
constexpr auto kDeadline = std::chrono::seconds(20);

// The program's run, its output and error collected from pipes.
class LogRun {
 public:
  LogRun(std::vector<std::string> args, const fs::path& dataDir)
      : m_child(std::move(args), Options(dataDir)) {}
  // Reads until standard error holds `text`; false at the deadline or at its end.
  bool WaitForError(const std::string& text) { return m_child.WaitForError(text, kDeadline); }
  bool WaitForOutput(const std::string& text) { return m_child.WaitForOutput(text, kDeadline); }
  // Stops it with SIGTERM, reads to the end; its exit status, -1 if killed.
  int Stop() {
    m_child.Signal(SIGTERM);
    return Finish();
  }
  int Finish() { return m_child.Finish(kDeadline).code; }
  const std::string& Out() const { return m_child.Out(); }
  const std::string& Err() const { return m_child.Err(); }

 private:
  // The data directory and a plain PATH are all the environment it gets.
  static test_support::ChildOptions Options(const fs::path& dataDir) {
    test_support::ChildOptions options;
    options.environment = {"DIRMON_DATA_DIR=" + dataDir.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    options.inheritEnvironment = false;
    options.error = true;
    return options;
  }

  test_support::ChildProcess m_child;
};

class DirmonLogBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = m_dir.path();
    fs::create_directories(m_base / "data");
    fs::create_directories(m_base / "watched");
  }
  std::string W(const std::string& name) const { return (m_base / "watched" / name).string(); }
  std::vector<std::string> Args(std::vector<std::string> options) const {
    options.insert(options.begin(), DIRMON_LOG_PATH);
    options.push_back((m_base / "watched").string());
    return options;
  }

  test_support::TemporaryDirectory m_dir{"dirmon-log-backend"};
  fs::path m_base;
};

TEST_F(DirmonLogBackendTest, WhoAddsTheProcessToLinesAndJsonRows) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "fanotify needs root and Linux 5.17 or later; run as root to cover --who";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::vector<std::string> options;
    std::string expected;  // after the time
  };
  const Case cases[] = {
      {{"--backend=fanotify", "--who", "--flush"}, ",文件被创建," + W("made") + "," + pid + "," + comm + "," + self + "\n"},
      {{"--backend=fanotify", "--who", "--json", "--flush"},
       "\"action\":1,\"kind\":\"文件被创建\",\"path\":\"" + W("made") + "\",\"pid\":" + pid + ",\"comm\":\"" + comm +
           "\",\"exe\":\"" + self + "\"}\n"},
      // inotify cannot tell: the members say so.
      {{"--backend", "inotify", "--who", "--json", "--flush"},
       "\"path\":\"" + W("made") + "\",\"pid\":null,\"comm\":null,\"exe\":null}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back() + " " + c.options.front());
    fs::remove(W("made"));
    LogRun run(Args(c.options), m_base / "data");
    ASSERT_TRUE(run.WaitForError("ready")) << run.Err();
    std::ofstream(W("made")).close();
    ASSERT_TRUE(run.WaitForOutput(c.expected)) << run.Out();
    EXPECT_EQ(run.Stop(), 0);
  }
}

TEST_F(DirmonLogBackendTest, AutoTakesFanotifyAsRootAndInotifyAsAnOrdinaryUser) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "needs root (and fanotify) to run as root and to make a user to run as";
  {
    LogRun run(Args({"--backend=auto"}), m_base / "data");
    ASSERT_TRUE(run.WaitForError("ready")) << run.Err();
    EXPECT_NE(run.Err().find("监视方式：fanotify"), std::string::npos) << run.Err();
    EXPECT_EQ(run.Stop(), 0);
  }
  const test_support::ScratchUser scratch("dirmon-t" + std::to_string(::getpid() % 100000));
  if (!scratch.Made()) GTEST_SKIP() << "cannot add a user to run as (useradd)";
  const std::string& user = scratch.Name();
  const std::vector<std::string> asUser = test_support::AsUser(user);
  const passwd* entry = ::getpwnam(user.c_str());
  ASSERT_NE(entry, nullptr);
  for (const auto& path : fs::recursive_directory_iterator(m_base)) {
    ASSERT_EQ(::chown(path.path().c_str(), entry->pw_uid, entry->pw_gid), 0);
  }
  ASSERT_EQ(::chown(m_base.c_str(), entry->pw_uid, entry->pw_gid), 0);

  std::vector<std::string> args = Args({"--backend=auto", "--flush"});
  args.insert(args.begin(), asUser.begin(), asUser.end());
  LogRun run(args, m_base / "data");
  ASSERT_TRUE(run.WaitForError("ready")) << run.Err();
  EXPECT_NE(run.Err().find("监视方式：inotify"), std::string::npos) << run.Err();
  std::ofstream(W("seen")).close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("seen") + "\n")) << run.Out();
  EXPECT_EQ(run.Stop(), 0);

  // Asked for fanotify outright, it says why it cannot.
  args = Args({"--backend=fanotify"});
  args.insert(args.begin(), asUser.begin(), asUser.end());
  LogRun refused(args, m_base / "data");
  EXPECT_EQ(refused.Finish(), 1);
  EXPECT_NE(refused.Err().find("无法监视该目录：fanotify 需要 root 权限"), std::string::npos) << refused.Err();
}

// --who used to keep the default backend, inotify, which cannot name a
// process, and printed plain rows without a word. Now it takes fanotify
// where it can, and says on standard error which backend runs and why it
// cannot name processes where it cannot.
TEST_F(DirmonLogBackendTest, WhoTakesFanotifyWhereItCanAndSaysWhyWhereItCannot) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  const bool fanotify = FanotifyAvailable();
  const std::string cannot = "dirmon-log: --who：监视方式为 inotify，无法得知进程。原因：";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool withoutSysAdmin;
    std::string said;  // on standard error before "ready"
  };
  const Case cases[] = {
      {"with the privilege", {"--who", "--flush"}, false,
       fanotify ? "dirmon-log: 监视方式：fanotify\n" : "dirmon-log: 监视方式：inotify\n" + cannot},
      {"without CAP_SYS_ADMIN", {"--who", "--flush"}, true,
       "dirmon-log: 监视方式：inotify\n" + cannot + (fanotify ? "fanotify 需要 root 权限（CAP_SYS_ADMIN）\n" : "")},
      {"inotify chosen", {"--backend=inotify", "--who", "--flush"}, false,
       "dirmon-log: 监视方式：inotify\n" + cannot + "选择了 --backend inotify\n"},
  };
  const std::string pid = std::to_string(::getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = Args(c.options);
    if (c.withoutSysAdmin) args.insert(args.begin(), {"/usr/bin/setpriv", "--bounding-set=-sys_admin", "--"});
    fs::remove(W("made"));
    LogRun run(args, m_base / "data");
    ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
    EXPECT_EQ(run.Err().substr(0, c.said.size()), c.said) << run.Err();
    std::ofstream(W("made")).close();
    ASSERT_TRUE(run.WaitForOutput(",文件被创建," + W("made"))) << run.Out();
    EXPECT_EQ(run.Stop(), 0);
    const bool named = run.Out().find(",文件被创建," + W("made") + "," + pid + ",") != std::string::npos;
    EXPECT_EQ(named, fanotify && c.said.find(cannot) == std::string::npos) << run.Out();
  }
}

TEST_F(DirmonLogBackendTest, AnUnknownBackendIsAUsageError) {
  LogRun run(Args({"--backend=dnotify"}), m_base / "data");
  EXPECT_EQ(run.Finish(), 2);
  EXPECT_NE(run.Err().find("--backend"), std::string::npos) << run.Err();
}

}  // namespace
