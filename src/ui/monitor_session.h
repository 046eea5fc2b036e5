// The main window's monitor session: which source watches the directory,
// how far it has got, and what the status line says about it.
//
// Three sources can watch for the window: its own inotify watch, its own
// fanotify watch that names the process behind each change (when the
// window runs with the privilege), and dirmon-watch-helper started through
// pkexec (HelperWatch, ui/process_watch.h), whose rows the list takes once
// its watch is ready; until then the window's own watch goes on. When the
// process cannot be shown, the session falls back to the window's own
// inotify watch and says so.
//
// Every change of state goes through SetState, which emits changed(); the
// window renders the session from that one signal (its buttons, the status
// line, the process column, the tray) and shows told() messages in a box.
//
// Threads: everything here runs on the window thread. The watch and the
// helper's reader report to it without ever waiting for it: the watch's
// status goes into a mutex-guarded mailbox, both followed by a ThreadWake.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <QObject>
#include <QString>

#include "watch/watch.h"

namespace dirmon {

class HelperWatch;
class ThreadWake;

// Texts of the session (UTF-8).
inline constexpr char kMonitoringTip[] = "正在监视";
inline constexpr char kStoppedTip[] = "取消监视";
inline constexpr char kCannotWatchText[] = "无法监视该目录：";

class MonitorSession : public QObject {
  Q_OBJECT

 public:
  enum class State {
    // Nothing watches.
    Idle,
    // The window's own inotify watch.
    Watching,
    // The same, after the process behind each change was asked for and
    // could not be shown: the status line notes the fallback.
    FellBack,
    // The window's own fanotify watch, naming the process behind each change.
    WatchingWithProcesses,
    // The helper has been started and waits for the privilege (or is
    // placing its watch); the window's own inotify watch, when one was
    // running, goes on meanwhile.
    AskingForHelper,
    // The helper's watch is ready and its rows are the ones the list takes.
    WatchingThroughHelper,
  };
  // The state's name, as tests and traces show it.
  static const char* StateName(State state);

  explicit MonitorSession(QObject* parent = nullptr);
  // Ends the helper and the watch: their threads report into this object.
  ~MonitorSession() override;
  MonitorSession(const MonitorSession&) = delete;
  MonitorSession& operator=(const MonitorSession&) = delete;

  // Starts monitoring `path` (a leading "~" already expanded) with the
  // source the process wish asks for. False, with the status line and a
  // told() message saying why, when nothing could be started; true at once
  // while monitoring.
  bool Start(const QString& path);
  // The person stops monitoring: every source ends.
  void Stop();
  // The window closes: every source ends, as Stop, but the status is kept.
  void End();
  // From now on (or no longer) the rows name the process behind each
  // change. While idle this is only noted for the next start.
  void SetProcessShown(bool shown);

  State Current() const { return m_state; }
  bool Monitoring() const { return m_state != State::Idle; }
  bool ProcessShown() const { return m_processShown; }
  // The status line and its tooltip.
  QString StatusText() const { return m_statusText; }
  QString StatusTip() const { return m_statusTip; }

 signals:
  // The state, the status line or the process wish has changed.
  void changed();
  // A message for the person, in a box titled "提示:".
  void told(const QString& message);

 private:
  // The one place the state changes; the status line changes with it.
  void SetState(State state, const QString& text, const QString& tip = {});
  void SetProcessWish(bool shown);
  // Starts the source the process wish asks for; false with the reason.
  bool Launch(QString* reason);
  bool StartOwnWatch(bool withProcess, QString* reason);
  void StopOwnWatch();
  void EndHelper();
  // The process cannot be shown: the window's own inotify watch goes on,
  // or starts, without it.
  void ProcessFailed(const QString& reason);
  // Back to idle after the watch stopped by itself, saying why.
  void EndWith(const QString& reason);
  void OnWatchStatus();
  void OnHelperStatus();

  State m_state = State::Idle;
  QString m_statusText;
  QString m_statusTip;
  QString m_path;
  bool m_processShown = false;
  // The window's own StartWatch runs (in AskingForHelper, it may or may not).
  bool m_ownWatch = false;
  std::unique_ptr<HelperWatch> m_helper;  // in AskingForHelper and WatchingThroughHelper
  ThreadWake* m_helperWake = nullptr;

  // The own watch's latest status, written by the watch thread. Each start
  // gets a new generation, so a status of an earlier watch is never taken
  // for the current one's.
  std::mutex m_statusMutex;
  WatchStatus m_status;             // guarded by m_statusMutex
  uint64_t m_statusGeneration = 0;  // guarded by m_statusMutex
  uint64_t m_watchGeneration = 0;   // window thread only
  ThreadWake* m_statusWake = nullptr;
};

}  // namespace dirmon
