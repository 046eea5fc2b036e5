// A program the tests start as a child process: its arguments and
// environment, its standard streams on pipes, every wait bounded, and a child
// that does not end in time killed rather than left behind.
//
// Children are started with posix_spawn, never with QProcess: QProcess starts
// them with a vfork-style clone whose child runs in the parent's memory,
// which leaves ThreadSanitizer ignoring every later lock of the parent's main
// thread, so real races would go unreported.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dirmon::test_support {

// Bound of every wait unless a test gives its own: sanitizer builds on a busy
// machine are many times slower than the normal build.
inline constexpr std::chrono::milliseconds kChildDeadline = std::chrono::seconds(20);

// How a child ended.
struct ChildExit {
  int code = -1;      // its exit status when it exited; -1 otherwise
  int signal = 0;     // the signal that ended it; 0 when it exited
  bool hung = false;  // it was still running at the deadline and was killed
};

// How a child is started.
struct ChildOptions {
  // NAME=VALUE entries for the child, over this process's environment (an
  // entry replaces the inherited one of the same name).
  std::vector<std::string> environment;
  // False: the child gets `environment` alone.
  bool inheritEnvironment = true;
  // The child's working directory; empty: this process's.
  std::filesystem::path directory;
  // A command the program runs through (AsUser(...), or setpriv with
  // other switches), put before the program's own arguments.
  std::vector<std::string> wrapper;
  // Standard input on a pipe the test holds (CloseInput ends it);
  // otherwise the child shares this process's.
  bool input = false;
  // Standard error on a pipe, read as standard output is; otherwise the
  // child shares this process's.
  bool error = false;
};

class ChildProcess {
 public:
  // Starts args[0] (a full path, or a name looked up in PATH) with the rest
  // as its arguments. Standard output is always on a pipe.
  explicit ChildProcess(std::vector<std::string> args, ChildOptions options = {});
  // A child still running is killed (SIGKILL) and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False, with the reason, when it could not be started.
  bool Started() const { return m_pid > 0; }
  const std::string& StartError() const { return m_startError; }
  pid_t Pid() const { return m_pid; }

  // Everything read from standard output and standard error so far.
  const std::string& Out() const { return m_out; }
  const std::string& Err() const { return m_err; }

  // Reads standard output and error, `chunk` bytes at a time, until `done`
  // holds; false when the bound passed or both pipes ended first.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kChildDeadline,
                 std::size_t chunk = 65536);
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds bound = kChildDeadline);
  bool WaitForError(std::string_view text, std::chrono::milliseconds bound = kChildDeadline);
  // The next whole line of standard output, without its line end; false when
  // none came within `bound` (zero: only what is already there).
  bool ReadLine(std::string* line, std::chrono::milliseconds bound = kChildDeadline);

  void CloseInput();
  // Closes the read end of standard output: the child's next write fails.
  void CloseOutput();
  void Signal(int signal);

  // Waits up to `bound` for the child to end by itself, reading nothing (a
  // reader that stopped reading); true once it ended. It keeps running
  // otherwise.
  bool Ended(std::chrono::milliseconds bound);
  // Reads both pipes to their end and waits for the child to end; a child
  // still running at the bound is killed.
  ChildExit Finish(std::chrono::milliseconds bound = kChildDeadline);
  // Sends SIGTERM and waits up to `bound` (reading nothing), then kills.
  ChildExit Stop(std::chrono::milliseconds bound = kChildDeadline);

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline, std::size_t chunk);
  bool Reap(int options);
  void Kill();

  pid_t m_pid = -1;
  int m_in = -1;
  int m_outFd = -1;
  int m_errFd = -1;
  std::string m_out;
  std::string m_err;
  std::size_t m_lineStart = 0;
  bool m_ended = false;
  ChildExit m_exit;
  std::string m_startError;
};

// setpriv run as `user` (and `group`; the user's own when empty), with no
// supplementary groups: a ChildOptions::wrapper.
std::vector<std::string> AsUser(const std::string& user, const std::string& group = {});
// True when setpriv is there to run a child as another user.
bool CanRunAsAnotherUser();

// A system user made for one test (useradd, as root) and removed after it.
class ScratchUser {
 public:
  explicit ScratchUser(std::string name);
  ~ScratchUser();
  ScratchUser(const ScratchUser&) = delete;
  ScratchUser& operator=(const ScratchUser&) = delete;

  bool Made() const { return m_made; }
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  bool m_made = false;
};

}  // namespace dirmon::test_support
