/*
 * Checks what the main window remembers after it closes, and how its tray icon behaves. Each
 * restart test runs one window through WindowUnderTest, closes it, and then builds a new
 * MainWindow from LoadWindowDataFiles(). The order matters: the first window must close before the
 * second is built, because the second reads what the first left behind. The other tests cover a
 * directory saved and then deleted, "~" expanded from HOME, and the tray icon's click and menu
 * actions.
 */
#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "settings/options_file.h"
#include "settings/ini_file.h"
#include "ui/directory_box.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"

using namespace dirmon;

namespace ui_test {

// What the window keeps between runs, the directory it is started on, and
// the tray icon's click and menu.
class WindowMemoryTest : public QObject {
  Q_OBJECT
 private slots:
  void directoryPlaceAndColumnsSurviveARestart();
  void goneDirectoryFallsBackToTheRoot();
  void startsMonitoringTheDirectoryItIsGiven();
  void trayClickShowsTheWindowAndItsMenuActs();
};

namespace {

// Polls the status label until it shows the watching text, for at most kWaitMs. The tests call
// this before acting on a watch that must already be running.
void WaitUntilWatching(QWidget* window) {
  QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QLabel*>(QStringLiteral("标签_状态"))->text(),
                            QStringLiteral("正在监视"), kWaitMs);
}

template <typename T>
T* ChildOf(QWidget* window, const char* name) {
  return window->findChild<T*>(QString::fromUtf8(name));
}

}  // namespace

void WindowMemoryTest::directoryPlaceAndColumnsSurviveARestart() {
  QTemporaryDir watched;
  const QString directory = watched.path() + QStringLiteral("/目录 with space");
  QVERIFY(QDir().mkpath(directory));
  WindowUnderTest w;
  // The options file is captured before the window runs. If the file is missing or unreadable, the
  // result is an empty array, which every file starts with.
  const QByteArray optionsBefore = [] {
    QFile file(QString::fromStdString(dirmon::OptionsFilePath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  w.StartOn(directory);
  WaitUntilWatching(w.window());
  QTest::mouseClick(w.Child<QWidget>("取消监控"), Qt::LeftButton);
  w.window()->resize(900, 480);
  w.window()->move(30, 40);
  w.List()->setColumnWidth(0, 150);
  w.List()->setColumnWidth(2, 520);
  // Closing is what saves the directory, position, size and column widths that the second window
  // is checked against.
  w.window()->close();

  // The options the settings window keeps are still there, byte for byte.
  QFile options(QString::fromStdString(dirmon::OptionsFilePath()));
  QVERIFY(options.open(QIODevice::ReadOnly));
  // The check uses startsWith rather than equality, so the file may gain bytes, but its earlier
  // contents must stay unchanged as a prefix.
  QVERIFY(options.readAll().startsWith(optionsBefore));

  dirmon::MainWindow again(LoadWindowDataFiles());
  again.show();
  QVERIFY(QTest::qWaitForWindowExposed(&again));
  QCOMPARE(ChildOf<QLineEdit>(&again, "编辑框1")->text(), directory);
  QCOMPARE(ChildOf<dirmon::DirectoryBox>(&again, "目录框1")->CurrentDirectory(), directory);
  QCOMPARE(again.size(), QSize(900, 480));
  QCOMPARE(again.pos(), QPoint(30, 40));
  auto* list = ChildOf<dirmon::ReportList>(&again, "超级列表框1");
  QCOMPARE(list->columnWidth(0), 150);
  // Column 1 was never set, so it is expected at its default width of 80.
  QCOMPARE(list->columnWidth(1), 80);
  QCOMPARE(list->columnWidth(2), 520);
  // The list follows the remembered size as it follows any other (the
  // window's outer size, frame included).
  const QSize outer = again.frameGeometry().size();
  // The list size is derived from the frame size. For example, a 915x520 frame gives a 760x454
  // list.
  QCOMPARE(list->size(), QSize(outer.width() - 155, outer.height() - 66));
  again.close();
}

void WindowMemoryTest::goneDirectoryFallsBackToTheRoot() {
  auto watched = std::make_unique<QTemporaryDir>();
  WindowUnderTest w;
  w.StartOn(watched->path());
  WaitUntilWatching(w.window());
  QTest::mouseClick(w.Child<QWidget>("取消监控"), Qt::LeftButton);
  w.window()->close();
  // The directory is deleted only after the window has closed, so the saved path no longer exists
  // when the next window loads it.
  watched.reset();

  dirmon::MainWindow again(LoadWindowDataFiles());
  QCOMPARE(ChildOf<QLineEdit>(&again, "编辑框1")->text(), QStringLiteral("/"));
  QCOMPARE(ChildOf<dirmon::DirectoryBox>(&again, "目录框1")->CurrentDirectory(), QStringLiteral("/"));
  again.close();
}

void WindowMemoryTest::startsMonitoringTheDirectoryItIsGiven() {
  QTemporaryDir home;
  QVERIFY(QDir(home.path()).mkdir("work"));
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  WindowUnderTest w;
  // "~" stands for the home directory, given at start-up or typed.
  w.window()->WatchDirectoryNow(QStringLiteral("~/work"));
  // HOME is changed only for the WatchDirectoryNow call, so "~" is expanded during that call and
  // later steps see the real HOME again.
  qputenv("HOME", oldHome);
  QVERIFY(w.window()->Monitoring());
  QCOMPARE(w.Child<QLineEdit>("编辑框1")->text(), home.path() + "/work");
  WaitUntilWatching(w.window());
  QVERIFY(WriteFile(home.path() + "/work/new.txt", ""));
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), home.path()).contains("文件被创建|R/work/new.txt"), kWaitMs);
  // No message box was shown along the way.
  QVERIFY(w.messages().boxes.isEmpty());
}

