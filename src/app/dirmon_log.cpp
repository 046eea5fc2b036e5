// dirmon-log: the directory monitor without a window. It starts up on the
// same data directory as the window, watches one tree with the saved switches
// and filter list, and prints every record row as a line of text.
//
// Threads: the watch engine's threads produce rows into the record list; this
// file's main thread is the only consumer. It sleeps in poll() on two
// descriptors: an eventfd that the record list's wake hook and the watch's
// status routine write to, and a signalfd for SIGINT and SIGTERM (blocked in
// every thread, so no handler runs and nothing async-signal-unsafe happens).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/log_language.h"
#include "app/program.h"
#include "eventlog/event_log.h"
#include "eventlog/row_sink.h"
#include "eventlog/row_json.h"
#include "settings/data_directory.h"
#include "settings/data_files.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "text/error_text.h"
#include "watch/watch.h"
#include "watch/watch_backend.h"

using namespace dirmon;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Points the data files somewhere else (tests, or a second set of settings).
constexpr const char* kDataDirVariable = "DIRMON_DATA_DIR";
// Sets the bound of the output buffer in bytes (tests use a small one).
constexpr const char* kOutputLimitVariable = "DIRMON_LOG_OUTPUT_LIMIT";

// Rows formatted but not yet written are held up to this many bytes; beyond
// it no more rows are taken, the watch's dispatcher waits, and the kernel's
// queue overflows, which shows as a "事件丢失" row once output moves again.
constexpr size_t kOutputLimit = 64u << 20;
// Held rows are written once this many bytes are held (block-buffered), or
// at once (line-buffered or --flush).
constexpr size_t kOutputBlock = 64 * 1024;
// Block-buffered rows are also written once no new row has come for this
// long: a reader never waits for rows that exist while the watch is idle.
constexpr auto kIdleWrite = std::chrono::milliseconds(5);
// What a row waiting in the record sink is taken to cost.
constexpr size_t kRowEstimate = 128;
// How long rows may still be written after SIGINT or SIGTERM.
constexpr auto kStopWriteTime = std::chrono::milliseconds(500);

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
    "OLD->NEW (an arrow inside a name as -\\x3E). When the kernel dropped\n"
    "events because its queue overflowed, a line of the kind 事件丢失 names\n"
    "DIR.\n"
    "\n"
    "Names are printed as they are, except what could fake a line or reorder\n"
    "the text: control characters (\\n, \\r, \\e, \\u0085 ...), bidirectional\n"
    "and zero-width marks (\\u202E ...), the line and paragraph separators\n"
    "(\\u2028, \\u2029) and bytes that are not UTF-8 (\\xFF) are printed as\n"
    "escapes, and a backslash as \\\\. So one line is one row.\n"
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
    "shown as the settings window's switches say (all four when there is no\n"
    "options file it can read), and events that the filter list hides are not\n"
    "printed; a data directory it may only read is used as it is, and its own\n"
    "temporary files there give no lines. The data files live in\n"
    "$XDG_CONFIG_HOME/dirmon (~/.config/dirmon) when dirmon-log is installed;\n"
    "a copy run from a folder of your own that you can write to keeps them\n"
    "beside itself. The environment variable DIRMON_DATA_DIR names another\n"
    "directory for them.\n"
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
    "            known; COMM and EXE empty when the process had already ended).\n"
    "            Without --backend it takes fanotify when it can (as auto); when\n"
    "            the watch runs on inotify it says why on standard error.\n"
    "\n"
    "Output is line-buffered on a terminal and block-buffered otherwise; what\n"
    "is held is written as soon as no new line has come for 5 milliseconds.\n"
    "  --flush   write each batch of lines at once, also to a pipe or file\n"
    "  --help    show this text\n"
    "  --version show the version\n"
    "\n"
    "\"ready\" is printed on standard error once every directory of the tree is\n"
    "watched; before it, a line on standard error names each directory that\n"
    "cannot be watched (no permission, ...), which is watched as soon as it\n"
    "can be read. At most 64 MiB of lines wait for a reader that does not\n"
    "read; beyond that events are dropped and a 事件丢失 line follows.\n"
    "SIGINT (Ctrl+C) or SIGTERM stops the watch; the lines of every event\n"
    "read so far are printed and dirmon-log exits with status 0, or with\n"
    "status 1 and the number of lines not written on standard error when\n"
    "the reader does not take them within half a second. It exits with\n"
    "status 1 and the reason on standard error when DIR is not a directory,\n"
    "cannot be watched or the watch fails later, with status 0 when DIR or\n"
    "one of its parents is deleted, moved or unmounted, and with status 2 on\n"
    "a usage error.\n";

