// dirmon-log's choice of backend and its --who column, run as a separate
// process: as root, and as an ordinary user (made for the test and removed
// after it) to see that "auto" falls back to inotify without the privilege.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "watch/watch_backend.h"

using namespace dirmon;

// Runs the dirmon-log binary (DIRMON_LOG_PATH) as a child process and checks the backend banner on
// its standard error and the rows on its standard output. LogRun starts it with only
// DIRMON_DATA_DIR and PATH in its environment and collects both streams through pipes. It polls
// them until the expected text appears or a 20-second deadline passes, and its destructor kills
// and reaps any child still running. The fixture makes a fresh temp directory with data and
// watched subdirectories for each test. Each test waits for "ready" on standard error before
// creating a file, so the watch is in place before the event it expects.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Each WaitForError, WaitForOutput or Finish call starts its own 20-second window; the window is
// not shared across a whole run.
constexpr auto kDeadline = std::chrono::seconds(20);

// The program's run, its output and error collected from pipes.
class LogRun {
 public:
  LogRun(std::vector<std::string> args, const fs::path& dataDir) {
    int out[2], err[2];
    // The pipes are close-on-exec, so the child keeps only the ends duplicated onto fds 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv;
    // argv points into this constructor's own copy of `args`, so the strings stay alive through
    // posix_spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child sees only these two variables; DIRMON_DATA_DIR sends its data to the test's own
    // directory.
    std::vector<std::string> env{"DIRMON_DATA_DIR=" + dataDir.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn takes argv[0] as a path and does no PATH search, so callers pass absolute paths.
    // An m_pid of -1 after a failed spawn makes the destructor skip kill.
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed its write ends just before this, so reads reach end-of-file once the child
    // and its descendants exit.
    m_fds[0] = out[0];
    m_fds[1] = err[0];
  }
  // Finish sets m_pid to -1, so SIGKILL goes only to a child that Stop or Finish did not reap.
  ~LogRun() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : m_fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Reads until standard error holds `text`; false at the deadline or at its end.
  bool WaitForError(const std::string& text) {
    const auto deadline = Clock::now() + kDeadline;
    // m_text[1] is standard error; the whole text gathered so far is searched again after each
    // read.
    while (m_text[1].find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Same as WaitForError, but on standard output, m_text[0].
  bool WaitForOutput(const std::string& text) {
    const auto deadline = Clock::now() + kDeadline;
    while (m_text[0].find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Stops it with SIGTERM, reads to the end; its exit status, -1 if killed.
  int Stop() {
    ::kill(m_pid, SIGTERM);
    return Finish();
  }
  // Drains both pipes to end-of-file or the deadline, then waits for the child whatever happened.
  // A child ended by a signal gives -1, so a test expecting 0 after Stop needs the program to exit
  // normally on SIGTERM.
  int Finish() {
    const auto deadline = Clock::now() + kDeadline;
    while ((m_fds[0] >= 0 || m_fds[1] >= 0) && Clock::now() < deadline) ReadSome(deadline);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Out() const { return m_text[0]; }
  const std::string& Err() const { return m_text[1]; }

 private:
  // Makes one poll over both pipes with the time left. Returns false when both pipes are closed,
  // the deadline has passed, or poll times out or fails. poll ignores a closed (-1) entry. POLLHUP
  // also sets revents, so a hung-up pipe is read once more, gets 0, and is closed and set to -1.
  // That is how Finish learns a stream has ended.
  bool ReadSome(Clock::time_point deadline) {
    pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if ((m_fds[0] < 0 && m_fds[1] < 0) || left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (m_fds[i] < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(m_fds[i], buffer, sizeof buffer);
      if (n > 0) {
        m_text[i].append(buffer, static_cast<size_t>(n));
      } else {
        ::close(m_fds[i]);
        m_fds[i] = -1;
      }
    }
    return true;
  }

  // In m_fds and m_text alike, index 0 is standard output and index 1 is standard error.
  pid_t m_pid = -1;
  int m_fds[2] = {-1, -1};
  std::string m_text[2];
};

class DirmonLogBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/dirmon-log-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_base = pattern;
    fs::create_directories(m_base / "data");
    fs::create_directories(m_base / "watched");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_base, ignored);
  }
  // Full path of a file in the watched directory, the form in which the program prints paths in
  // its rows.
  std::string W(const std::string& name) const { return (m_base / "watched" / name).string(); }
  // Builds argv with the binary first and the watched directory last; callers may put setpriv
  // ahead of it.
  std::vector<std::string> Args(std::vector<std::string> options) const {
    options.insert(options.begin(), DIRMON_LOG_PATH);
    options.push_back((m_base / "watched").string());
    return options;
  }

  fs::path m_base;
};

TEST_F(DirmonLogBackendTest, WhoAddsTheProcessToLinesAndJsonRows) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "fanotify needs root and Linux 5.17 or later; run as root to cover --who";
  // This test process creates the file, so the expected pid, comm and exe are its own, read from
  // /proc/self.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::vector<std::string> options;
    std::string expected;  // after the time
  };
  // Each expected string is the tail of a row after its time field. The inotify case checks only
  // that the process members are null.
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
    // The label is the last option, then the first, e.g. "--flush --backend=fanotify".
    SCOPED_TRACE(c.options.back() + " " + c.options.front());
    // Removes the previous case's file so that creating it again raises a fresh create event.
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
  // The pid modulo 100000 keeps the name short, e.g. pid 1234567 gives dirmon-t34567.
  const std::string user = "dirmon-t" + std::to_string(::getpid() % 100000);
  if (std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + user + " 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "cannot add a user to run as (useradd)";
  }
  // Its destructor deletes the user on any exit from the test, including a failed ASSERT.
  struct Remove {
    std::string user;
    ~Remove() { [[maybe_unused]] int ignored = std::system(("userdel " + user).c_str()); }
  } removeUser{user};
  const passwd* entry = ::getpwnam(user.c_str());
  ASSERT_NE(entry, nullptr);
  // The unprivileged program must write to its data directory, so ownership passes to the new
  // user. The iterator never yields m_base itself, hence the separate chown after the loop.
  for (const auto& path : fs::recursive_directory_iterator(m_base)) {
    ASSERT_EQ(::chown(path.path().c_str(), entry->pw_uid, entry->pw_gid), 0);
  }
  ASSERT_EQ(::chown(m_base.c_str(), entry->pw_uid, entry->pw_gid), 0);

  std::vector<std::string> args = Args({"--backend=auto", "--flush"});
  // setpriv sets the real and effective uid and gid and clears supplementary groups before running
  // the program, so it runs without root.
  args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--"});
  LogRun run(args, m_base / "data");
  ASSERT_TRUE(run.WaitForError("ready")) << run.Err();
  EXPECT_NE(run.Err().find("监视方式：inotify"), std::string::npos) << run.Err();
  std::ofstream(W("seen")).close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("seen") + "\n")) << run.Out();
  EXPECT_EQ(run.Stop(), 0);

