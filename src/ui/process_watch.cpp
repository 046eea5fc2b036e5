#include "ui/process_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "base/globals.h"
#include "eventlog/event_log.h"
#include "eventlog/row_sink.h"
#include "settings/file_io.h"
#include "text/utf8.h"
#include "watch/change_source.h"
#include "watch/watch_backend.h"

extern char** environ;

namespace dirmon {
namespace {

using Clock = std::chrono::steady_clock;
// How long a stopped helper may take to end before it is signalled, and
// how long after that before it is killed.
constexpr auto kEndGrace = std::chrono::milliseconds(1500);
constexpr auto kTermGrace = std::chrono::milliseconds(500);
// pkexec's exit codes when the user dismissed the dialog or was refused.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;
// The helper's exit code for a directory it will not watch.
constexpr int kHelperRefusedExit = 2;

std::mutex g_commandMutex;
std::vector<std::string> g_testCommand;  // guarded by g_commandMutex

// The reader thread as the host of the helper's pipe: Stop() wakes it.
class ReaderHost final : public SourceHost {
 public:
  ReaderHost(int stopFd, const std::atomic<bool>& stopping) : m_stopFd(stopFd), m_stopping(stopping) {}
  int WakeFd() const override { return m_stopFd; }
  bool StopRequested() const override { return m_stopping.load(); }
  // Rows enter the record list as each line is read, and the helper's
  // phase comes from its own status lines.
  void HandOver() override {}
  void Tell(WatchPhase, ChangeSource&) override {}

 private:
  int m_stopFd;
  const std::atomic<bool>& m_stopping;
};

bool IsPkexec(const std::string& program) {
  return program == "pkexec" || program.ends_with("/pkexec");
}

// Why the helper's command could not be run at all (posix_spawnp's error).
std::string StartFailureText(const std::string& program, int error) {
  if (error == ENOENT && IsPkexec(program)) return kPkexecMissingText;
  return std::string(kHelperNotStartedText) + program + "（" +
         (error == ENOENT ? std::string(kProgramMissingText) : ErrorText(error, ErrorContext::kWriteFile)) + "）";
}

// pkexec ends with 127 both when it was refused and when it could not ask
// anyone; only what it said tells them apart.
std::string PkexecFailureText(std::string_view said) {
  if (said.find("No authentication agent") != std::string_view::npos) return kNoAgentText;
  if (said.find("Error getting authority") != std::string_view::npos ||
      said.find("Could not connect") != std::string_view::npos) {
    return kNoAuthorityText;
  }
  return kNotAuthorizedText;
}

// The last line the helper wrote to its standard error, without its name.
std::string LastErrorLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t end = text.rfind('\n');
  if (end != std::string_view::npos) text.remove_prefix(end + 1);
  constexpr std::string_view kPrefix = "dirmon-watch-helper: ";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return std::string(text);
}

}  // namespace

namespace testing {
void UseHelperCommand(std::vector<std::string> command) {
  std::lock_guard lock(g_commandMutex);
  g_testCommand = std::move(command);
}
}  // namespace testing

std::vector<std::string> HelperCommand(const std::string& helperPath) {
  {
    std::lock_guard lock(g_commandMutex);
    if (!g_testCommand.empty()) return g_testCommand;
  }
  // Privileged already (root, or given CAP_SYS_ADMIN): no helper needed.
  if (FanotifyAvailable()) return {};
  return {"pkexec", helperPath};
}

HelperWatch::HelperWatch(std::vector<std::string> command, std::string realDirectory, std::string shownDirectory,
                         std::function<void()> wake)
    : m_command(std::move(command)),
      m_realDirectory(std::move(realDirectory)),
      m_shownDirectory(std::move(shownDirectory)),
      m_wake(std::move(wake)) {}

HelperWatch::~HelperWatch() { Stop(); }

bool HelperWatch::Start(std::string* error) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  m_stop = ::eventfd(0, EFD_CLOEXEC);
  // Every end is close-on-exec, so no other child of the window (a file
  // manager) keeps the helper's pipe open; the spawn hands the helper its
  // three ends.
  if (m_stop < 0 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    *error = ErrorText(errno, ErrorContext::kWriteFile);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> args = m_command;
  args.push_back(m_realDirectory);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  m_in = in[1];
  m_out = out[0];
  m_err = err[0];
  if (spawned != 0) {
    m_pid = -1;
    *error = StartFailureText(args.front(), spawned);
    return false;
  }
  m_reader = std::thread([this] { Read(); });
  return true;
}