// What the watch's status routine last said, for the main thread.
struct StatusBox {
  std::mutex mutex;
  WatchStatus status;  // guarded by mutex
  bool changed = false;  // guarded by mutex
  // Every directory named as unwatched, until the main thread prints it.
  std::vector<UnwatchedPath> unwatched;  // guarded by mutex
};

void Wake(int eventFd) {
  const uint64_t one = 1;
  // The counter saturates long before it could block; a failed write only
  // means a wake-up is pending already.
  [[maybe_unused]] ssize_t written = ::write(eventFd, &one, sizeof one);
}

// Standard output without ever blocking the main thread, so a signal is
// seen however stuck the reader is. The rows are formatted into `m_held` and
// written as the descriptor takes them.
class Output {
 public:
  explicit Output(size_t flushAt) : m_flushAt(flushAt) {
    // A pipe is opened again as a description of our own that does not
    // block; the one we inherited may be shared and stays as it is. Other
    // kinds are written in pieces small enough not to block once poll()
    // says they may be written.
    struct stat info;
    const bool known = ::fstat(STDOUT_FILENO, &info) == 0;
    if (known && S_ISFIFO(info.st_mode)) {
      m_fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    m_ownFd = m_fd >= 0;
    if (!m_ownFd) m_fd = STDOUT_FILENO;
    // A file takes what it is given without waiting for anyone.
    m_whole = m_ownFd || (known && S_ISREG(info.st_mode));
  }
  ~Output() {
    if (m_ownFd) ::close(m_fd);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  int Fd() const { return m_fd; }
  size_t Held() const { return m_held.size() - m_start; }
  // Whether there is something to write now.
  bool Due() const { return Held() > 0 && (m_writeAll || Held() >= m_flushAt); }
  // Everything held is to be written, however little it is.
  void WriteAllHeld() { m_writeAll = Held() > 0; }

  // Each row is one line: names that hold a line end or another control
  // character are written with escapes (ListRow::LineText, RowJson).
  // `processes`: the process behind each row as fields of its own.
  void Add(const std::vector<dirmon::ListRow>& rows, bool json, bool processes = false) {
    if (m_start > 0 && m_start >= m_held.size() / 2) {
      m_held.erase(0, m_start);
      m_start = 0;
    }
    const dirmon::ProcessForm form = processes ? dirmon::ProcessForm::Fields : dirmon::ProcessForm::Shown;
    for (const dirmon::ListRow& row : rows) {
      const std::string line = json ? dirmon::RowJson(row, form) : row.LineText(form);
      m_held.append(line);
      m_held.push_back('\n');
    }
  }

  // Writes what the descriptor takes without waiting. False on an error
  // other than a full pipe.
  bool Write() {
    while (Held() > 0) {
      size_t size = Held();
      if (!m_whole) {
        pollfd ready{m_fd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT)) return true;
        size = std::min<size_t>(size, PIPE_BUF);
      }
      const ssize_t n = ::write(m_fd, m_held.data() + m_start, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      m_start += static_cast<size_t>(n);
    }
    m_held.clear();
    m_start = 0;
    m_writeAll = false;
    return true;
  }

  // Lines held and not written.
  size_t UnwrittenLines() const {
    return static_cast<size_t>(std::count(m_held.begin() + static_cast<ptrdiff_t>(m_start), m_held.end(), '\n'));
  }

 private:
  int m_fd = -1;
  bool m_ownFd = false;
  bool m_whole = false;  // written in one call, not in pieces after poll()
  size_t m_flushAt;
  std::string m_held;
  size_t m_start = 0;  // m_held is written up to here
  bool m_writeAll = false;
};

// Holds the watch's dispatcher while too much output waits: the event
// routine waits here before it makes its row. The main thread opens it
// for good before it stops the watch, which joins the dispatcher.
class OutputGate {
 public:
  OutputGate(size_t limit, dirmon::RowSink& rows) : m_limit(limit), m_rows(rows) {}

  // Dispatcher thread.
  void WaitForRoom() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
      return m_open || m_held + static_cast<size_t>(std::max(0, m_rows.TotalRows())) * kRowEstimate < m_limit;
    });
  }
  // Main thread: what the output holds now.
  void SetHeld(size_t held) {
    {
      std::lock_guard lock(m_mutex);
      m_held = held;
    }
    m_changed.notify_all();
  }
  bool Full(size_t held) const { return held >= m_limit; }
  void Open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }

 private:
  const size_t m_limit;
  dirmon::RowSink& m_rows;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_held = 0;    // guarded by m_mutex
  bool m_open = false;  // guarded by m_mutex
};

