// dirmon-watch-helper as the window starts it: refused for every directory
// argument it was not meant to take and every directory its caller may not
// read, never led elsewhere by a name swapped for a link, and, for the right
// one, streaming the changes with their process, each line whole, until its
// input pipe closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "watch/helper_lines.h"
#include "watch/watch_backend.h"

using namespace dirmon;

namespace {

namespace fs = std::filesystem;
constexpr auto kDeadline = std::chrono::seconds(20);

// The helper started on `args`, its input and output on pipes.
class Helper {
 public:
  // `environment`: entries added to the test's own ("PKEXEC_UID=65534").
  explicit Helper(std::vector<std::string> args, std::vector<std::string> environment = {})
      : m_child(WithProgram(std::move(args)), Options(std::move(environment))) {}
  void CloseInput() { m_child.CloseInput(); }
  void CloseOutput() { m_child.CloseOutput(); }
  // Reads until the output holds `text`; false at the deadline or its end.
  bool WaitFor(const std::string& text) { return m_child.WaitForOutput(text, kDeadline); }
  // Reads, `chunk` bytes at a time, until `done` holds for what was read.
  bool WaitUntil(const std::function<bool()>& done, size_t chunk = 4096) {
    return m_child.WaitUntil(done, kDeadline, chunk);
  }
  // Its exit status once it ended by itself within the deadline; -1 otherwise.
  int Exit() { return m_child.Finish(kDeadline).code; }
  const std::string& Text() const { return m_child.Out(); }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), DIRMON_WATCH_HELPER_PATH);
    return args;
  }
  static test_support::ChildOptions Options(std::vector<std::string> environment) {
    test_support::ChildOptions options;
    options.environment = std::move(environment);
    options.input = true;
    return options;
  }

  test_support::ChildProcess m_child;
};

class WatchHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = m_dir.path();
    // Reachable by an ordinary user, as /tmp is.
    fs::permissions(m_base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(m_base / "asked");
    fs::create_directories(m_base / "other");
  }
  test_support::TemporaryDirectory m_dir{"dirmon-helper"};
  fs::path m_base;
};

TEST_F(WatchHelperTest, RefusesEveryPathButAPlainAbsoluteDirectory) {
  fs::create_directory_symlink(m_base / "other", m_base / "link");
  fs::create_directory(m_base / "other/inner");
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
      {(m_base / "link/inner").string()},
      {(m_base / "asked/.").string()},
      {"/./" + m_base.string().substr(1) + "/asked"},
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

// Directories another user may or may not read, each asked for by that
// user through pkexec (PKEXEC_UID): root's privilege must not open what the
// caller itself could not list.
TEST_F(WatchHelperTest, RefusesADirectoryItsCallerCannotReadAndList) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes directories of another user: run as root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs the user nobody";
  const uid_t uid = nobody->pw_uid;
  const std::string asUser = "PKEXEC_UID=" + std::to_string(uid);
  using fs::perms;
  const perms open = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  const struct {
    const char* name;
    perms mode;
    bool theirs;
    bool readable;
  } cases[] = {
      {"closed", perms::owner_all, false, false},
      {"closed/inner", open, false, false},  // cannot be reached
      {"search-only", perms::owner_all | perms::others_exec, false, false},
      {"read-only", perms::owner_all | perms::others_read, false, false},
      {"theirs", perms::owner_all, true, true},
      {"open", open, false, true},
  };
  for (const auto& c : cases) fs::create_directories(m_base / c.name);
  for (const auto& c : cases) {
    fs::permissions(m_base / c.name, c.mode, fs::perm_options::replace);
    if (c.theirs) {
      ASSERT_EQ(::chown((m_base / c.name).c_str(), uid, nobody->pw_gid), 0);
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Helper helper({(m_base / c.name).string()}, {asUser});
    if (!c.readable) {
      EXPECT_EQ(helper.Exit(), 2);
      EXPECT_FALSE(helper.WaitFor("S\t"));
      EXPECT_EQ(helper.Text(), "");
    } else if (FanotifyAvailable()) {
      EXPECT_TRUE(helper.WaitFor("S\t2\t\n")) << helper.Text();
      helper.CloseInput();
      EXPECT_EQ(helper.Exit(), 0);
    } else {
      EXPECT_NE(helper.Exit(), 2);  // accepted; fanotify itself is missing
    }
  }
  // A caller that cannot be told is no caller; root itself may watch any.
  EXPECT_EQ(Helper({(m_base / "open").string()}, {"PKEXEC_UID=nobody"}).Exit(), 2);
  if (FanotifyAvailable()) {
    Helper helper({(m_base / "closed").string()});
    EXPECT_TRUE(helper.WaitFor("S\t2\t\n")) << helper.Text();
  }
}

// An ordinary user's directory swapped, again and again, with a link to a
// directory only root may read while the helper starts on the directory's
// name. Whatever moment the swap hits, the helper refuses or watches the
// user's own directory: no row ever comes from the other one.
TEST_F(WatchHelperTest, ANameSwappedForALinkWhileItStartsNeverLeadsItElsewhere) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "the helper watches with fanotify: run as root on Linux 5.17 or later";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs the user nobody";
  const std::string asUser = "PKEXEC_UID=" + std::to_string(nobody->pw_uid);
  const fs::path user = m_base / "user";
  const fs::path secret = m_base / "secret";
  fs::create_directories(user / "x");
  ASSERT_EQ(::chown(user.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown((user / "x").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::create_directory(secret);
  fs::permissions(secret, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(secret / "hidden").close();
  fs::create_directory_symlink(secret, user / "xlink");
  const std::string asked = (user / "x").string();
  const std::string x = asked;
  const std::string xlink = (user / "xlink").string();

  constexpr int kRounds = 120;
  int started = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, xlink.c_str(), RENAME_EXCHANGE);
    });
    Helper helper({asked}, {asUser});
    const bool ready = helper.WaitFor("S\t2\t\n");  // false: refused, its output ended
    stop = true;
    swapper.join();
    if (!ready) continue;
    ++started;
    const std::string tag = std::to_string(round);
    std::ofstream(secret / ("probe-" + tag)).close();
    const fs::path own = fs::is_symlink(user / "x") ? user / "xlink" : user / "x";
    std::ofstream(own / ("marker-" + tag)).close();
    // The marker when the user's directory is watched, the end when it was
    // swapped away after the helper opened it; the probe only if the link
    // was followed, which must never be.
    EXPECT_TRUE(helper.WaitUntil([&] {
      const std::string& text = helper.Text();
      return text.find("marker-" + tag) != std::string::npos || text.find("probe-" + tag) != std::string::npos ||
             text.find("\nS\t4\t") != std::string::npos;
    })) << helper.Text();
    EXPECT_EQ(helper.Text().find("probe"), std::string::npos) << helper.Text();
    EXPECT_EQ(helper.Text().find("hidden"), std::string::npos) << helper.Text();
    for (size_t start = 0, end; (end = helper.Text().find('\n', start)) != std::string::npos; start = end + 1) {
      const std::optional<HelperLine> line = ParseHelperLine(std::string_view(helper.Text()).substr(start, end - start));
      ASSERT_TRUE(line.has_value());
      if (!line->isStatus) {
        EXPECT_TRUE(line->path1.starts_with(asked + "/")) << line->path1;
      }
    }
    fs::remove(own / ("marker-" + tag));
    fs::remove(secret / ("probe-" + tag));
  }
  std::printf("the helper started in %d of %d rounds\n", started, kRounds);
}

