/*
 * Runs a program through posix_spawn with optional wrapper arguments placed first. Stdout is
 * always piped; stdin and stderr are piped only on request. ReadSome polls the pipes into m_out
 * and m_err, and the wait helpers repeat it until a condition holds or a deadline passes. Reap
 * records the exit code or signal in m_exit and latches m_ended, so later signals and kills are
 * skipped. Finish drains output and then waits, Stop sends SIGTERM, and either kills a child that
 * outlasts its bound. The destructor closes input, kills and reaps. ScratchUser creates a system
 * account with useradd and removes it only if creation succeeded.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace dirmon::test_support {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Leaves fd at -1, so closing twice is harmless and -1 marks a stream as finished.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The whole entry when it has no '='.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> args, ChildOptions options) {
  args.insert(args.begin(), options.wrapper.begin(), options.wrapper.end());
  if (args.empty()) {
    m_startError = "no program";
    return;
  }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the child; the dup2 onto 0, 1 and 2 gives the
  // child only those copies.
  if ((options.input && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
      (options.error && ::pipe2(err, O_CLOEXEC) != 0)) {
    m_startError = std::string("pipe: ") + std::strerror(errno);
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) CloseFd(*fd);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.error) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Given entries come first, and inherited ones are added only when no given entry has their
  // name; for example, a given HOME replaces the parent's HOME.
  std::vector<std::string> environment = options.environment;
  if (options.inheritEnvironment) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view name = NameOf(*entry);
      const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                        [&](const std::string& given) { return NameOf(given) == name; });
      if (!replaced) environment.emplace_back(*entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // A name without a slash is searched for with posix_spawnp.
  const bool searched = args[0].find('/') == std::string::npos;
  const int spawned = searched ? ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                               : ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here, so reads see end of file once the child closes its own.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  m_in = in[1];
  m_outFd = out[0];
  m_errFd = err[0];
  if (spawned != 0) {
    m_pid = -1;
    // posix_spawn returns its error number instead of setting errno.
    m_startError = args[0] + " does not start: " + std::strerror(spawned);
    CloseInput();
    CloseFd(m_outFd);
    CloseFd(m_errFd);
  }
}

ChildProcess::~ChildProcess() {
  CloseInput();
  Kill();
  CloseFd(m_outFd);
  CloseFd(m_errFd);
}

bool ChildProcess::ReadSome(Clock::time_point deadline, std::size_t chunk) {
  if (m_outFd < 0 && m_errFd < 0) return false;
  pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
  // Rounded up to whole milliseconds so a deadline 0.3 ms away still waits 1 ms, and floored at 0
  // once it has passed.
  const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
  const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
  // An interrupted poll returns true so the caller simply tries again; a timeout or failure
  // returns false.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  std::string buffer(chunk, '\0');
  // poll ignores a descriptor already closed at -1, and each ready stream gives at most chunk
  // bytes per call.
  for (auto [fd, text] : {std::pair{&m_outFd, &m_out}, std::pair{&m_errFd, &m_err}}) {
    const pollfd& polled = fd == &m_outFd ? fds[0] : fds[1];
    if (*fd < 0 || polled.revents == 0) continue;
    const ssize_t n = ::read(*fd, buffer.data(), buffer.size());
    if (n > 0) {
      text->append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(*fd);
    }
  }
  return true;
}

bool ChildProcess::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound, std::size_t chunk) {
  const auto deadline = Clock::now() + bound;
  // A zero bound still takes what is already there.
  for (bool first = true;; first = false) {
    if (done()) return true;
    if (!first && Clock::now() >= deadline) return false;
    // When nothing more can arrive, the condition gets one last check.
    if (!ReadSome(deadline, chunk)) return done();
  }
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds bound) {
  return WaitUntil([&] { return m_out.find(text) != std::string::npos; }, bound);
}

bool ChildProcess::WaitForError(std::string_view text, std::chrono::milliseconds bound) {
  return WaitUntil([&] { return m_err.find(text) != std::string::npos; }, bound);
}

bool ChildProcess::ReadLine(std::string* line, std::chrono::milliseconds bound) {
  if (!WaitUntil([&] { return m_out.find('\n', m_lineStart) != std::string::npos; }, bound)) return false;
  const std::size_t end = m_out.find('\n', m_lineStart);
  *line = m_out.substr(m_lineStart, end - m_lineStart);
  m_lineStart = end + 1;
  return true;
}

void ChildProcess::CloseInput() { CloseFd(m_in); }

void ChildProcess::CloseOutput() { CloseFd(m_outFd); }

void ChildProcess::Signal(int signal) {
  // A reaped pid is never signalled, since its number may belong to another process.
  if (m_pid > 0 && !m_ended) ::kill(m_pid, signal);
}

bool ChildProcess::Reap(int options) {
  if (m_ended) return true;
  if (m_pid <= 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(m_pid, &status, options);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG, a child still running returns 0 and is not marked ended.
  if (done != m_pid) return false;
  m_ended = true;
  if (WIFEXITED(status)) {
    m_exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    m_exit.signal = WTERMSIG(status);
  }
  return true;
}

void ChildProcess::Kill() {
  if (m_pid <= 0 || m_ended) return;
  ::kill(m_pid, SIGKILL);
  // A blocking reap, so the killed child leaves no zombie.
  Reap(0);
}

bool ChildProcess::Ended(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (Reap(WNOHANG)) return true;
    if (m_pid <= 0 || Clock::now() >= deadline) return false;
    // Polls every 5 ms; a child that never started returns false at once.
    std::this_thread::sleep_for(5ms);
  }
}

ChildExit ChildProcess::Finish(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while ((m_outFd >= 0 || m_errFd >= 0) && Clock::now() < deadline) ReadSome(deadline, 65536);
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
  // A child that never started gives false here but, having no pid, is not marked hung.
  if (!Ended(left) && m_pid > 0) {
    m_exit.hung = true;
    Kill();
  }
  return m_exit;
}

ChildExit ChildProcess::Stop(std::chrono::milliseconds bound) {
  Signal(SIGTERM);
  if (!Ended(bound) && m_pid > 0) {
    m_exit.hung = true;
    Kill();
  }
  return m_exit;
}

std::vector<std::string> AsUser(const std::string& user, const std::string& group) {
  // A setpriv prefix for the constructor's wrapper: the group defaults to the user's name, groups
  // are cleared, and "--" ends setpriv's options.
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + (group.empty() ? user : group), "--clear-groups", "--"};
}

// Checks only that this exact path is executable.
bool CanRunAsAnotherUser() { return ::access("/usr/bin/setpriv", X_OK) == 0; }

ScratchUser::ScratchUser(std::string name) : m_name(std::move(name)) {
  ChildOptions quiet;
  // Stderr is captured so useradd's messages stay out of the test output.
  quiet.error = true;
  ChildProcess add({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", m_name}, quiet);
  m_made = add.Started() && add.Finish().code == 0;
}

ScratchUser::~ScratchUser() {
  // Only an account this object created is deleted.
  if (!m_made) return;
  ChildOptions quiet;
  quiet.error = true;
  ChildProcess remove({"userdel", m_name}, quiet);
  remove.Finish();
}

}  // namespace dirmon::test_support
