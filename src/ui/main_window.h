// The main window "目录监控": the person picks a directory with the drive
// box, the directory box or the path box, starts and stops monitoring, and
// reads the rows of the record list, on which the record menu's commands
// act. Closing it stops the watch and ends the program.
//
// Which source watches, and what the status line says about it, is the
// monitor session's (ui/monitor_session.h); the window starts and stops it
// and renders it. Rows go from the watch into the record sink (drained by
// ListRowModel) without ever waiting for the window thread.
#pragma once

#include <string>

#include <QString>
#include <QWidget>

#include "ui/monitor_session.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace dirmon {

class DirectoryBox;
class MonitorTray;
class ListRowModel;
class RecordTools;
class ReportList;

// Texts the window shows (UTF-8).
inline constexpr char kWindowTitle[] = "目录监控";
inline constexpr char kAboutTitle[] = "About Morvel";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `dataFilesProblem`: what loading the data files found wrong (empty when
  // all is well), told in a box as the window is made.
  explicit MainWindow(const std::string& dataFilesProblem = {}, QWidget* parent = nullptr);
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

  // ---- what the window remembers (window_memory_ui.cpp) ----
  // Starts monitoring `path` (a leading "~" is the home directory) as if
  // it had been typed into the path box and the start button clicked.
  void WatchDirectoryNow(const QString& path);
  RecordTools* Tools() const { return m_tools; }

  // "显示进程…" in the tools bar: from now on (or no longer) the watch
  // names the process behind each change, in the column "进程". Where the
  // window has no privilege for that, the fanotify watch runs in
  // dirmon-watch-helper through pkexec; while it has not started, the
  // window's own watch goes on. Asked for while idle, it starts monitoring.
  void SetProcessShown(bool shown);
  bool ProcessShown() const { return m_session->ProcessShown(); }

  // The record menu "右键"; it is only ever opened as a popup.
  QMenu* RecordMenu() const { return m_menu; }
  bool Monitoring() const { return m_session->Monitoring(); }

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
  // Shows the session's state: controls, status line, process column, tray.
  void ShowSession();
  void RestoreWindowMemory();
  void ShowDirectory(const QString& directory);
  void SaveWindowMemory();
  void RememberWatchedDirectory(const QString& path);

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
  ListRowModel* m_rows = nullptr;
  RecordTools* m_tools = nullptr;  // 工具栏, under the list while open

  QMenu* m_menu = nullptr;
  QMenu* m_copyMenu = nullptr;  // 复制文本(&C)
  QAction* m_locateAction = nullptr;
  QAction* m_startAction = nullptr;
  QAction* m_stopAction = nullptr;
  QAction* m_deleteAction = nullptr;

  MonitorSession* m_session = nullptr;
  MonitorTray* m_tray = nullptr;  // made by the first start
  // As last shown: whether monitoring, the status line and its tooltip.
  bool m_monitoring = false;
  QString m_shownStatus;
  QString m_shownStatusTip;
  bool m_centred = false;
};

}  // namespace dirmon
