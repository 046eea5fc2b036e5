// The window's watch with the process behind each change ("显示进程…").
//
// Two ways to get there, both ending in the same rows:
//   - a window that runs with CAP_SYS_ADMIN watches with fanotify itself,
//     its event routine ReportEventWithProcess;
//   - any other window runs dirmon-watch-helper with root's privilege (through
//     pkexec) and reads the helper's records from a pipe: HelperWatch, which
//     makes each record a change with its process and hands it to the same
//     routine.
// Either way each change is classified by RowOfChange as ReportEvent does it
// (switches, filter text), and its row, with the process behind it, enters
// ListRows(), so the record list, its filters and saves see them as any
// other rows.
//
// HelperWatch's pipe is read on a thread of its own, never on the window
// thread: the window learns of the helper's phase through Current() after
// its wake routine ran, and the rows through the record sink.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/events.h"
#include "watch/helper_source.h"
#include "watch/watch.h"

namespace dirmon {

// Texts the window shows for it (UTF-8).
inline constexpr char kShowProcessText[] = "显示进程…";
inline constexpr char kShowProcessTip[] = "以管理员权限监视，记下每个改动来自哪个进程";
inline constexpr char kProcessHeaderText[] = "进程";
inline constexpr char kProcessFailedText[] = "无法显示进程：";
inline constexpr char kProcessFallbackText[] = "，已改用普通监视";
inline constexpr char kAskingPrivilegeText[] = "正在请求管理员授权…";
inline constexpr char kNotAuthorizedText[] = "未获得管理员授权";
inline constexpr char kHelperRefusedText[] = "助手拒绝监视该目录";
inline constexpr char kHelperEndedText[] = "助手意外退出";
inline constexpr char kHelperGarbledText[] = "助手的输出无法识别";
inline constexpr char kHelperNotStartedText[] = "无法启动助手：";
inline constexpr char kProgramMissingText[] = "找不到该程序";
// Where pkexec is not installed, and which package brings it.
inline constexpr char kPkexecMissingText[] = "没有安装 pkexec（Debian 软件包 pkexec）";
// pkexec could ask nobody: no authentication agent runs in the session, or
// the system bus (or polkit behind it) cannot be reached. Nobody refused.
inline constexpr char kNoAgentText[] = "没有可用的身份验证代理，无法请求管理员授权";
inline constexpr char kNoAuthorityText[] = "无法连接系统总线上的授权服务（polkit），无法请求管理员授权";

class HelperWatch : private HelperLinesOut {
 public:
  struct State {
    WatchPhase phase = WatchPhase::Adding;  // as the helper's watch reports it
    std::string reason;                     // for Failed and Ended, and when the helper has ended
    bool helperEnded = false;               // the helper is gone (refused, failed, exited)
  };

  // `command` and then the directory's real path are the helper's command
  // line (the first word is looked up in PATH); rows name `shownDirectory`
  // in place of that real path, as the watched path was given. `wake` runs
  // on the reader thread whenever Current() changes, and must not wait.
  HelperWatch(std::vector<std::string> command, std::string realDirectory, std::string shownDirectory,
              std::function<void()> wake);
  ~HelperWatch() override;
  HelperWatch(const HelperWatch&) = delete;
  HelperWatch& operator=(const HelperWatch&) = delete;

  // Starts the helper. False, with the reason in `error`, when it could not
  // be run at all.
  bool Start(std::string* error);
  // From now on the helper's events become rows; until then they are
  // dropped (the window's own watch still reports them).
  void GoLive() { m_live.store(true, std::memory_order_release); }
  // Closes the helper's pipe, waits a bounded time for it to end, and joins
  // the reader. Rows not yet read are dropped.
  void Stop();

  State Current() const;

 private:
  // The reader thread: the helper's pipe run as a change source.
  void Read();
  void Changed(const Change& change) override;
  void Status(WatchPhase phase, const std::string& reason) override;
  void Reap(bool stopping);
  void SetState(const State& state);
  std::string MapPath(std::string path) const;

  const std::vector<std::string> m_command;
  const std::string m_realDirectory;
  const std::string m_shownDirectory;
  const std::function<void()> m_wake;

  pid_t m_pid = -1;
  int m_in = -1;      // the helper's standard input: closed to end it
  int m_out = -1;     // its standard output: the records
  int m_err = -1;     // its standard error: why it refused or failed
  int m_stop = -1;    // eventfd: Stop() asks the reader to end
  std::atomic<bool> m_stopping{false};
  std::thread m_reader;
  std::atomic<bool> m_live{false};
  std::string m_errText;  // reader thread only

  mutable std::mutex m_mutex;
  State m_state;  // guarded by m_mutex
};

namespace testing {
// Runs `command` in place of pkexec and the installed helper, and takes the
// helper's way even where the window could watch with fanotify itself; an
// empty command returns to the usual choice.
void UseHelperCommand(std::vector<std::string> command);
}  // namespace testing

// The command the window runs the helper with (before the directory), or
// an empty one when it watches with fanotify itself.
std::vector<std::string> HelperCommand(const std::string& helperPath);

}  // namespace dirmon
