// dirmon-watch-helper DIR: the fanotify watch run with root's privilege (by
// pkexec) for a window that has none, streaming its records over a pipe.
//
// It trusts nothing it is given: exactly one argument, an absolute directory
// path of plain names (no "." or "..", no doubled or trailing "/"). The
// directory is opened once, one name at a time from "/", never through a
// symbolic link, and the watch is placed on what was opened: a name swapped
// for a link meanwhile cannot lead it anywhere else. It watches only a
// directory its caller (pkexec's PKEXEC_UID, or whoever ran it) could read
// and list, so an authorisation kept for a few minutes does not open
// /root to every program of the session. It ends when its standard input
// (the window's end of the pipe) closes, or when its output can no longer
// be written.
//
// Output: the status and event lines of watch/helper_lines.h, each written
// whole; the line of a watch that ended comes after its last event.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/globals.h"
#include "watch/helper_lines.h"
#include "watch/watch.h"
#include "watch/watch_errors.h"

using namespace dirmon;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;
constexpr int kMaxGroups = 65536;

// Every line goes out through here, whole and one at a time. The status
// comes from the watch thread and the events from the dispatcher, and a
// line longer than the pipe holds at once is written in pieces while the
// window reads: no other line may land between them.
class LineOut {
 public:
  void Write(const std::string& line) {
    std::lock_guard lock(m_mutex);
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(kExitOk);  // the window went away
      done += static_cast<size_t>(n);
    }
  }

 private:
  std::mutex m_mutex;
};

void Say(const std::string& text) {
  const std::string line = "dirmon-watch-helper: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

// An absolute path of plain names: "/" or "/a/b", no "." or "..", no empty
// name.
bool PlainAbsolute(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}

// Opens `path` (plain, absolute) one name at a time from "/", each step
// with O_NOFOLLOW: a symbolic link anywhere on the way fails O_DIRECTORY
// (ENOTDIR) instead of being followed. A mount point is entered, as any
// walk of the path does. The descriptor, or -1 with errno set.
int OpenWithoutLinks(const std::string& path) {
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t start = 1; fd >= 0 && start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = next;
    start = end + 1;
  }
  return fd;
}

// The user the helper works for: pkexec's caller, or whoever ran it.
std::optional<uid_t> CallerUid() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr) return ::getuid();
  const std::string_view digits(text);
  uid_t uid = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return uid;
}

// Whether user `uid` can read and list the directory at `path` and reach it
// by that path, and finds there the very directory `opened` is. Decided by
// the kernel itself: a child takes the user's ids and groups (and so loses
// every privilege) and opens the path as the user would.
bool CallerMayRead(uid_t uid, const std::string& path, const struct stat& opened) {
  if (uid == 0) return true;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  const gid_t gid = entry.pw_gid;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > kMaxGroups) return false;
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));

  // Nothing runs but this thread yet: the child may do as it likes.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(1);
    }
    const int reached = OpenWithoutLinks(path);
    if (reached < 0) ::_exit(1);
    // Searched and read: what listing it takes.
    const int listed = ::openat(reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (listed < 0 || ::fstat(listed, &info) != 0) ::_exit(1);
    ::_exit(info.st_dev == opened.st_dev && info.st_ino == opened.st_ino ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The terminal status of the watch, handed from the watch thread to main.
struct EndNotice {
  std::mutex mutex;
  std::optional<WatchStatus> status;  // guarded by mutex
  int fd = -1;                        // written once the status is there
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    Say("需要且只能有一个目录");
    return kExitRefused;
  }
  const std::string dir = argv[1];
  const int dirFd = PlainAbsolute(dir) ? OpenWithoutLinks(dir) : -1;
  struct stat opened;
  if (dirFd < 0 || ::fstat(dirFd, &opened) != 0) {
    Say("拒绝监视：目录须为不含符号链接的绝对路径");
    return kExitRefused;
  }
  const std::optional<uid_t> caller = CallerUid();
  if (!caller || !CallerMayRead(*caller, dir, opened)) {
    Say("拒绝监视：调用者无权读取该目录");
    return kExitRefused;
  }
  ::signal(SIGPIPE, SIG_IGN);

  static LineOut out;
  static EndNotice end;
  end.fd = ::eventfd(0, EFD_CLOEXEC);
  if (end.fd < 0) {
    Say("无法监视该目录：" + WatchErrorReason(errno));
    return kExitFailed;
  }
  InitGlobals();
  SelectWatchBackend(WatchBackend::Fanotify);
  const bool started = StartWatchOfOpened(
      dirFd, dir,
      [](const Change& change) { out.Write(EventLine(change)); },
      [](const WatchStatus& status) {
        if (status.phase != WatchPhase::Ended && status.phase != WatchPhase::Failed) {
          out.Write(StatusLine(status));
          return;
        }
        // Told once every event before it is written: main stops the watch,
        // which reports what was read, and then writes it.
        {
          std::lock_guard lock(end.mutex);
          end.status = status;
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(end.fd, &one, sizeof one);
      });
  ::close(dirFd);
  if (!started) {
    Say("无法监视该目录：" + LastWatchError());
    FreeGlobals();
    return kExitFailed;
  }
  // Until the window's end of the pipe closes: nothing is ever read from it.
  // The line of a watch that ended waits there as well, for the window
  // ends the helper once it has read it.
  bool ended = false;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ended ? -1 : end.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      StopWatch();
      std::lock_guard lock(end.mutex);
      if (end.status) out.Write(StatusLine(*end.status));
      ended = true;
    }
    if (fds[0].revents == 0) continue;
    char byte;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) || ::read(STDIN_FILENO, &byte, 1) <= 0) break;
  }
  StopWatch();
  FreeGlobals();
  return kExitOk;
}
