// dirmon-log: the directory monitor without a window. It starts up on the
// same data directory as the window, watches one tree with the saved switches
// and filter list, and prints every record row as a line of text.
//
// Threads: the watch engine's threads produce rows into the record list; this
// file's main thread is the only consumer. It sleeps in poll() on two
// descriptors: an eventfd that the record list's wake hook and the watch's
// status routine write to, and a signalfd for SIGINT and SIGTERM (blocked in
// every thread, so no handler runs and nothing async-signal-unsafe happens).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/program.h"
#include "app/who_rows.h"
#include "eventlog/event_log.h"
#include "eventlog/record_rows.h"
#include "eventlog/row_json.h"
#include "settings/data_directory.h"
#include "settings/data_files.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "watch/watch.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Points the data files somewhere else (tests, or a second set of settings).
constexpr const char* kDataDirVariable = "DIRMON_DATA_DIR";

constexpr std::string_view kHelp =
    "Usage: dirmon-log [--flush] [--json] [--backend auto|inotify|fanotify] [--who] DIR\n"
    "\n"
    "Watches the directory DIR and every directory below it on the same file\n"
    "system, and prints one line for each file or directory created, deleted,\n"
    "modified or renamed there, in UTF-8:\n"
    "\n"
    "  TIME,KIND,PATH\n"
    "\n"
    "the three columns of the window's record list, as its row copy command\n"
    "joins them: the local time (2010年2月6日7时29分26秒), the kind (文件被创建,\n"
    "文件被删除, 文件被修改, 文件被重命名) and the path; a rename shows\n"
    "OLD->NEW. When the kernel dropped events because its queue overflowed,\n"
    "a line of the kind 事件丢失 names DIR.\n"
    "\n"
    "Names are printed as they are, except what could fake a line or reorder\n"
    "the text: control characters (\\n, \\r, \\e, \\u0085 ...), bidirectional\n"
    "and zero-width marks (\\u202E ...) and bytes that are not UTF-8 (\\xFF)\n"
    "are printed as escapes, and a backslash as \\\\. So one line is one row.\n"
    "\n"
    "  --json    print one JSON object per line instead: \"time\" (ISO 8601\n"
    "            with the UTC offset), \"action\" (1 created, 2 deleted,\n"
    "            3 modified, 4 renamed, 256 events lost), \"kind\", \"path\",\n"
    "            and \"old\" and \"new\" for a rename. Names are exact JSON\n"
    "            strings; a row whose path is not UTF-8 gives its paths with\n"
    "            the escapes above and \"escaped\":true.\n"
    "\n"
    "It starts up like the window, on the same data files (setting.ini and\n"
    "list.edb, created with defaults on the first run): the four kinds are\n"
    "shown as the settings window's switches say, and events that the filter\n"
    "list hides are not printed. The data files live in $XDG_CONFIG_HOME/dirmon\n"
    "(~/.config/dirmon) when dirmon-log is installed; a copy run from a folder\n"
    "of your own that you can write to keeps them beside itself. The\n"
    "environment variable DIRMON_DATA_DIR names another directory for them.\n"
    "\n"
    "  --backend KIND  how to watch (also --backend=KIND):\n"
    "            inotify (the default): no privilege needed, one watch per\n"
    "            directory, all set up before \"ready\";\n"
    "            fanotify: one mark on DIR's file system; needs root\n"
    "            (CAP_SYS_ADMIN) and Linux 5.17 or later; ready at once for any\n"
    "            tree, no watch limit, knows the process behind each change,\n"
    "            and leaves out the changes dirmon-log makes itself;\n"
    "            auto: fanotify when it can run, inotify otherwise.\n"
    "            The backend that runs is then named on standard error.\n"
    "  --who     add the process behind each change (fanotify only): ,PID,COMM,EXE\n"
    "            on a line, \"pid\", \"comm\" and \"exe\" in JSON (null when not\n"
    "            known; COMM and EXE empty when the process had already ended)\n"
    "\n"
    "Output is line-buffered on a terminal and block-buffered otherwise.\n"
    "  --flush   write each batch of lines at once, also to a pipe or file\n"
    "  --help    show this text\n"
    "  --version show the version\n"
    "\n"
    "\"ready\" is printed on standard error once every directory of the tree is\n"
    "watched. SIGINT (Ctrl+C) or SIGTERM stops the watch; the lines of every\n"
    "event read so far are printed and dirmon-log exits with status 0. It\n"
    "exits with status 1 and the reason on standard error when DIR cannot be\n"
    "watched or the watch fails later, with status 0 when DIR is deleted or\n"
    "unmounted, and with status 2 on a usage error.\n";

// What the watch's status routine last said, for the main thread.
struct StatusBox {
  std::mutex mutex;
  WatchStatus status;  // guarded by mutex
  bool changed = false;  // guarded by mutex
};

void Wake(int eventFd) {
  const uint64_t one = 1;
  // The counter saturates long before it could block; a failed write only
  // means a wake-up is pending already.
  [[maybe_unused]] ssize_t written = ::write(eventFd, &one, sizeof one);
}

