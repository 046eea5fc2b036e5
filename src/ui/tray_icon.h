// The main window's tray icon: its tip says whether the window is
// monitoring ("正在监视" or "取消监视"), a click shows the window, and its
// menu shows the window, starts and stops monitoring, and ends the program.
// The window makes it at its first start of monitoring; on a desktop
// without a tray it is kept all the same and the window works without it.
#pragma once

#include <QObject>

class QAction;
class QSystemTrayIcon;
class QWidget;

namespace dirmon {

class MonitorTray : public QObject {
  Q_OBJECT

 public:
  // The icon of `window`, a child of it; its menu's "退出" closes the window.
  explicit MonitorTray(QWidget* window);

  // Shows the icon with the tip for the state, and enables the menu's
  // start or stop.
  void ShowState(bool monitoring);

 signals:
  void startRequested();
  void stopRequested();

 private:
  void ShowWindow();

  QWidget* m_window;
  QSystemTrayIcon* m_icon = nullptr;
  QAction* m_startAction = nullptr;
  QAction* m_stopAction = nullptr;
};

}  // namespace dirmon
