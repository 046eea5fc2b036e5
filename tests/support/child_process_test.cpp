// The runner the program tests start their children with: what it reports
// of a child's end, and that no wait outlasts its bound, a hanging child
// included.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dirmon::test_support::AsUser;
using dirmon::test_support::CanRunAsAnotherUser;
using dirmon::test_support::ChildExit;
using dirmon::test_support::ChildOptions;
using dirmon::test_support::ChildProcess;
using Clock = std::chrono::steady_clock;

// The two variables are set in this process before any child starts, so every case below sees them
// inherited unless it turns inheritance off; they are unset after the loop so later tests do not
// see them.
TEST(ChildProcessTest, ReportsHowTheChildEndedAndWhatItWrote) {
  ::setenv("DIRMON_RUNNER_INHERITED", "kept", 1);
  ::setenv("DIRMON_RUNNER_REPLACED", "old", 1);
  // Each case pairs a shell script with a function that fills the options, and gives the exit
  // code, signal and both streams expected; a child ended by a signal reports code -1 because it
  // never exited.
  const struct {
    const char* what;
    std::string script;
    void (*how)(ChildOptions&);
    int code;
    int signal;
    std::string out;
    std::string err;
  } cases[] = {
      {"exit status", "echo out; echo err >&2; exit 3", [](ChildOptions& o) { o.error = true; }, 3, 0, "out\n", "err\n"},
      {"ended by a signal", "kill -TERM $$", [](ChildOptions&) {}, -1, SIGTERM, "", ""},
      {"environment over the inherited one",
       "echo $DIRMON_RUNNER_INHERITED $DIRMON_RUNNER_REPLACED",
       [](ChildOptions& o) { o.environment = {"DIRMON_RUNNER_REPLACED=new"}; },
       0, 0, "kept new\n", ""},
      {"environment alone",
       "echo \"[$DIRMON_RUNNER_INHERITED]\" $DIRMON_RUNNER_REPLACED",
       [](ChildOptions& o) {
         // With inheritance off the child has only DIRMON_RUNNER_REPLACED, so the unset
         // DIRMON_RUNNER_INHERITED expands to nothing and the brackets make that empty expansion
         // visible as "[]".
         o.environment = {"DIRMON_RUNNER_REPLACED=new"};
         o.inheritEnvironment = false;
       },
       0, 0, "[] new\n", ""},
      {"working directory", "pwd", [](ChildOptions& o) { o.directory = "/usr"; }, 0, 0, "/usr\n", ""},
      {"input until it is closed", "cat; echo done", [](ChildOptions& o) { o.input = true; }, 0, 0, "done\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildOptions options;
    c.how(options);
    ChildProcess child({"/bin/sh", "-c", c.script}, options);
    ASSERT_TRUE(child.Started()) << child.StartError();
    // Called for every case; the cat case only finishes because closing its input lets cat see end
    // of file and go on to "echo done".
    child.CloseInput();
    // Finish reads both pipes to their end before returning, so Out and Err hold all the child
    // wrote; without error = true the child's standard error is not captured and Err stays empty.
    const ChildExit end = child.Finish();
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(child.Out(), c.out);
    EXPECT_EQ(child.Err(), c.err);
  }
  ::unsetenv("DIRMON_RUNNER_INHERITED");
  ::unsetenv("DIRMON_RUNNER_REPLACED");

  // A path that does not exist must fail at start, with the reason naming the program.
  ChildProcess missing({"/nonexistent/program"});
  EXPECT_FALSE(missing.Started());
  EXPECT_NE(missing.StartError().find("/nonexistent/program"), std::string::npos) << missing.StartError();
}

// A child that neither writes nor ends: each wait gives up at its bound, and
// the end kills it.
TEST(ChildProcessTest, EveryWaitOnAHangingChildEndsAtItsBound) {
  ChildOptions options;
  options.input = true;  // it waits on nothing from it, but holds it open
  // exec makes sleep take over the shell's process, so the pid the runner holds is the one that
  // never ends and is the one killed.
  ChildProcess child({"/bin/sh", "-c", "echo first; exec sleep 600"}, options);
  ASSERT_TRUE(child.Started()) << child.StartError();
  std::string line;
  // The first line shows the child runs and its output pipe works before the waits that must fail.
  ASSERT_TRUE(child.ReadLine(&line, 10s));
  EXPECT_EQ(line, "first");

  // Each wait must take at least its bound and less than five seconds more: returning early and
  // overrunning both fail.
  auto within = [](auto wait, std::chrono::milliseconds bound) {
    const auto start = Clock::now();
    const bool result = wait();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + 5s);
    return result;
  };
  EXPECT_FALSE(within([&] { return child.ReadLine(&line, 200ms); }, 200ms));
  EXPECT_FALSE(within([&] { return child.WaitForOutput("never", 200ms); }, 200ms));
  EXPECT_FALSE(within([&] { return child.Ended(200ms); }, 200ms));
  // A zero bound looks only at what was already read, and "first" was taken by the earlier
  // ReadLine.
  EXPECT_FALSE(child.ReadLine(&line, 0ms)) << "nothing is there";
  ChildExit end;
  within(
      [&] {
        // The child is still sleeping at the 300 ms bound, so Finish kills it with SIGKILL and
        // reports it hung, with no exit code.
        end = child.Finish(300ms);
        return true;
      },
      300ms);
  EXPECT_TRUE(end.hung);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(end.code, -1);
}

TEST(ChildProcessTest, RunsAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  if (!CanRunAsAnotherUser()) GTEST_SKIP() << "setpriv is missing";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs the user nobody";
  ChildOptions options;
  // id runs through setpriv as nobody, so the uid it prints must be nobody's, not root's.
  options.wrapper = AsUser("nobody", "nogroup");
  ChildProcess child({"/usr/bin/id", "-u"}, options);
  const ChildExit end = child.Finish();
  EXPECT_EQ(end.code, 0) << child.StartError();
  EXPECT_EQ(child.Out(), std::to_string(nobody->pw_uid) + "\n");
}

}  // namespace
