// dirmon-watch-helper DIR: the fanotify watch run with root's privilege (by
// pkexec) for a window that has none, streaming its records over a pipe.
//
// It trusts nothing it is given: exactly one argument, an absolute directory
// path that is already its own real path (no "..", no symbolic link on the
// way, no doubled or trailing "/"), so it watches the directory the window
// named and no other; everything it reports lies below it. It ends when its
// standard input (the window's end of the pipe) closes, or when its output
// can no longer be written.
//
// Output: the status and event lines of watch/helper_lines.h.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/globals.h"
#include "watch/helper_lines.h"
#include "watch/watch.h"

using namespace dirmon;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;

// Writes a whole line; a window that went away ends the helper.
void WriteLine(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(kExitOk);
    done += static_cast<size_t>(n);
  }
}

// The one directory it may watch, or an empty text with the reason printed.
std::string CheckedDirectory(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("dirmon-watch-helper: 需要且只能有一个目录\n", stderr);
    return {};
  }
  const std::string path = argv[1];
  char real[PATH_MAX];
  struct stat info;
  if (path.empty() || path[0] != '/' || ::realpath(path.c_str(), real) == nullptr || path != real ||
      ::stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fputs("dirmon-watch-helper: 拒绝监视：目录须为不含符号链接的绝对路径\n", stderr);
    return {};
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = CheckedDirectory(argc, argv);
  if (dir.empty()) return kExitRefused;
  ::signal(SIGPIPE, SIG_IGN);

  InitGlobals();
  SelectWatchBackend(WatchBackend::Fanotify);
  const bool started = StartWatch(
      dir,
      [](int32_t action, const std::string& path1, const std::string& path2) {
        WriteLine(EventLine(action, CurrentEventProcess(), path1, path2));
      },
      [](const WatchStatus& status) { WriteLine(StatusLine(status)); });
  if (!started) {
    std::string line = "dirmon-watch-helper: 无法监视该目录：" + LastWatchError() + "\n";
    std::fputs(line.c_str(), stderr);
    FreeGlobals();
    return kExitFailed;
  }
  // Until the window's end of the pipe closes: nothing is ever read from it.
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0 && errno == EINTR) continue;
    char byte;
    if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) || ::read(STDIN_FILENO, &byte, 1) <= 0) break;
  }
  StopWatch();
  FreeGlobals();
  return kExitOk;
}