void WindowMemoryTest::trayClickShowsTheWindowAndItsMenuActs() {
  QTemporaryDir watched;
  WindowUnderTest w;
  w.StartOn(watched.path());
  WaitUntilWatching(w.window());
  auto* tray = w.window()->findChild<QSystemTrayIcon*>();
  QVERIFY(tray != nullptr);
  QMenu* menu = tray->contextMenu();
  QVERIFY(menu != nullptr);
  QCOMPARE(MenuLayout(menu), QStringList({"显示窗口", "开始监控", "取消监视", "-", "退出"}));
  QAction* start = FindAction(menu, "开始监控");
  QAction* stop = FindAction(menu, "取消监视");
  // While monitoring, start is disabled and stop is enabled; triggering stop later reverses both.
  QVERIFY(!start->isEnabled());
  QVERIFY(stop->isEnabled());

  w.window()->hide();
  // Emitting activated directly stands for a click on the tray icon, with no real tray
  // interaction.
  emit tray->activated(QSystemTrayIcon::Trigger);
  QTRY_VERIFY(w.window()->isVisible());
  w.window()->showMinimized();
  FindAction(menu, "显示窗口")->trigger();
  // The show-window action also brings the window back from minimized.
  QTRY_VERIFY(!w.window()->isMinimized());

  stop->trigger();
  QVERIFY(!w.window()->Monitoring());
  QVERIFY(start->isEnabled());
  QVERIFY(!stop->isEnabled());
  start->trigger();
  QVERIFY(w.window()->Monitoring());
  WaitUntilWatching(w.window());

  // The spy is attached before quitting, so it counts the one closed signal. Quitting also hides
  // the window and stops monitoring.
  QSignalSpy closed(w.window(), &dirmon::MainWindow::closed);
  FindAction(menu, "退出")->trigger();
  QCOMPARE(closed.size(), 1);
  QVERIFY(!w.window()->isVisible());
  QVERIFY(!w.window()->Monitoring());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::WindowMemoryTest)
#include "window_memory_ui_test.moc"
