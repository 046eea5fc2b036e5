// The main window "目录监控": the person picks a directory with the drive
// box, the directory box or the path box, starts and stops monitoring, and
// reads the rows of the record list, on which the record menu's commands
// act. Closing it stops the watch and ends the program.
//
// Threads: everything here runs on the window thread. The watch reports to
// it in two ways, neither of which ever waits for this thread: rows go into
// the record sink (drained by RecordRows), and the watch's status goes into
// a mutex-guarded mailbox followed by a ThreadWake.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <QWidget>

#include "watch/watch.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace dirmon {

class DirectoryBox;
class HelperWatch;
class RecordRows;
class RecordTools;
class ReportList;
class ThreadWake;

// Texts the window shows (UTF-8).
inline constexpr char kWindowTitle[] = "目录监控";
inline constexpr char kMonitoringTip[] = "正在监视";
inline constexpr char kStoppedTip[] = "取消监视";
inline constexpr char kCannotWatchText[] = "无法监视该目录：";
inline constexpr char kAboutTitle[] = "About Morvel";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- the window's handlers ----
  void InitMainWindow();
  void LayoutMainWindow();
  void OnDriveChosen();
  void OnDirectoryChosen();
  void StartMonitoring();
  void StopMonitoring();
  void OpenSettings();
  void CloseMainWindow();

  // ---- the record list's commands (record_commands.cpp) ----
  void ShowRecordMenu();
  void CopyRow();
  void CopyPath();
  void LocateFile();
  void DeleteRecord();
  void ClearRecords();
  void ShowAbout();
  void OpenMakerPage();

  // ---- keys (record_keys.cpp) ----
  // Ctrl+C in the record list: every selected row as "整行复制(&C)" copies
  // it, one line each.
  void CopySelectedRows();
  // Delete in the record list: "删除本条记录(&D)", then the row that took
  // the deleted one's place is selected, so Delete can go on.
  void DeleteSelectedRows();

  // ---- what the window remembers, the tray's menu (window_memory_ui.cpp) ----
  // Starts monitoring `path` (a leading "~" is the home directory) as if
  // it had been typed into the path box and the start button clicked.
  void WatchDirectoryNow(const QString& path);
  RecordTools* Tools() const { return m_tools; }

  // "显示进程…" in the tools bar: from now on (or no longer) the watch
  // names the process behind each change, in the column "进程". Where the
  // window has no privilege for that, the fanotify watch runs in
  // dirmon-watch-helper through pkexec; while it has not started, the
  // window's own watch goes on.
  void SetProcessShown(bool shown);
  bool ProcessShown() const { return m_processShown; }

  // The record menu "右键"; it is only ever opened as a popup.
  QMenu* RecordMenu() const { return m_menu; }
  bool Monitoring() const { return m_monitoring; }

 signals:
  // The window has been closed: the program ends.
  void closed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildRecordMenu();
  void ConnectKeys();
  void SetMonitoringState(bool monitoring);
  // `note`: the translation's comment, for a state (kStateNote).
  void ShowTrayTip(const char* tip, const char* note = nullptr);
  void OnWatchStatus();
  void RestoreWindowMemory();
  void ShowDirectory(const QString& directory);
  void SaveWindowMemory();
  void RememberWatchedDirectory(const QString& path);
  void BuildTrayMenu();
  void UpdateTrayMenu();
  void ShowFromTray();
  // Starts the window's own watch of `path`, or the helper's when the
  // process is shown and the helper is needed; false with the reason.
  bool LaunchWatch(const QString& path, QString* reason);
  bool StartOwnWatch(const QString& path, bool withProcess, QString* reason);
  void EndHelper();
  void OnHelperStatus();
  void ProcessFailed(const QString& reason);
  // "，已改用普通监视" after a fallback from the process column, else nothing.
  QString FallbackNote() const;

  // Controls, named as the window's form names them.
  QPushButton* m_startButton = nullptr;  // 开始监控
  QPushButton* m_clearButton = nullptr;  // 清空记录
  QPushButton* m_stopButton = nullptr;   // 取消监控
  QLabel* m_pathLabel = nullptr;         // 标签1
  QLineEdit* m_pathBox = nullptr;        // 编辑框1
  QComboBox* m_driveBox = nullptr;       // 驱动器框1
  DirectoryBox* m_dirBox = nullptr;      // 目录框1
  ReportList* m_list = nullptr;          // 超级列表框1
  QLabel* m_picture = nullptr;           // 图片框1
  QLabel* m_statusLine = nullptr;        // 标签_状态: the watch's progress and end
  RecordRows* m_rows = nullptr;
  RecordTools* m_tools = nullptr;  // 工具栏, under the list while open

  QMenu* m_menu = nullptr;
  QMenu* m_copyMenu = nullptr;  // 复制文本(&C)
  QAction* m_locateAction = nullptr;
  QAction* m_startAction = nullptr;
  QAction* m_stopAction = nullptr;
  QAction* m_deleteAction = nullptr;

  QSystemTrayIcon* m_tray = nullptr;  // made by the first start
  QAction* m_trayStartAction = nullptr;
  QAction* m_trayStopAction = nullptr;
  bool m_monitoring = false;
  bool m_centred = false;

  // The watch's latest status, written by the watch thread. Each start
  // gets a new generation, so a status of an earlier watch is never taken
  // for the current one's.
  std::mutex m_statusMutex;
  WatchStatus m_status;             // guarded by m_statusMutex
  uint64_t m_statusGeneration = 0;  // guarded by m_statusMutex
  uint64_t m_watchGeneration = 0;   // window thread only
  ThreadWake* m_statusWake = nullptr;

  // The process behind each change: asked for, the helper that watches for
  // the window, and whether its rows are the ones the list takes now.
  bool m_processShown = false;
  std::unique_ptr<HelperWatch> m_helper;
  bool m_helperLive = false;
  // Processes were asked for and could not be shown: the window's own watch
  // goes on without them, and the status line says so.
  bool m_fellBack = false;
  bool m_ownWatch = false;         // the window's own StartWatch runs
  bool m_ownWatchProcess = false;  // ... with fanotify, naming processes
  QString m_watchedPath;
  ThreadWake* m_helperWake = nullptr;
};

}  // namespace dirmon
