// dirmon-watch-helper as the window starts it: refused for every directory
// argument it was not meant to take, and, for the right one, streaming the
// changes with their process until its input pipe closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "watch/watch_backend.h"

using namespace dirmon;

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

class Helper {
 public:
  explicit Helper(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    args.insert(args.begin(), DIRMON_WATCH_HELPER_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Helper() {
    CloseInput();
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  void CloseInput() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
  }
  void CloseOutput() {
    if (m_out >= 0) ::close(m_out);
    m_out = -1;
  }
  // Reads until the output holds `text`; false at the deadline or its end.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + kDeadline;
    while (m_text.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{m_out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(m_out, buffer, sizeof buffer);
      if (n <= 0) return false;
      m_text.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Its exit status once it ended by itself within the deadline; -1 otherwise.
  int Exit() {
    const auto deadline = Clock::now() + kDeadline;
    int status = 0;
    while (Clock::now() < deadline) {
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return -1;
  }
  const std::string& Text() const { return m_text; }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_text;
};

class WatchHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dirmon-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_base = pattern;
    fs::create_directories(m_base / "asked");
    fs::create_directories(m_base / "other");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_base, ignored);
  }
  fs::path m_base;
};

TEST_F(WatchHelperTest, RefusesEveryPathButAPlainAbsoluteDirectory) {
  fs::create_directory_symlink(m_base / "other", m_base / "link");
  std::ofstream(m_base / "file").close();
  const std::string asked = (m_base / "asked").string();
  const std::vector<std::vector<std::string>> refused = {
      {},
      {asked, (m_base / "other").string()},
      {""},
      {"asked"},
      {asked + "/"},
      {asked + "/../other"},
      {m_base.string() + "//asked"},
      {(m_base / "link").string()},
      {(m_base / "file").string()},
      {(m_base / "missing").string()},
      {"--help"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    Helper helper(args);
    EXPECT_EQ(helper.Exit(), 2);
    EXPECT_FALSE(helper.WaitFor("S\t"));
    EXPECT_EQ(helper.Text(), "");
  }
}

TEST_F(WatchHelperTest, StreamsChangesWithTheirProcessAndEndsWhenItsPipeCloses) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "the helper watches with fanotify: run as root on Linux 5.17 or later";
  const std::string asked = (m_base / "asked").string();
  Helper helper({asked});
  ASSERT_TRUE(helper.WaitFor("S\t2\t\n")) << helper.Text();
  std::ofstream(m_base / "other/ignored").close();
  std::ofstream(m_base / "asked/new\tname").close();
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string path = asked + "/new\\tname";
  EXPECT_TRUE(helper.WaitFor("E\t1\t" + std::to_string(::getpid()) + "\t" + comm + "\t" + exe + "\t" + path + "\t" +
                             path + "\n"))
      << helper.Text();
  EXPECT_EQ(helper.Text().find("ignored"), std::string::npos);
  helper.CloseInput();
  EXPECT_EQ(helper.Exit(), 0);
}

// A window that went away without closing the helper's input (it was
// killed, or gave up reading) must not leave a root process behind: the
// helper ends at its next write.
TEST_F(WatchHelperTest, EndsWhenItsOutputIsNoLongerRead) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "the helper watches with fanotify: run as root on Linux 5.17 or later";
  const std::string asked = (m_base / "asked").string();
  Helper helper({asked});
  ASSERT_TRUE(helper.WaitFor("S\t2\t\n")) << helper.Text();
  helper.CloseOutput();
  // Made by a child, since the helper leaves out nothing but its own changes.
  ASSERT_EQ(std::system(("touch '" + asked + "/after'").c_str()), 0);
  EXPECT_EQ(helper.Exit(), 0);
}

}  // namespace
