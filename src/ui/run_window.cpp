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

WindowLanguage ChooseWindowLanguage(const QStringList& uiLanguages) {
  // The desktop's list runs from the most wanted language to the least;
  // the first of the two the windows speak wins. "C" and every other
  // language are passed over.
  for (const QString& entry : uiLanguages) {
    const QString language = entry.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    if (language == QLatin1String("zh")) return WindowLanguage::Chinese;
    if (language == QLatin1String("en")) return WindowLanguage::English;
  }
  return WindowLanguage::Chinese;
}

namespace {

// Installs the translation `baseName` found in `directory` for `locale`;
// false when there is none.
bool InstallTranslation(QApplication& app, const QLocale& locale, const QString& baseName, const QString& directory) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(locale, baseName, QStringLiteral("_"), directory)) {
    delete translator;
    return false;
  }
  QApplication::installTranslator(translator);
  return true;
}

}  // namespace

void PrepareWindowApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("dirmon"));
  // Ties the window to its desktop entry (the Wayland app id), so the task
  // bar shows the entry's name and icon. No display name is set: Qt would
  // append it to every title ("设置 — 目录监控").
  QApplication::setDesktopFileName(QStringLiteral(DIRMON_APP_ID));
  QApplication::setWindowIcon(ProgramIcon());
  // On a desktop that prefers English the windows speak English, and so do
  // Qt's own dialogs and buttons (their source language). Otherwise the
  // program speaks Chinese whatever the desktop's language, Qt's own texts
  // too; without Qt's translation (qt6-translations-l10n) those stay
  // English, and the program's own boxes still say "确定".
  if (ChooseWindowLanguage(QLocale::system().uiLanguages()) == WindowLanguage::English &&
      InstallTranslation(app, QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("dirmon"),
                         QStringLiteral(":/translations"))) {
    return;
  }
  InstallTranslation(app, QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int RunMainWindow(int& argc, char** argv, const std::string& dataFilesProblem) {
  QApplication app(argc, argv);
  PrepareWindowApplication(app);
  // The tray icon is a window of its own on some desktops; only closing the
  // main window ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindow window(dataFilesProblem);
  QObject::connect(&window, &MainWindow::closed, &app, &QApplication::quit, Qt::QueuedConnection);
  window.show();
  // `dirmon DIR`: monitoring starts at once. QApplication has taken its own
  // options out of argv by now.
  if (argc >= 2) window.WatchDirectoryNow(NameText(argv[1]));
  return QApplication::exec();
}

}  // namespace dirmon