// The bound of held output: kOutputLimit unless the environment sets one.
size_t OutputLimit() {
  if (const char* text = std::getenv(kOutputLimitVariable); text != nullptr && *text != 0) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end != nullptr && *end == 0 && value > 0) return static_cast<size_t>(value);
  }
  return kOutputLimit;
}

// One line on standard error, already in dirmon-log's language (Say).
void PrintError(std::string_view message) {
  std::string line = "dirmon-log: ";
  line.append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct Arguments {
  std::string dir;  // UTF-8, as given
  bool flush = false;
  bool json = false;
  bool processes = false;  // --who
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
      args->processes = true;
    } else if (options && (arg == "--backend" || arg.starts_with("--backend="))) {
      std::string_view name = arg.substr(std::min<size_t>(arg.size(), 10));
      if (arg == "--backend") name = i + 1 < argc ? argv[++i] : "";
      args->backend = ParseWatchBackend(name);
      if (!args->backend) {
        PrintError(Say("--backend 只接受 auto、inotify 或 fanotify（见 --help）"));
        return false;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      PrintError(Say("未知的选项 %1（见 --help）", {arg}));
      return false;
    } else if (args->dir.empty()) {
      args->dir = arg;
      if (args->dir.empty()) {
        PrintError(Say("目录为空（见 --help）"));
        return false;
      }
    } else {
      PrintError(Say("只能监视一个目录（见 --help）"));
      return false;
    }
  }
  if (!args->help && !args->version && args->dir.empty()) {
    PrintError(Say("没有给出目录（见 --help）"));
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

// Why a step of dirmon-log's own failed, in its language.
std::string Why(int error) { return Say(ErrorText(error, ErrorContext::kWriteFile)); }

}  // namespace

int main(int argc, char** argv) {
  SetLogLanguage(LogLanguageOfEnvironment());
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
    dirmon::SetDataDirectory(absolute);
  }

  // Before any thread starts, so every thread inherits the mask and the
  // signals wait in the signalfd for the main thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    PrintError(Say("无法阻塞 SIGINT 和 SIGTERM"));
    return kExitFailed;
  }
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0 || wakeFd < 0) {
    PrintError(Say("无法创建所需的描述符：%1", {Why(errno)}));
    return kExitFailed;
  }

  // Lines go out at once on a terminal or with --flush; otherwise in blocks.
  Output output(args.flush || ::isatty(STDOUT_FILENO) ? 0 : kOutputBlock);

  // The window's start-up, in its order, so a first run creates the same files.
  dirmon::StartProgram();
  // Put together by the core, in Chinese whatever the language, as the
  // window shows it.
  if (const std::string problem = dirmon::LoadDataFiles(FrontEnd::kLog); !problem.empty()) PrintError(problem);

  dirmon::RowSink& rows = dirmon::ListRows();
  rows.SetWakeHook([wakeFd] { Wake(wakeFd); });
  OutputGate gate(OutputLimit(), rows);
  StatusBox statusBox;
  // --who needs fanotify to name a process: without a backend of the
  // person's choice it takes fanotify where it can.
  if (args.backend) {
    SelectWatchBackend(*args.backend);
  } else if (args.processes) {
    SelectWatchBackend(WatchBackend::Auto);
  }
  const std::string whyNoFanotify = args.processes ? FanotifyUnavailableReason() : std::string();
  const bool started = StartWatch(
      dir,
      [&gate, report = args.processes ? dirmon::ReportEventWithProcess : dirmon::ReportEvent](const Change& change) {
        gate.WaitForRoom();
        report(change);
      },
      [&statusBox, wakeFd](const WatchStatus& status) {
        {
          std::lock_guard lock(statusBox.mutex);
          statusBox.status = status;
          statusBox.changed = true;
          statusBox.unwatched.insert(statusBox.unwatched.end(), status.newlyUnwatched.begin(),
                                     status.newlyUnwatched.end());
        }
        Wake(wakeFd);
      });

  int exitCode = kExitOk;
  if (!started) {
    PrintError(Say("无法监视该目录：%1", {Say(LastWatchError())}));
    exitCode = kExitFailed;
  }
  // Takes the rows that wait, while the output has room for them. Rows held
  // below a block go out once the watch has been idle for a moment.
  auto lastRows = std::chrono::steady_clock::now();
  auto takeRows = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!gate.Full(output.Held())) {
      const std::vector<dirmon::ListRow> taken = rows.TakeNew();
      if (!taken.empty()) {
        output.Add(taken, args.json, args.processes);
        lastRows = now;
      }
    }
    if (!output.Due() && now - lastRows >= kIdleWrite) output.WriteAllHeld();
    if (output.Due() && !output.Write()) return false;
    gate.SetHeld(output.Held());
    return true;
  };
  bool readyShown = false;
  bool noticeShown = false;
  bool signalled = false;
  while (started) {
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {output.Fd(), POLLOUT, 0}};
    int timeout = -1;
    if (output.Held() > 0 && !output.Due()) {
      const auto idleAt = lastRows + kIdleWrite;
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(idleAt - std::chrono::steady_clock::now()).count()));
    }
    if (::poll(fds, output.Due() ? 3 : 2, timeout) < 0) {
      if (errno == EINTR) continue;
      PrintError(Say("poll 失败：%1", {Why(errno)}));
      exitCode = kExitFailed;
      break;
    }
    if (fds[0].revents != 0) {  // SIGINT or SIGTERM: stop below
      signalled = true;
      break;
    }
    if (fds[1].revents != 0) {
      uint64_t wakes = 0;
      [[maybe_unused]] ssize_t got = ::read(wakeFd, &wakes, sizeof wakes);
    }
    if (!takeRows()) {
      PrintError(Say("无法写出输出：%1", {Why(errno)}));
      exitCode = kExitFailed;
      break;
    }

    WatchStatus status;
    std::vector<UnwatchedPath> unwatched;
    {
      std::lock_guard lock(statusBox.mutex);
      if (!statusBox.changed) continue;
      statusBox.changed = false;
      status = statusBox.status;
      unwatched.swap(statusBox.unwatched);
    }
    for (const UnwatchedPath& directory : unwatched) {
      PrintError(Say("未能监视：%1（%2）", {directory.path, Say(directory.reason)}));
    }
    if (!status.notice.empty() && !noticeShown) {
      noticeShown = true;
      PrintError(Say(status.notice));
    }
    if (status.phase == WatchPhase::Ready && !readyShown) {
      readyShown = true;
      if (args.backend || args.processes) PrintError(Say("监视方式：%1", {WatchBackendName(status.backend)}));
      if (args.processes && status.backend != WatchBackend::Fanotify) {
        std::string why = whyNoFanotify;
        if (args.backend == WatchBackend::Inotify) {
          why = "选择了 --backend inotify";
        } else if (why.empty()) {
          why = "该目录所在的文件系统不支持 fanotify 监视";
        }
        PrintError(Say("--who：监视方式为 %1，无法得知进程。原因：%2", {WatchBackendName(status.backend), Say(why)}));
      }
      std::fputs("ready\n", stderr);
    } else if (status.phase == WatchPhase::Failed || status.phase == WatchPhase::Ended) {
      PrintError(Say(status.reason));
      if (status.phase == WatchPhase::Failed) exitCode = kExitFailed;
      break;
    }
  }

  // Every event already read is still reported while the watch stops; write
  // those rows too before leaving. The dispatcher may wait for room: let it
  // go first. After a signal the rows get a short while to be written, so a
  // reader that stopped reading cannot hold the program.
  gate.Open();
  StopWatch();
  output.Add(rows.TakeNew(), args.json, args.processes);
  rows.SetWakeHook({});
  auto stopBy = std::chrono::steady_clock::now() + kStopWriteTime;
  bool writeFailed = false;
  while (output.Held() > 0) {
    if (!output.Write()) {
      writeFailed = true;
      break;
    }
    if (output.Held() == 0) break;
    int timeout = -1;
    if (signalled) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stopBy - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{output.Fd(), POLLOUT, 0}, {signalFd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0 && !signalled) {
      // A signal while waiting for the reader: the same short while from now.
      signalfd_siginfo info;
      [[maybe_unused]] ssize_t got = ::read(signalFd, &info, sizeof info);
      signalled = true;
      stopBy = std::chrono::steady_clock::now() + kStopWriteTime;
    }
  }
  if (const size_t lost = output.UnwrittenLines(); lost > 0) {
    PrintError(Say("%1 行未能写出", {std::to_string(lost)}));
    exitCode = kExitFailed;
  } else if (writeFailed) {
    exitCode = kExitFailed;
  }
  dirmon::EndProgram();
  ::close(wakeFd);
  ::close(signalFd);
  return exitCode;
}
