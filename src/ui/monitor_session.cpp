#include "ui/monitor_session.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "eventlog/event_log.h"
#include "settings/file_io.h"
#include "text/error_text.h"
#include "ui/name_text.h"
#include "ui/process_watch.h"
#include "ui/thread_wake.h"
#include "ui/window_text.h"
#include "watch/watch_backend.h"

namespace dirmon {
namespace {

constexpr char kNoPathReason[] = "没有指定目录";
constexpr char kAddingText[] = "正在添加监视…";
// The watch has stopped by itself, or could not go on: why, after it.
constexpr char kWatchStoppedText[] = "监视已停止：";

// What the status line adds while directories of the tree cannot be
// watched: how many, and the first of them.
QString UnwatchedNote(const WatchStatus& status) {
  if (status.unwatched == 0) return {};
  QStringList names;
  for (const UnwatchedPath& directory : status.firstUnwatched) names.append(Text(directory.path));
  QString note = Tr("（%1 个目录未能监视：%2").arg(status.unwatched).arg(names.join(Tr("、")));
  if (status.unwatched > static_cast<uint64_t>(names.size())) note += Tr(" 等");
  return note + Tr("）");
}

// A standing word about the watch, after the status line's text.
QString NoticeNote(const WatchStatus& status) {
  return status.notice.empty() ? QString() : Tr("（") + Tr(status.notice) + Tr("）");
}

// The status line's tooltip then: each of them with its reason.
QString UnwatchedTip(const WatchStatus& status) {
  QStringList lines;
  for (const UnwatchedPath& directory : status.firstUnwatched) {
    lines.append(Text(directory.path) + Tr("（") + Tr(directory.reason) + Tr("）"));
  }
  if (status.unwatched > static_cast<uint64_t>(lines.size())) {
    lines.append(Tr("另有 %1 个").arg(status.unwatched - static_cast<uint64_t>(lines.size())));
  }
  return lines.join(QLatin1Char('\n'));
}

// The helper as installed (DIRMON_HELPER_FROM_BIN, relative to the
// program's folder), else beside the program, as in a build folder.
std::string HelperPath() {
  const QString programDir = QCoreApplication::applicationDirPath();
  const QString installed = QDir::cleanPath(programDir + QStringLiteral("/" DIRMON_HELPER_FROM_BIN));
  if (QFileInfo(installed).isExecutable()) return QFile::encodeName(installed).toStdString();
  return QFile::encodeName(programDir + QStringLiteral("/dirmon-watch-helper")).toStdString();
}

}  // namespace

const char* MonitorSession::StateName(State state) {
  switch (state) {
    case State::Idle: return "Idle";
    case State::Watching: return "Watching";
    case State::FellBack: return "FellBack";
    case State::WatchingWithProcesses: return "WatchingWithProcesses";
    case State::AskingForHelper: return "AskingForHelper";
    case State::WatchingThroughHelper: return "WatchingThroughHelper";
  }
  return "?";
}

MonitorSession::MonitorSession(QObject* parent) : QObject(parent) {
  m_statusWake = new ThreadWake(this);
  connect(m_statusWake, &ThreadWake::woken, this, &MonitorSession::OnWatchStatus);
  m_helperWake = new ThreadWake(this);
  connect(m_helperWake, &ThreadWake::woken, this, &MonitorSession::OnHelperStatus);
}

MonitorSession::~MonitorSession() {
  // The watch's threads and the helper's reader wake this object and write
  // its mailbox: end them before any of it goes.
  EndHelper();
  StopWatch();
}

void MonitorSession::SetState(State state, const QString& text, const QString& tip) {
  m_state = state;
  m_statusText = text;
  m_statusTip = tip;
  emit changed();
}

void MonitorSession::SetProcessWish(bool shown) {
  m_processShown = shown;
  emit changed();
}

bool MonitorSession::Start(const QString& path) {
  if (Monitoring()) return true;
  // An empty path would otherwise be taken for "/" and the whole root
  // filesystem watched.
  QString reason = Tr(kNoPathReason);
  if (!path.isEmpty()) {
    m_path = path;
    if (Launch(&reason)) return true;
  }
  const QString message = Tr(kCannotWatchText) + reason;
  SetState(State::Idle, message);
  emit told(message);
  return false;
}

void MonitorSession::Stop() {
  if (!Monitoring()) return;
  EndHelper();
  StopWatch();
  m_ownWatch = false;
  SetState(State::Idle, Tr(kStoppedTip, kStateNote));
}

void MonitorSession::End() {
  EndHelper();
  StopWatch();
  m_ownWatch = false;
  SetState(State::Idle, m_statusText, m_statusTip);
}

void MonitorSession::EndWith(const QString& reason) {
  EndHelper();
  StopWatch();
  m_ownWatch = false;
  SetState(State::Idle, Tr(kWatchStoppedText) + reason);
}

void MonitorSession::SetProcessShown(bool shown) {
  if (shown == m_processShown) {
    emit changed();  // the button shows the wish again
    return;
  }
  SetProcessWish(shown);
  if (!Monitoring()) return;
  QString reason;
  if (shown) {
    // The window's own watch goes on until the helper's is ready.
    if (!Launch(&reason)) ProcessFailed(reason);
    return;
  }
  EndHelper();
  if (!StartOwnWatch(false, &reason)) {
    EndWith(reason);
    return;
  }
  SetState(State::Watching, Tr(kAddingText));
}

bool MonitorSession::Launch(QString* reason) {
  if (m_processShown) {
    const std::vector<std::string> command = HelperCommand(HelperPath());
    if (!command.empty()) {
      // The helper takes the directory's real path only; the rows keep the
      // path as given, as the window's own watch keeps it.
      const std::string given = NameBytes(m_path);
      char real[PATH_MAX];
      std::string error;
      if (::realpath(given.c_str(), real) == nullptr) {
        error = ErrorText(errno, ErrorContext::kWatchDirectory);
      } else {
        std::string shown = given;
        while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
        ThreadWake* wake = m_helperWake;
        auto helper = std::make_unique<HelperWatch>(command, real, shown, [wake] { wake->Notify(); });
        if (helper->Start(&error)) {
          EndHelper();
          m_helper = std::move(helper);
          SetState(State::AskingForHelper, Tr(kAskingPrivilegeText));
          return true;
        }
      }
      // The window's own watch goes on, or starts, without the process.
      ProcessFailed(Tr(error));
      if (m_ownWatch) return true;
      if (!StartOwnWatch(false, reason)) return false;
      SetState(State::FellBack, Tr(kAddingText) + Tr(kProcessFallbackText));
      return true;
    }
  }
  const bool withProcess = m_processShown;
  if (!StartOwnWatch(withProcess, reason)) return false;
  SetState(withProcess ? State::WatchingWithProcesses : State::Watching, Tr(kAddingText));
  return true;
}

bool MonitorSession::StartOwnWatch(bool withProcess, QString* reason) {
  const uint64_t generation = ++m_watchGeneration;
  // Runs on the watch thread: leave the status and wake the window thread,
  // never wait for it.
  auto statusRoutine = [this, generation](const WatchStatus& status) {
    {
      std::lock_guard lock(m_statusMutex);
      m_status = status;
      m_statusGeneration = generation;
    }
    m_statusWake->Notify();
  };
  SelectWatchBackend(withProcess ? WatchBackend::Fanotify : WatchBackend::Inotify);
  const bool started = StartWatch(NameBytes(m_path), EventRoutine(withProcess ? &ReportEventWithProcess : &ReportEvent),
                                  statusRoutine);
  SelectWatchBackend(WatchBackend::Inotify);
  m_ownWatch = started;
  if (!started) {
    *reason = Tr(LastWatchError());
    StopWatch();  // forget the failed start
  }
  return started;
}

void MonitorSession::StopOwnWatch() {
  if (!m_ownWatch) return;
  ++m_watchGeneration;
  StopWatch();
  m_ownWatch = false;
}

void MonitorSession::EndHelper() {
  if (m_helper != nullptr) m_helper->Stop();
  m_helper.reset();
}

void MonitorSession::ProcessFailed(const QString& reason) {
  const bool ownWatchHadProcess = m_ownWatch && m_state == State::WatchingWithProcesses;
  EndHelper();
  SetProcessWish(false);
  QString message = Tr(kProcessFailedText) + reason;
  // The box tells what failed; the status line then shows the watch that
  // goes on (or starts: a failure during the start is followed by the
  // window's own watch), noting the fallback.
  if (Monitoring() && (!m_ownWatch || ownWatchHadProcess)) {
    QString why;
    if (StartOwnWatch(false, &why)) {
      message += Tr(kProcessFallbackText);
      SetState(State::FellBack, Tr(kAddingText) + Tr(kProcessFallbackText), m_statusTip);
    } else {
      EndWith(why);
    }
  } else {
    message += Tr(kProcessFallbackText);
    SetState(Monitoring() ? State::FellBack : State::Idle, Tr(kAddingText) + Tr(kProcessFallbackText));
    // The own watch's progress so far, with the note.
    OnWatchStatus();
  }
  emit told(message);
}

void MonitorSession::OnHelperStatus() {
  if (m_helper == nullptr) return;
  const HelperWatch::State helper = m_helper->Current();
  if (helper.helperEnded || helper.phase == WatchPhase::Failed) {
    ProcessFailed(Tr(helper.reason));
    return;
  }
  if (helper.phase == WatchPhase::Ready && m_state == State::AskingForHelper) {
    // Rows from the helper first, then the window's own watch ends: a
    // change seen by both in between may show twice, none goes missing.
    m_helper->GoLive();
    StopOwnWatch();
    SetState(State::WatchingThroughHelper, Tr(kMonitoringTip));
  } else if (helper.phase == WatchPhase::Ended) {
    if (m_state == State::AskingForHelper && m_ownWatch) {
      // The window's own watch sees the same end and says so itself; till
      // then the line shows how it is coming along.
      EndHelper();
      SetState(State::Watching, m_statusText, m_statusTip);
      OnWatchStatus();
      return;
    }
    EndWith(Tr(helper.reason));
  }
}

void MonitorSession::OnWatchStatus() {
  WatchStatus status;
  {
    std::lock_guard lock(m_statusMutex);
    if (m_statusGeneration != m_watchGeneration) return;
    status = m_status;
  }
  if (!Monitoring()) return;
  // While pkexec asks for the password, the line says so, not how the
  // window's own watch, which goes on meanwhile, is coming along.
  if (m_state == State::AskingForHelper &&
      (status.phase == WatchPhase::Adding || status.phase == WatchPhase::Ready)) {
    return;
  }
  const QString fallback = m_state == State::FellBack ? Tr(kProcessFallbackText) : QString();
  switch (status.phase) {
    case WatchPhase::Adding:
      SetState(m_state,
               Tr("正在添加监视：已有 %1 个目录").arg(status.directories) + UnwatchedNote(status) +
                   NoticeNote(status) + fallback,
               UnwatchedTip(status));
      break;
    case WatchPhase::Ready:
      SetState(m_state, Tr(kMonitoringTip) + UnwatchedNote(status) + NoticeNote(status) + fallback,
               UnwatchedTip(status));
      break;
    case WatchPhase::Failed:
    case WatchPhase::Ended:
      // The watch has stopped by itself (the directory or a parent went
      // away, or a system limit was hit): back to idle, and say why. A
      // limit of the system is a failed start that was found late, and is
      // told the same way.
      EndWith(Tr(status.reason));
      if (status.phase == WatchPhase::Failed) emit told(Tr(kCannotWatchText) + Tr(status.reason));
      break;
    case WatchPhase::Idle:
      SetState(m_state, m_statusText, UnwatchedTip(status));
      break;
  }
}

}  // namespace dirmon
