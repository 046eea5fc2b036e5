#include "ui/run_window.h"

#include <QApplication>
#include <QFile>

#include "ui/artwork.h"
#include "ui/main_window.h"

namespace dirmon {

int RunMainWindow(int& argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("dirmon"));
  // Ties the window to its desktop entry (the Wayland app id), so the task
  // bar shows the entry's name and icon.
  QApplication::setDesktopFileName(QStringLiteral(DIRMON_APP_ID));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kWindowTitle));
  QApplication::setWindowIcon(ProgramIcon());
  // The tray icon is a window of its own on some desktops; only closing the
  // main window ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindow window;
  QObject::connect(&window, &MainWindow::closed, &app, &QApplication::quit, Qt::QueuedConnection);
  window.show();
  // `dirmon DIR`: monitoring starts at once. QApplication has taken its own
  // options out of argv by now.
  if (argc >= 2) window.WatchDirectoryNow(QFile::decodeName(argv[1]));
  return QApplication::exec();
}

}  // namespace dirmon