void HelperWatch::Stop() {
  if (m_reader.joinable()) {
    m_stopping.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
    m_reader.join();
  }
  for (int* fd : {&m_in, &m_out, &m_err, &m_stop}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (m_pid > 0) Reap(true);
}

HelperWatch::State HelperWatch::Current() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

void HelperWatch::SetState(const State& state) {
  {
    std::lock_guard lock(m_mutex);
    m_state = state;
  }
  if (m_wake) m_wake();
}

std::string HelperWatch::MapPath(std::string path) const {
  if (m_shownDirectory == m_realDirectory || !path.starts_with(m_realDirectory)) return path;
  if (path.size() != m_realDirectory.size() && path[m_realDirectory.size()] != '/') return path;
  return m_shownDirectory + path.substr(m_realDirectory.size());
}

void HelperWatch::Status(WatchPhase phase, const std::string& reason) {
  State state = Current();
  if (state.helperEnded) return;
  state.phase = phase;
  state.reason = reason;
  SetState(state);
}

void HelperWatch::Changed(const Change& change) {
  // The window's own changes (a save into the watched tree) are left out,
  // as its own fanotify watch leaves them out.
  const ChangeProcess* process = change.process;
  if (!m_live.load(std::memory_order_acquire) || (process != nullptr && process->pid == ::getpid())) return;
  const std::string path1 = MapPath(std::string(change.path1));
  const std::string path2 = MapPath(std::string(change.path2));
  std::lock_guard lock(*EventLock);
  ReportEventWithProcess(Change{change.action, path1, path2, process});
}

void HelperWatch::Read() {
  HelperSource source(m_out, m_err, *this);
  ReaderHost host(m_stop, m_stopping);
  RunSource(source, host);
  m_errText = source.ErrorText();
  if (m_stopping.load()) {
    // Stopped: the helper ends when its input closes.
    Reap(true);
    return;
  }
  if (source.State() == TreeState::Failed) {
    // Lines lost or run together: a status (its end, say) may be among
    // them, so the helper's watch is not shown as going on.
    Reap(true);
    State state = Current();
    state.helperEnded = true;
    state.reason = kHelperGarbledText;
    SetState(state);
    return;
  }
  // The helper closed its output: it has ended or is ending. What it said on
  // its way out tells why.
  source.ReadErrorUntilClosed(std::chrono::duration_cast<std::chrono::milliseconds>(kEndGrace).count());
  m_errText = source.ErrorText();
  Reap(false);
}

void HelperWatch::Reap(bool stopping) {
  if (m_pid <= 0) return;
  if (stopping) {
    // Its input closed, it ends; its output closed, a helper held in a write
    // to a full pipe ends too.
    for (int* fd : {&m_in, &m_out, &m_err}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  // A helper that runs as root ends by itself then; pkexec still asking for
  // a password, or a helper run without it, can also be signalled. One that
  // does neither is left after a bound rather than hold the window.
  int status = 0;
  pid_t done = 0;
  const auto start = Clock::now();
  bool termed = false, killed = false;
  while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0) {
    const auto waited = Clock::now() - start;
    if (!termed && waited > kEndGrace) {
      ::kill(m_pid, SIGTERM);
      termed = true;
    } else if (!killed && waited > kEndGrace + kTermGrace) {
      ::kill(m_pid, SIGKILL);
      killed = true;
    } else if (waited > kEndGrace + 4 * kTermGrace) {
      break;
    }
    ::usleep(killed ? 50000 : 5000);
  }
  const pid_t pid = std::exchange(m_pid, -1);
  if (stopping) return;

  State state = Current();
  state.helperEnded = true;
  const int code = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string said = LastErrorLine(m_errText);
  if (IsPkexec(m_command.front()) && (code == kPkexecDismissed || code == kPkexecRefused)) {
    state.reason = PkexecFailureText(m_errText);
  } else if (code == kHelperRefusedExit) {
    state.reason = kHelperRefusedText;
  } else if (!said.empty() && IsWellFormedUtf8(said)) {
    state.reason = said;
  } else {
    state.reason = kHelperEndedText;
  }
  SetState(state);
}

}  // namespace dirmon
