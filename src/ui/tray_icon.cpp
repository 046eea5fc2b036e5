/*
 * Builds the window's tray icon and its menu, and keeps both in step with monitoring. The
 * constructor wires the menu's show, start and stop entries to ShowWindow and the two request
 * signals, and "退出" straight to the window's close. ShowState is the only place that shows the
 * icon, so it stays hidden until the first call.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui/monitor_session.h"
#include "ui/window_text.h"

namespace dirmon {

MonitorTray::MonitorTray(QWidget* window) : QObject(window), m_window(window) {
  m_icon = new QSystemTrayIcon(window->windowIcon(), this);
  // The menu is a popup of the window's, so it goes with the window.
  auto* menu = new QMenu(window);
  connect(menu->addAction(Tr("显示窗口")), &QAction::triggered, this, &MonitorTray::ShowWindow);
  m_startAction = menu->addAction(Tr("开始监控"));
  connect(m_startAction, &QAction::triggered, this, &MonitorTray::startRequested);
  m_stopAction = menu->addAction(Tr("取消监视"));
  connect(m_stopAction, &QAction::triggered, this, &MonitorTray::stopRequested);
  menu->addSeparator();
  connect(menu->addAction(Tr("退出")), &QAction::triggered, window, &QWidget::close);
  m_icon->setContextMenu(menu);
  connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A click or double-click shows the window; the context menu opens by itself on its own
    // reason.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) ShowWindow();
  });
}

void MonitorTray::ShowState(bool monitoring) {
  m_startAction->setEnabled(!monitoring);
  m_stopAction->setEnabled(monitoring);
  // The window's current icon is read at each call, so a change to the window's icon appears here
  // at the next state change.
  m_icon->setIcon(m_window->windowIcon());
  m_icon->setToolTip(monitoring ? Tr(kMonitoringTip) : Tr(kStoppedTip, kStateNote));
  m_icon->show();
}

void MonitorTray::ShowWindow() {
  // A minimised window is restored with showNormal; plain show would leave it minimised.
  if (m_window->isMinimized()) m_window->showNormal();
  else m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

}  // namespace dirmon