// Each row is one line: names that hold a line end or another control
// character are printed with escapes (RecordRow::LineText, RowJson).
void PrintRows(std::vector<dirmon::RecordRow> rows, bool json, dirmon::WhoRows* who = nullptr) {
  std::vector<std::optional<ChangeProcess>> processes;
  if (who != nullptr) processes = who->Take(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const dirmon::RecordRow& row = rows[i];
    std::string line = json ? dirmon::RowJson(row) : row.LineText();
    if (who != nullptr && json) {
      line.pop_back();  // the closing brace
      line += dirmon::WhoJsonMembers(processes[i]) + "}";
    } else if (who != nullptr) {
      line += dirmon::WhoLineText(processes[i]);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

void PrintError(std::string_view message) {
  std::string line = "dirmon-log: ";
  line.append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct Arguments {
  std::string dir;  // UTF-8, as given
  bool flush = false;
  bool json = false;
  bool who = false;
  std::optional<WatchBackend> backend;
  bool help = false;
  bool version = false;
};

// False on a usage error, which is then printed.
bool ParseArguments(int argc, char** argv, Arguments* args) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      args->help = true;
    } else if (options && arg == "--version") {
      args->version = true;
    } else if (options && arg == "--flush") {
      args->flush = true;
    } else if (options && arg == "--json") {
      args->json = true;
    } else if (options && arg == "--who") {
      args->who = true;
    } else if (options && (arg == "--backend" || arg.starts_with("--backend="))) {
      std::string_view name = arg.substr(std::min<size_t>(arg.size(), 10));
      if (arg == "--backend") name = i + 1 < argc ? argv[++i] : "";
      args->backend = ParseWatchBackend(name);
      if (!args->backend) {
        PrintError("--backend takes auto, inotify or fanotify (see --help)");
        return false;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      PrintError("unknown option " + std::string(arg) + " (see --help)");
      return false;
    } else if (args->dir.empty()) {
      args->dir = arg;
      if (args->dir.empty()) {
        PrintError("the directory is empty (see --help)");
        return false;
      }
    } else {
      PrintError("only one directory can be watched (see --help)");
      return false;
    }
  }
  if (!args->help && !args->version && args->dir.empty()) {
    PrintError("no directory given (see --help)");
    return false;
  }
  return true;
}

// `path` made absolute against the current directory, which start-up is
// about to change.
std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, &args)) return kExitUsage;
  if (args.help) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return kExitOk;
  }
  if (args.version) {
    std::fputs("dirmon-log " DIRMON_VERSION "\n", stdout);
    return kExitOk;
  }
  const std::string dir = Absolute(args.dir);
  if (const char* dataDir = std::getenv(kDataDirVariable); dataDir != nullptr && *dataDir != 0) {
    std::string absolute = Absolute(dataDir);
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    dirmon::SetDataDirectoryForTesting(absolute);
  }

  // Before any thread starts, so every thread inherits the mask and the
  // signals wait in the signalfd for the main thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    PrintError("cannot block SIGINT and SIGTERM");
    return kExitFailed;
  }
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0 || wakeFd < 0) {
    PrintError(std::string("cannot create its descriptors: ") + std::strerror(errno));
    return kExitFailed;
  }

  std::setvbuf(stdout, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, 64 * 1024);

  // The window's start-up, in its order, so a first run creates the same files.
  dirmon::StartProgram();
  if (!dirmon::LoadDataFiles()) PrintError(kStoreOpenFailedMessage);
  if (const std::string problem = dirmon::DataFilesProblem(); !problem.empty()) PrintError(problem);

  dirmon::RecordSink& rows = dirmon::RecordList();
  rows.SetWakeHook([wakeFd] { Wake(wakeFd); });
  StatusBox statusBox;
  if (args.backend) SelectWatchBackend(*args.backend);
  std::unique_ptr<dirmon::WhoRows> who = args.who ? std::make_unique<dirmon::WhoRows>() : nullptr;
  const bool started = StartWatch(
      dir, who ? who->Routine() : EventRoutine(dirmon::ReportEvent), [&statusBox, wakeFd](const WatchStatus& status) {
        {
          std::lock_guard lock(statusBox.mutex);
          statusBox.status = status;
          statusBox.changed = true;
        }
        Wake(wakeFd);
      });

  int exitCode = kExitOk;
  if (!started) {
    PrintError("无法监视该目录：" + LastWatchError());
    exitCode = kExitFailed;
  }
  bool readyShown = false;
  while (started) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      PrintError(std::string("poll failed: ") + std::strerror(errno));
      exitCode = kExitFailed;
      break;
    }
    if (fds[0].revents != 0) break;  // SIGINT or SIGTERM: stop below
    uint64_t wakes = 0;
    [[maybe_unused]] ssize_t got = ::read(wakeFd, &wakes, sizeof wakes);
    PrintRows(rows.TakeNew(), args.json, who.get());
    if (args.flush) std::fflush(stdout);

    WatchStatus status;
    {
      std::lock_guard lock(statusBox.mutex);
      if (!statusBox.changed) continue;
      statusBox.changed = false;
      status = statusBox.status;
    }
    if (status.phase == WatchPhase::Ready && !readyShown) {
      readyShown = true;
      if (args.backend) PrintError("监视方式：" + std::string(WatchBackendName(status.backend)));
      std::fputs("ready\n", stderr);
    } else if (status.phase == WatchPhase::Failed || status.phase == WatchPhase::Ended) {
      PrintError(status.reason);
      if (status.phase == WatchPhase::Failed) exitCode = kExitFailed;
      break;
    }
  }

  // Every event already read is still reported while the watch stops; print
  // those rows too before leaving.
  StopWatch();
  PrintRows(rows.TakeNew(), args.json, who.get());
  rows.SetWakeHook({});
  std::fflush(stdout);
  dirmon::EndProgram();
  ::close(wakeFd);
  ::close(signalFd);
  return exitCode;
}