// Lines longer than the pipe takes at once (paths of about 3,000 bytes, an
// event line holds two) wait in a full pipe while the watch ends: the line
// of its end can land between the pieces of an event line unless one writer
// writes whole lines. Every line must read back, and the end comes last.
TEST_F(WatchHelperTest, EveryLineStaysWholeUnderASlowReaderAndTheEndComesLast) {
  if (!FanotifyAvailable()) GTEST_SKIP() << "the helper watches with fanotify: run as root on Linux 5.17 or later";
  constexpr int kRounds = 3;
  constexpr int kFiles = 120;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path asked = m_base / ("deep-" + std::to_string(round));
    fs::path deep = asked;
    for (int level = 0; level < 14; ++level) deep /= std::string(200, static_cast<char>('a' + level));
    fs::create_directories(deep);
    ASSERT_GT(2 * deep.string().size(), static_cast<size_t>(PIPE_BUF));
    Helper helper({asked.string()});
    ASSERT_TRUE(helper.WaitFor("S\t2\t\n")) << helper.Text();
    // Nothing is read meanwhile: the pipe fills and the helper waits in the
    // middle of a line.
    for (int i = 0; i < kFiles; ++i) std::ofstream(deep / ("f" + std::to_string(i))).close();
    fs::rename(asked, m_base / ("moved-" + std::to_string(round)));
    std::optional<HelperLine> last;
    size_t parsed = 0;
    int created = 0;
    bool broken = false;
    ASSERT_TRUE(helper.WaitUntil(
        [&] {
          const std::string& text = helper.Text();
          for (size_t end; !broken && (end = text.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
            last = ParseHelperLine(std::string_view(text).substr(parsed, end - parsed));
            broken = !last.has_value();
            if (last && !last->isStatus && last->action == 1) ++created;
          }
          return broken || (last && last->isStatus && last->phase == WatchPhase::Ended);
        },
        512))
        << helper.Text().size();
    ASSERT_FALSE(broken) << helper.Text().substr(parsed, 200);
    EXPECT_EQ(created, kFiles);
    EXPECT_EQ(last->reason, "监视的目录已被移走或改名");
    EXPECT_EQ(parsed, helper.Text().size());
  }
}

}  // namespace
