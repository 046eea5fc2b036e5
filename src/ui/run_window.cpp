#include "ui/run_window.h"

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/artwork.h"
#include "ui/main_window.h"
#include "ui/name_text.h"

namespace dirmon {

void PrepareWindowApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("dirmon"));
  // Ties the window to its desktop entry (the Wayland app id), so the task
  // bar shows the entry's name and icon. No display name is set: Qt would
  // append it to every title ("设置 — 目录监控").
  QApplication::setDesktopFileName(QStringLiteral(DIRMON_APP_ID));
  QApplication::setWindowIcon(ProgramIcon());
  // The program speaks Chinese whatever the desktop's language: Qt's own
  // dialogs and buttons too. Without the translation (qt6-translations-l10n)
  // they stay English, and the program's own boxes still say "确定".
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

int RunMainWindow(int& argc, char** argv) {
  QApplication app(argc, argv);
  PrepareWindowApplication(app);
  // The tray icon is a window of its own on some desktops; only closing the
  // main window ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindow window;
  QObject::connect(&window, &MainWindow::closed, &app, &QApplication::quit, Qt::QueuedConnection);
  window.show();
  // `dirmon DIR`: monitoring starts at once. QApplication has taken its own
  // options out of argv by now.
  if (argc >= 2) window.WatchDirectoryNow(NameText(argv[1]));
  return QApplication::exec();
}

}  // namespace dirmon