  // Asked for fanotify outright, it says why it cannot.
  args = Args({"--backend=fanotify"});
  args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--"});
  LogRun refused(args, m_base / "data");
  // Finish without Stop: the program is expected to exit on its own with status 1 once fanotify is
  // refused.
  EXPECT_EQ(refused.Finish(), 1);
  EXPECT_NE(refused.Err().find("无法监视该目录：fanotify 需要 root 权限"), std::string::npos) << refused.Err();
}

// --who used to keep the default backend, inotify, which cannot name a
// process, and printed plain rows without a word. Now it takes fanotify
// where it can, and says on standard error which backend runs and why it
// cannot name processes where it cannot.
TEST_F(DirmonLogBackendTest, WhoTakesFanotifyWhereItCanAndSaysWhyWhereItCannot) {
  // The second case needs setpriv to drop CAP_SYS_ADMIN from the bounding set.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  const bool fanotify = FanotifyAvailable();
  const std::string cannot = "dirmon-log: --who：监视方式为 inotify，无法得知进程。原因：";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool withoutSysAdmin;
    std::string said;  // on standard error before "ready"
  };
  // The expected standard-error prefix depends on whether fanotify is usable here. Where it is
  // not, the second case's reason is empty, so only the notice itself is checked.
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
    // Removing sys_admin from the bounding set makes the program start without CAP_SYS_ADMIN even
    // when run as root.
    if (c.withoutSysAdmin) args.insert(args.begin(), {"/usr/bin/setpriv", "--bounding-set=-sys_admin", "--"});
    fs::remove(W("made"));
    LogRun run(args, m_base / "data");
    ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
    // Only the start of standard error is compared; anything after the expected lines, up to
    // "ready", goes unchecked.
    EXPECT_EQ(run.Err().substr(0, c.said.size()), c.said) << run.Err();
    std::ofstream(W("made")).close();
    ASSERT_TRUE(run.WaitForOutput(",文件被创建," + W("made"))) << run.Out();
    EXPECT_EQ(run.Stop(), 0);
    // A row names the process when a pid follows the path. That must happen only when fanotify is
    // usable and the case expects no inotify notice, which is the first case on a host with
    // fanotify.
    const bool named = run.Out().find(",文件被创建," + W("made") + "," + pid + ",") != std::string::npos;
    EXPECT_EQ(named, fanotify && c.said.find(cannot) == std::string::npos) << run.Out();
  }
}

// Expects an unknown backend name to be refused with exit status 2, with a message that mentions
// the option.
TEST_F(DirmonLogBackendTest, AnUnknownBackendIsAUsageError) {
  LogRun run(Args({"--backend=dnotify"}), m_base / "data");
  EXPECT_EQ(run.Finish(), 2);
  EXPECT_NE(run.Err().find("--backend"), std::string::npos) << run.Err();
}

}  // namespace
