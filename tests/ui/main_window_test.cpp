/*
 * Drives the main window through WindowUnderTest and checks what it shows and does: control names,
 * captions and geometry, resizing, start-up handling of the data directory, start and stop, the
 * drive and directory boxes, and the rows a watched directory produces. Each slot builds its own
 * window, sometimes with a hook that prepares the data directory before start-up, then acts
 * through clicks, menu actions or StartOn and compares widgets, message boxes, the status label
 * and globals such as DirHandle, WatchedDir, RowCursor and the Show switches. init gives every
 * slot a new temporary directory, so watched trees never carry over. WithoutPermissionOverride
 * makes root meet file permissions, and the watch_testing hooks hold or limit the watch thread;
 * both are undone inside the slot that sets them.
 */
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "base/globals.h"
#include "eventlog/row_sink.h"
#include "settings/data_directory.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "settings/edb_file.h"
#include "ui/directory_box.h"
#include "ui/drive_list.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/settings_window.h"
#include "ui/ui_test_support.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"

using namespace dirmon;

namespace ui_test {

// The main window: controls, layout, states, start and stop, the drive and
// directory boxes, rows from a watched directory.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void controlsHaveTheirNamesCaptionsAndPlaces_data();
  void controlsHaveTheirNamesCaptionsAndPlaces();
  void recordListIsAPlainReportList();
  void resizeFollowsTheWindow_data();
  void resizeFollowsTheWindow();
  void startUpPreparesDataFilesAndShowsTheRoot();
  void storeThatCannotBeOpenedIsReported();
  void dataDirectoryThatCannotBeWrittenIsReportedOnce_data();
  void dataDirectoryThatCannotBeWrittenIsReportedOnce();
  void readOnlyDataFolderAppliesItsFiltersAndSaysSoOnce();
  void configFolderThatCannotBeMadeGivesOneBoxWithTheCause();
  void startAndStopSwitchTheStates_data();
  void startAndStopSwitchTheStates();
  void startThatFailsShowsWhyAndStaysIdle_data();
  void startThatFailsShowsWhyAndStaysIdle();
  void driveChoiceFillsPathAndDirectoryBoxes();
  void doubleClickedFolderBecomesCurrent();
  void folderWhoseNameIsNotTextIsChosenAndWatchedByItsBytes();
  void rowsShowEveryKindOfChange();
  void removedWatchedDirectoryEndsMonitoring();
  void stopWorksWhileWatchesAreAdded();
  void startOnAFileIsRefusedAndALinkIsFollowed_data();
  void startOnAFileIsRefusedAndALinkIsFollowed();
  void watchLimitShowsTheNoticeAndReturnsToIdle();
  void unwatchedDirectoriesAreCountedAndNamed();
  void movedParentEndsMonitoringWithItsReason();

 private:
  // Owned here so that each init replaces it, and QTemporaryDir removes the previous directory
  // with everything the last test created in it.
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

// Gives the visible text of buttons, labels and line edits and an empty string for anything else,
// which is why the combo box, directory box, record list and picture rows of the data table expect
// "".
QString Caption(QWidget* widget) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

// Returns a sentinel when the window has no QSystemTrayIcon child, so one QCOMPARE tells "no icon
// was ever made" apart from an icon whose tip is empty.
QString TrayTip(dirmon::MainWindow* window) {
  auto* tray = window->findChild<QSystemTrayIcon*>();
  return tray == nullptr ? QStringLiteral("<no tray icon>") : tray->toolTip();
}

// Every control and menu item that the monitoring state switches.
void ExpectState(WindowUnderTest& w, bool monitoring) {
  // Each button is checked together with its menu item, because both must switch on the same state
  // change; the input controls are disabled exactly while monitoring.
  QMenu* menu = w.window()->RecordMenu();
  QCOMPARE(w.window()->Monitoring(), monitoring);
  QCOMPARE(w.Child<QPushButton>("开始监控")->isEnabled(), !monitoring);
  QCOMPARE(FindAction(menu, "开始监视(&T)")->isEnabled(), !monitoring);
  QCOMPARE(w.Child<QPushButton>("取消监控")->isEnabled(), monitoring);
  QCOMPARE(FindAction(menu, "停止监视(&S)")->isEnabled(), monitoring);
  QCOMPARE(w.Child<QLineEdit>("编辑框1")->isEnabled(), !monitoring);
  QCOMPARE(w.Child<QComboBox>("驱动器框1")->isEnabled(), !monitoring);
  QCOMPARE(w.Child<dirmon::DirectoryBox>("目录框1")->isEnabled(), !monitoring);
  // The clear button is the one control enabled in both states.
  QVERIFY(w.Child<QPushButton>("清空记录")->isEnabled());
}

// Searches the whole tree for an exact text match and returns null unless exactly one item
// matches, so an ambiguous or missing name fails the caller's check instead of picking an
// arbitrary item.
QTreeWidgetItem* ItemWithPath(dirmon::DirectoryBox* box, const QString& text) {
  const QList<QTreeWidgetItem*> found = box->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.size() == 1 ? found.first() : nullptr;
}

// Scrolls first so the item's rectangle lies inside the viewport; a centre point outside it would
// send the clicks to nothing.
void DoubleClick(dirmon::DirectoryBox* box, QTreeWidgetItem* item) {
  box->scrollToItem(item);
  const QPoint point = box->visualItemRect(item).center();
  // A person's double click: a click, then the second press that the
  // platform reports as a double click.
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, point);
  QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, point);
}

// Collects the column-0 texts of the direct children in tree order, so the caller checks both
// which folders are listed and how they are sorted.
QStringList ChildTexts(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts.append(item->child(i)->text(0));
  return texts;
}

}  // namespace

void MainWindowTest::init() { m_watched = std::make_unique<QTemporaryDir>(); }

// Places are in window coordinates, since the test also requires each control to be a direct child
// of the window.
void MainWindowTest::controlsHaveTheirNamesCaptionsAndPlaces_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("place");
  QTest::newRow("start button") << "开始监控" << "QPushButton" << "开始监控" << QRect(572, 4, 72, 24);
  QTest::newRow("clear button") << "清空记录" << "QPushButton" << "清空记录" << QRect(650, 4, 72, 24);
  // This row checks object name and caption separately, and the two differ here.
  QTest::newRow("stop button") << "取消监控" << "QPushButton" << "取消监视" << QRect(728, 4, 72, 24);
  QTest::newRow("label") << "标签1" << "QLabel" << "监控指定目录：" << QRect(148, 5, 89, 24);
  QTest::newRow("path box") << "编辑框1" << "QLineEdit" << "/" << QRect(233, 6, 332, 22);
  QTest::newRow("drive box") << "驱动器框1" << "QComboBox" << "" << QRect(3, 8, 139, 20);
  // Laid out once right after creation: 305 - 65 high.
  QTest::newRow("directory box") << "目录框1" << "dirmon::DirectoryBox" << "" << QRect(3, 32, 137, 240);
  QTest::newRow("record list") << "超级列表框1" << "dirmon::ReportList" << "" << QRect(144, 32, 655, 305);
  QTest::newRow("picture") << "图片框1" << "QLabel" << "" << QRect(3, 276, 137, 61);
}

// Besides the control from the data row, every case also checks the window title and the outer
// size of 810 x 371.
void MainWindowTest::controlsHaveTheirNamesCaptionsAndPlaces() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QString, caption);
  QFETCH(QRect, place);
  WindowUnderTest w;
  QCOMPARE(w.window()->windowTitle(), QStringLiteral("目录监控"));
  // The outer size, frame included (the offscreen platform draws a frame).
  QCOMPARE(w.window()->frameGeometry().size(), QSize(810, 371));
  auto* widget = w.window()->findChild<QWidget*>(name);
  QVERIFY(widget != nullptr);
  // On failure the message shows the class the control really has.
  QVERIFY2(widget->inherits(kind.toLatin1()), widget->metaObject()->className());
  QCOMPARE(widget->parentWidget(), w.window());
  QCOMPARE(widget->geometry(), place);
  QCOMPARE(Caption(widget), caption);
}

// Checks that the record list is a three-column table with fixed headers, selection and edit
// settings, and that the picture, cursor and window icon are set.
void MainWindowTest::recordListIsAPlainReportList() {
  WindowUnderTest w;
  dirmon::ReportList* list = w.List();
  QAbstractItemModel* model = list->model();
  QCOMPARE(model->columnCount(), 3);
  const QStringList headers = {"时间", "类型值", "文件路径"};
  const int widths[] = {170, 80, 400};
  for (int column = 0; column < 3; ++column) {
    QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers[column]);
    // The time column is wider where the font needs more for a whole time
    // (window_texts_test.cpp).
    if (column == dirmon::kTimeColumn) {
      // Only a lower bound for the time column: at least 170 pixels.
      QVERIFY(list->columnWidth(column) >= widths[column]);
    } else {
      QCOMPARE(list->columnWidth(column), widths[column]);
    }
  }
  QVERIFY(list->horizontalHeader()->isVisible());
  // No clickable header and no sorting, so rows stay in the order they were added.
  QVERIFY(!list->horizontalHeader()->sectionsClickable());
  QVERIFY(!list->isSortingEnabled());
  QVERIFY(list->showGrid());
  QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
  QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  auto* picture = w.Child<QLabel>("图片框1");
  // The picture's pixmap has exactly the label's 137 x 61 size.
  QCOMPARE(picture->pixmap().size(), QSize(137, 61));
  QCOMPARE(picture->cursor().shape(), Qt::PointingHandCursor);
  QCOMPARE(w.window()->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
  // The window has no QMenuBar; the menu items used by the other tests are reached through
  // RecordMenu.
  QVERIFY(w.window()->findChild<QMenuBar*>() == nullptr);
}

// The expected numbers follow fixed margins from the outer size: list width is width minus 155 and
// list height is height minus 66 (1000 x 500 gives 845 x 434), the directory box is height minus
// 131 high (500 gives 369), and the picture's top is height minus 95 (500 gives 405). At 120 x 90
// the width 120 - 155 and the box height 90 - 131 are held at 0, while the picture top 90 - 95 =
// -5 is not clamped.
void MainWindowTest::resizeFollowsTheWindow_data() {
  QTest::addColumn<QSize>("window");
  QTest::addColumn<QSize>("list");
  QTest::addColumn<int>("dirBoxHeight");
  QTest::addColumn<int>("pictureTop");
  QTest::newRow("1000 x 500") << QSize(1000, 500) << QSize(845, 434) << 369 << 405;
  QTest::newRow("back to 810 x 371") << QSize(810, 371) << QSize(655, 305) << 240 << 276;
  QTest::newRow("very small: sizes held at zero") << QSize(120, 90) << QSize(0, 24) << 0 << -5;
}

void MainWindowTest::resizeFollowsTheWindow() {
  QFETCH(QSize, window);
  QFETCH(QSize, list);
  QFETCH(int, dirBoxHeight);
  QFETCH(int, pictureTop);
  WindowUnderTest w;
  // The sizes are outer sizes, frame included (the offscreen platform draws
  // a frame).
  const QSize frame = w.window()->frameGeometry().size() - w.window()->size();
  w.window()->resize(QSize(1000, 500) - frame);  // from another size, so every case changes something
  w.window()->resize(window - frame);
  // QTRY, because the new size may arrive after resize returns.
  QTRY_COMPARE(w.window()->frameGeometry().size(), window);
  QCOMPARE(w.List()->size(), list);
  // The list's origin and the top-row controls keep their places at every size; only sizes and the
  // picture's top follow the window.
  QCOMPARE(w.List()->pos(), QPoint(144, 32));
  QCOMPARE(w.Child<QWidget>("目录框1")->geometry(), QRect(3, 32, 137, dirBoxHeight));
  QCOMPARE(w.Child<QWidget>("图片框1")->geometry(), QRect(3, pictureTop, 137, 61));
  QCOMPARE(w.Child<QWidget>("开始监控")->geometry(), QRect(572, 4, 72, 24));
  QCOMPARE(w.Child<QWidget>("编辑框1")->geometry(), QRect(233, 6, 332, 22));
  QCOMPARE(w.Child<QWidget>("驱动器框1")->geometry(), QRect(3, 8, 139, 20));
}

// Start-up with an ordinary data directory: no box, both data files created, the defaults read so
// the four Show switches add up to 4, and every box set to "/".
void MainWindowTest::startUpPreparesDataFilesAndShowsTheRoot() {
  WindowUnderTest w;
  QVERIFY(w.messages().boxes.isEmpty());
  QVERIFY(QFile::exists(w.DataDir() + "/setting.ini"));
  QVERIFY(QFile::exists(w.DataDir() + "/list.edb"));
  QCOMPARE(ShowCreated.load() + ShowModified.load() + ShowDeleted.load() + ShowRenamed.load(), 4);

  QCOMPARE(w.Child<QLineEdit>("编辑框1")->text(), QStringLiteral("/"));
  auto* dirBox = w.Child<dirmon::DirectoryBox>("目录框1");
  QCOMPARE(dirBox->Root(), QStringLiteral("/"));
  QCOMPARE(dirBox->CurrentDirectory(), QStringLiteral("/"));
  QCOMPARE(dirBox->currentItem()->text(0), QStringLiteral("/"));

  // The drive box shows the filesystem of the program's own directory.
  char cwd[4096];
  // The drive box is expected to preselect the filesystem that holds the current directory;
  // DriveOf returns a negative index when no drive matches, which fails the check at once.
  QVERIFY(::getcwd(cwd, sizeof cwd) != nullptr);
  const std::vector<dirmon::DriveItem> drives = dirmon::SystemDrives();
  const int own = dirmon::DriveOf(drives, cwd);
  QVERIFY(own >= 0);
  auto* driveBox = w.Child<QComboBox>("驱动器框1");
  // One combo entry per drive from SystemDrives.
  QCOMPARE(driveBox->count(), int(drives.size()));
  QCOMPARE(driveBox->currentText(), QString::fromStdString(drives[size_t(own)].text));

  // Idle after start-up, and no tray icon until a start succeeds.
  ExpectState(w, false);
  QCOMPARE(TrayTip(w.window()), QStringLiteral("<no tray icon>"));
}

namespace {
// Root reads and writes every directory; with these two capabilities out
// of this thread's effective set (and so out of the watch threads it
// starts), it meets file permissions as an ordinary user does. Puts them
// back when it goes.
class WithoutPermissionOverride {
 public:
  // Acts only when the effective user is root; otherwise the process already meets permissions as
  // an ordinary user and nothing is changed. The current sets are saved first, so the destructor
  // can put back exactly what was there.
  WithoutPermissionOverride() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    // Both capability numbers are below 32, so their bits sit in the first of the two version-3
    // data words; only the effective set changes, the permitted set stays.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // Records whether the drop took effect, so the destructor restores only what this object
    // changed.
    m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
  }
  // Raising the effective set back is allowed because the permitted set was never reduced.
  ~WithoutPermissionOverride() {
    if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
  }

 private:
  // Version 3 with pid 0 addresses the calling thread.
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 moves capabilities in two 32-bit data words.
  __user_cap_data_struct m_saved[2]{};
  bool m_dropped = false;
};
}  // namespace

// The hook runs before the window starts, placing a directory where the store file belongs.
void MainWindowTest::storeThatCannotBeOpenedIsReported() {
  // A directory where the store should be: nothing is written over it, and
  // it cannot be opened. The start says so once, with the real reason; the
  // settings window, when it opens, gives the store's own message.
  WindowUnderTest w([](const QString& dataDir) { QVERIFY(QDir(dataDir).mkdir("list.edb")); });
  using Box = QPair<QString, QString>;
  // Exactly one box, with the store's path and the cause in its text.
  QCOMPARE(w.messages().boxes,
           QList<Box>{Box(QStringLiteral("提示:"), QStringLiteral("无法读取过滤列表：") + w.DataDir() +
                                                      QStringLiteral("/list.edb（同名的目录占用了文件名）。\n过滤列表中的条目不起作用。"))});
  // The options are still read afterwards, and the window works.
  QCOMPARE(ShowCreated.load(), 1);
  ExpectState(w, false);
  // Opening the settings window adds a second box with the store's own message; the first stays
  // unchanged.
  dirmon::SettingsWindow* settings = dirmon::OpenSettingsWindow(w.window());
  QCOMPARE(w.messages().boxes.size(), 2);
  QCOMPARE(w.messages().boxes[1],
           Box(QStringLiteral("提示:"), QStringLiteral("打开数据库失败,请检查目录下 list.edb 是否存在！")));
  settings->close();
}

// Two ways the data directory cannot be written: it was removed, or it is read-only.
void MainWindowTest::dataDirectoryThatCannotBeWrittenIsReportedOnce_data() {
  QTest::addColumn<bool>("readOnly");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing") << false << QStringLiteral("目录不存在");
  QTest::newRow("read-only") << true << QStringLiteral("没有写入权限");
}

// The hook makes the data directory unusable before the window starts; the expected box names the
// directory and the case's reason.
void MainWindowTest::dataDirectoryThatCannotBeWrittenIsReportedOnce() {
  // Where no data file can be created, the window used to show only the
  // store's box and then no rows at all, without a word about why.
  QFETCH(bool, readOnly);
  QFETCH(QString, reason);
  QString dir;
  // Held in an optional so the hook can create it and it still lives while the window starts;
  // reset puts root's capabilities back.
  std::optional<WithoutPermissionOverride> asOrdinaryUser;
  WindowUnderTest w([&](const QString& dataDir) {
    dir = dataDir;
    if (readOnly) {
      // Mode 0555: entries can be read and listed but nothing created.
      QVERIFY(QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
      asOrdinaryUser.emplace();
    } else {
      QVERIFY(QDir(dataDir).removeRecursively());
    }
  });
  // Capabilities return as soon as the window is built, before any check can end the slot.
  asOrdinaryUser.reset();
  using Box = QPair<QString, QString>;
  // One box, not the store's message first: the store is missing because
  // it could not be created, and that is said.
  const QList<Box> expected = {
      {QStringLiteral("提示:"),
       QStringLiteral("数据目录无法写入：") + dir + QStringLiteral("\n未能创建 setting.ini 和 list.edb（") + reason +
           QStringLiteral("）。\n在设置窗口中勾选要显示的事件并确定之前，不会显示任何事件。")},
  };
  // The exact list, so a store box before this one fails the test.
  QCOMPARE(w.messages().boxes, expected);
  // The switches stay off until they are switched on; the window works.
  for (int shown : {ShowCreated.load(), ShowModified.load(), ShowDeleted.load(), ShowRenamed.load()}) {
    QCOMPARE(shown, 0);
  }
  ExpectState(w, false);
  // In the read-only case the window wrote nothing into the directory.
  if (readOnly) QVERIFY(QDir(dir).isEmpty());
}

// The hook fills the data directory with a store holding one filter entry and with option
// defaults, then makes both files and the directory read-only before the window reads them.
void MainWindowTest::readOnlyDataFolderAppliesItsFiltersAndSaysSoOnce() {
  // readable setting.ini and list.edb in a folder without write permission:
  // the start said list.edb was missing and no filter entry applied.
  QTemporaryDir watched;
  const QString root = watched.path();
  QVERIFY(QDir(root).mkdir(QStringLiteral("hidden")));
  std::optional<WithoutPermissionOverride> asOrdinaryUser;
  WindowUnderTest w([&](const QString& dataDir) {
    // The data directory must be set first, because the store path and option file are derived
    // from it.
    dirmon::SetDataDirectory(dataDir.toStdString());
    dirmon::EnsureFilterStore();
    dirmon::WriteOptionDefaults();
    QVERIFY(dirmon::OpenStore(dirmon::FilterStorePath()));
    QVERIFY(dirmon::AddBlankRecord());
    // The filter entry is the hidden folder's path with a trailing slash, stored in GBK through
    // ToGbk.
    QVERIFY(dirmon::WriteField(dirmon::kFilterField, ToGbk(root + QStringLiteral("/hidden/"))));
    // The store is closed before its permissions are taken away.
    dirmon::CloseStore();
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    for (const char* file : {"setting.ini", "list.edb"}) {
      QVERIFY(QFile::setPermissions(dataDir + QStringLiteral("/") + QString::fromUtf8(file), readOnly));
    }
    QVERIFY(QFile::setPermissions(dataDir, readOnly | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                               QFileDevice::ExeOther));
    asOrdinaryUser.emplace();
  });
  // value(0) gives an empty pair when there is no box, so the failure message cannot index past
  // the end.
  QVERIFY2(w.messages().boxes.isEmpty(), qPrintable(w.messages().boxes.value(0).second));

  w.StartOn(root);
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
  // secret is created before shown, so once shown's row is there no row may name secret.
  QVERIFY(WriteFile(root + QStringLiteral("/hidden/secret"), "x"));
  QVERIFY(WriteFile(root + QStringLiteral("/shown"), "x"));
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains(QStringLiteral("文件被创建|R/shown")), kWaitMs);
  for (const QString& line : RowLines(w.List(), root)) QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));

  // The settings window shows the list, says once why it cannot be changed,
  // and offers no command that would change it.
  dirmon::SettingsWindow* settings = dirmon::OpenSettingsWindow(w.window());
  using Box = QPair<QString, QString>;
  // Opening the settings window gives exactly one box, naming the data directory.
  QCOMPARE(w.messages().boxes,
           QList<Box>{Box(QStringLiteral("提示:"), QStringLiteral("设置无法保存：") + w.DataDir() +
                                                      QStringLiteral("（没有写入权限）。\n过滤列表只能查看，监视选项的修改只在本次运行中有效。"))});
  auto* list = settings->findChild<dirmon::ReportList*>(QStringLiteral("超级列表框1"));
  // The one row is the filter entry written by the hook.
  QCOMPARE(list->RowCount(), 1);
  // These buttons are disabled while the folder is read-only; 按钮5 stays enabled.
  for (const char* name : {"按钮1", "按钮2", "按钮4", "按钮6"}) {
    QVERIFY2(!settings->findChild<QPushButton*>(QString::fromUtf8(name))->isEnabled(), name);
  }
  QVERIFY(settings->findChild<QPushButton*>(QStringLiteral("按钮5"))->isEnabled());
  settings->close();
  // Closing the window adds no box.
  QCOMPARE(w.messages().boxes.size(), 1);
  asOrdinaryUser.reset();
}

// With HOME pointed at a folder whose .config is read-only and XDG_CONFIG_HOME unset, the data
// directory has to be made inside that .config and cannot be.
void MainWindowTest::configFolderThatCannotBeMadeGivesOneBoxWithTheCause() {
  // An installed program, ~/.config that may not be written, no dirmon
  // folder: the start showed the store's box and then one that said the
  // folder was missing. One box now, with the cause.
  QTemporaryDir home;
  QVERIFY(QDir(home.path()).mkdir(QStringLiteral(".config")));
  QVERIFY(QFile::setPermissions(home.path() + QStringLiteral("/.config"),
                                QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther));
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  // Kept separately because qgetenv gives an empty value both for an unset variable and a variable
  // set to empty.
  const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qunsetenv("XDG_CONFIG_HOME");
  // Clears any data directory set earlier, so the window derives its own from the environment.
  dirmon::SetDataDirectory({});
  dirmon::SetProgramDirectoryForTesting("/usr/bin");
  // The guard restores the environment and the global filter text and switches even when a check
  // below fails, so later tests start from the same state.
  const auto restore = qScopeGuard([&] {
    dirmon::SetProgramDirectoryForTesting({});
    qputenv("HOME", oldHome);
    if (hadConfig) qputenv("XDG_CONFIG_HOME", oldConfig);
    FilterText->Store({});
    ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 0;
  });
  // The MessageLog exists before the window is made, so it records the start-up boxes.
  MessageLog messages;
  {
    // Capabilities are dropped only while the window is built and closed.
    WithoutPermissionOverride asOrdinaryUser;
    auto window = MakeMainWindow();
    window->close();
  }
  const QString dir = home.path() + QStringLiteral("/.config/dirmon");
  using Box = QPair<QString, QString>;
  QCOMPARE(messages.boxes,
           QList<Box>{Box(QStringLiteral("提示:"),
                          QStringLiteral("数据目录无法创建：") + dir +
                              QStringLiteral("（没有写入权限）。\n在设置窗口中勾选要显示的事件并确定之前，不会显示任何事件。"))});
  // Nothing, not even an empty dirmon folder, is left in .config.
  QVERIFY(QDir(home.path() + QStringLiteral("/.config")).isEmpty());
}

// The third row checks that a start by button can be stopped from the menu.
void MainWindowTest::startAndStopSwitchTheStates_data() {
  QTest::addColumn<bool>("startFromMenu");
  QTest::addColumn<bool>("stopFromMenu");
  QTest::newRow("buttons") << false << false;
  QTest::newRow("menu items") << true << true;
  QTest::newRow("button, then menu item") << false << true;
}

void MainWindowTest::startAndStopSwitchTheStates() {
  QFETCH(bool, startFromMenu);
  QFETCH(bool, stopFromMenu);
  WindowUnderTest w;
  QMenu* menu = w.window()->RecordMenu();
  // The path box holds the directory that a start watches.
  w.Child<QLineEdit>("编辑框1")->setText(m_watched->path());
  if (startFromMenu) {
    FindAction(menu, "开始监视(&T)")->trigger();
  } else {
    QTest::mouseClick(w.Child<QPushButton>("开始监控"), Qt::LeftButton);
  }
  ExpectState(w, true);
  QCOMPARE(TrayTip(w.window()), QStringLiteral("正在监视"));
  // A started watch has a positive DirHandle, and WatchedDir carries a trailing slash.
  QVERIFY(DirHandle > 0);
  QCOMPARE(QString::fromStdString(WatchedDir), m_watched->path() + "/");
  // The state switches at once, while the status line reaches its watching text only after the
  // watch thread reports.
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);

  if (stopFromMenu) {
    FindAction(menu, "停止监视(&S)")->trigger();
  } else {
    QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
  }
  ExpectState(w, false);
  QCOMPARE(TrayTip(w.window()), QStringLiteral("取消监视"));
  // Stopping sets DirHandle back to 0.
  QCOMPARE(DirHandle, 0);
  QVERIFY(w.messages().boxes.isEmpty());
  // The path box keeps what was watched, ready for the next start.
  QCOMPARE(w.Child<QLineEdit>("编辑框1")->text(), m_watched->path());
}

// A nested path under a missing folder, and an empty path box.
void MainWindowTest::startThatFailsShowsWhyAndStaysIdle_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing directory") << "missing/inner" << "目录不存在";
  QTest::newRow("empty path box") << "" << "没有指定目录";
}

void MainWindowTest::startThatFailsShowsWhyAndStaysIdle() {
  QFETCH(QString, path);
  QFETCH(QString, reason);
  // A nonempty name becomes a path inside the temporary directory; an empty one stays empty to
  // test the empty box.
  if (!path.isEmpty()) path = m_watched->filePath(path);
  WindowUnderTest w;
  w.StartOn(path);
  ExpectState(w, false);
  QCOMPARE(w.messages().boxes.size(), 1);
  QCOMPARE(w.messages().boxes[0].first, QStringLiteral("提示:"));
  QCOMPARE(w.messages().boxes[0].second, QStringLiteral("无法监视该目录：") + reason);
  QCOMPARE(DirHandle, 0);
  // A start that did not happen adds no tray icon.
  QCOMPARE(TrayTip(w.window()), QStringLiteral("<no tray icon>"));
  // A failed start adds no rows.
  QCOMPARE(w.List()->RowCount(), 0);
}

void MainWindowTest::driveChoiceFillsPathAndDirectoryBoxes() {
  WindowUnderTest w;
  auto* driveBox = w.Child<QComboBox>("驱动器框1");
  auto* dirBox = w.Child<dirmon::DirectoryBox>("目录框1");
  auto* pathBox = w.Child<QLineEdit>("编辑框1");
  QVERIFY(driveBox->count() > 0);
  // Before each choice the path and directory boxes are set elsewhere, so every index must change
  // them. setCurrentIndex does not emit activated, which is why the signal is sent by hand.
  for (int index = 0; index < driveBox->count(); ++index) {
    pathBox->setText("elsewhere");
    dirBox->SetCurrentDirectory("/", m_watched->path());
    driveBox->setCurrentIndex(index);
    emit driveBox->activated(index);  // what the box does when a person picks an item
    // Each item's data holds its mount point, which must fill the path box, the tree's root, its
    // current directory and its top item.
    const QString mountPoint = driveBox->itemData(index).toString();
    QCOMPARE(pathBox->text(), mountPoint);
    QCOMPARE(dirBox->Root(), mountPoint);
    QCOMPARE(dirBox->CurrentDirectory(), mountPoint);
    QCOMPARE(dirBox->topLevelItem(0)->text(0), mountPoint);
  }
}

void MainWindowTest::doubleClickedFolderBecomesCurrent() {
  const QString root = m_watched->path();
  QDir dir(root);
  // A space, non-ASCII text, a hidden name and a capital letter, plus a file and a link below, set
  // up the sorting and filtering checks.
  for (const char* name : {"b dir", "中文目录", ".hidden", "A"}) QVERIFY(dir.mkpath(QString::fromUtf8(name)));
  QVERIFY(dir.mkpath("b dir/inner"));
  QVERIFY(WriteFile(dir.filePath("file.txt"), "x"));
  QVERIFY(QFile::link(dir.filePath("A"), dir.filePath("link")));

  WindowUnderTest w;
  auto* dirBox = w.Child<dirmon::DirectoryBox>("目录框1");
  auto* pathBox = w.Child<QLineEdit>("编辑框1");
  dirBox->SetCurrentDirectory("/", root);
  // The box changed from code and did not tell the path box.
  QCOMPARE(pathBox->text(), QStringLiteral("/"));  // set from the program: no notification

  // The chain from "/" down to the directory, then its sub-folders only:
  // hidden ones too, files and symbolic links not.
  QTreeWidgetItem* current = dirBox->currentItem();
  QCOMPARE(current->text(0), QFileInfo(root).fileName());
  // Sorted, with the hidden folder; file.txt and the link to A are not listed.
  QCOMPARE(ChildTexts(current), QStringList({".hidden", "A", "b dir", "中文目录"}));
  QCOMPARE(dirBox->topLevelItem(0)->text(0), QStringLiteral("/"));

  DoubleClick(dirBox, ItemWithPath(dirBox, "b dir"));
  QCOMPARE(pathBox->text(), root + "/b dir");
  QCOMPARE(dirBox->CurrentDirectory(), root + "/b dir");
  QCOMPARE(ChildTexts(dirBox->currentItem()), QStringList({"inner"}));

  // Double-clicking the temporary directory's own item.
  DoubleClick(dirBox, ItemWithPath(dirBox, QFileInfo(root).fileName()));
  QCOMPARE(pathBox->text(), root);  // no trailing "/"

  DoubleClick(dirBox, dirBox->topLevelItem(0));
  QCOMPARE(pathBox->text(), QStringLiteral("/"));  // the root stays "/"
  QCOMPARE(dirBox->currentItem(), dirBox->topLevelItem(0));
}

// A name with byte 0xFF and a line break cannot be held in a QString, so the folder is made and
// written with raw system calls.
void MainWindowTest::folderWhoseNameIsNotTextIsChosenAndWatchedByItsBytes() {
  // A byte that is not UTF-8, and a line end: shown as escapes, opened and
  // watched by the exact name.
  const std::string root = QFile::encodeName(m_watched->path()).toStdString();
  const std::string odd = root + "/bad\xff\nname";
  QCOMPARE(::mkdir(odd.c_str(), 0755), 0);

  WindowUnderTest w;
  auto* dirBox = w.Child<dirmon::DirectoryBox>("目录框1");
  dirBox->SetCurrentDirectory("/", m_watched->path());
  // The tree shows the bytes as backslash escapes, and the item is found by that escaped text.
  QTreeWidgetItem* item = ItemWithPath(dirBox, QStringLiteral("bad\\xFF\\nname"));
  QVERIFY2(item != nullptr, qPrintable(ChildTexts(dirBox->currentItem()).join("|")));
  DoubleClick(dirBox, item);
  QCOMPARE(dirBox->currentItem()->text(0), QStringLiteral("bad\\xFF\\nname"));

  // The start takes the directory chosen in the tree.
  QTest::mouseClick(w.Child<QPushButton>("开始监控"), Qt::LeftButton);
  ExpectState(w, true);
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
  const int fd = ::open((odd + "/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  QVERIFY(fd >= 0);
  ::close(fd);
  // The row holds the name's exact bytes (shown with escapes).
  const auto rowOfFile = [&] {
    for (int row = 0; row < w.List()->RowCount(); ++row) {
      if (w.List()->GetCellText(row, dirmon::kPathColumn) == odd + "/f") return row;
    }
    return -1;
  };
  QTRY_VERIFY_WITH_TIMEOUT(rowOfFile() >= 0, kWaitMs);
  // rowOfFile runs again here; the row was found by the QTRY above.
  QCOMPARE(FromUtf8(w.List()->GetCellText(rowOfFile(), dirmon::kKindColumn)), QStringLiteral("文件被创建"));
}

// One file is created, written again, renamed, then removed, and a folder is made; each step must
// give its row in order.
void MainWindowTest::rowsShowEveryKindOfChange() {
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  ExpectState(w, true);
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);

  QVERIFY(WriteFile(root + "/a.txt", "one"));
  // The second write happens only after the creation row is shown.
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains("文件被创建|R/a.txt"), kWaitMs);
  QVERIFY(WriteFile(root + "/a.txt", "two", true));
  QVERIFY(QFile::rename(root + "/a.txt", root + "/报告 1.txt"));
  QVERIFY(QDir(root).mkdir("新目录"));
  QVERIFY(QFile::remove(root + "/报告 1.txt"));
  const QStringList expected = {"文件被创建|R/a.txt", "文件被修改|R/a.txt", "文件被重命名|R/a.txt->R/报告 1.txt",
                                "文件被创建|R/新目录", "文件被删除|R/报告 1.txt"};
  QTRY_VERIFY2_WITH_TIMEOUT(InOrder(RowLines(w.List(), root), expected),
                            qPrintable(RowLines(w.List(), root).join("\n")), kWaitMs);

  // Every row has its time; RowCursor counts the rows.
  const QRegularExpression time(QStringLiteral("^\\d+年\\d+月\\d+日(\\d+时(\\d+分(\\d+秒)?)?)?$"));
  for (int row = 0; row < w.List()->RowCount(); ++row) {
    const QString text = FromUtf8(w.List()->GetCellText(row, dirmon::kTimeColumn));
    QVERIFY2(time.match(text).hasMatch(), qPrintable(text));
  }
  // RowCursor equals the number of rows shown.
  QCOMPARE(RowCursor.load(), w.List()->RowCount());
}

void MainWindowTest::removedWatchedDirectoryEndsMonitoring() {
  const QString watched = m_watched->filePath("gone");
  QVERIFY(QDir().mkpath(watched + "/inner"));
  WindowUnderTest w;
  w.StartOn(watched);
  ExpectState(w, true);
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);

  // Removing the watched directory ends monitoring by itself, without the stop button.
  QVERIFY(QDir(watched).removeRecursively());
  QTRY_VERIFY_WITH_TIMEOUT(!w.window()->Monitoring(), kWaitMs);
  ExpectState(w, false);
  QCOMPARE(TrayTip(w.window()), QStringLiteral("取消监视"));
  QCOMPARE(DirHandle, 0);
  // The window says why, in its status line rather than a box.
  const QString status = w.Child<QLabel>("标签_状态")->text();
  // The stopped prefix is 6 characters, so a longer text has a reason after it.
  QVERIFY2(status.startsWith(QStringLiteral("监视已停止：")) && status.size() > 6, qPrintable(status));
  QVERIFY(w.messages().boxes.isEmpty());
}

void MainWindowTest::stopWorksWhileWatchesAreAdded() {
  const QString root = m_watched->path();
  // 50 folders, each with a subfolder, so adding watches takes many steps.
  for (int n = 0; n < 50; ++n) QVERIFY(QDir(root).mkpath(QStringLiteral("d%1/e").arg(n)));
  WindowUnderTest w;
  // Hold the watch thread before it walks the tree, so the window is seen
  // in the middle of adding watches.
  dirmon::testing::PauseWatchReads(true);
  w.StartOn(root);
  QTRY_VERIFY_WITH_TIMEOUT(
      w.Child<QLabel>("标签_状态")->text().contains(QRegularExpression(QStringLiteral("^正在添加监视：已有 \\d+ 个目录$"))),
      kWaitMs);
  ExpectState(w, true);
  QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
  // Released after the click, so the watch thread ends its walk while the window is already
  // stopped.
  dirmon::testing::PauseWatchReads(false);
  ExpectState(w, false);
  QCOMPARE(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("取消监视"));

  // Started again without the hold, the same tree is watched to the end.
  w.StartOn(root);
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
  // d49/e is the last tree made, so its row shows the restarted walk reached the end.
  QVERIFY(WriteFile(root + "/d49/e/deep.txt", ""));
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains("文件被创建|R/d49/e/deep.txt"), kWaitMs);
}

void MainWindowTest::startOnAFileIsRefusedAndALinkIsFollowed_data() {
  QTest::addColumn<QString>("name");
  // A nonempty reason means the start must be refused with that reason.
  QTest::addColumn<QString>("reason");  // empty: the start succeeds
  QTest::newRow("a file") << "plain" << "不是目录";
  QTest::newRow("a link to a file") << "link-to-file" << "不是目录";
  QTest::newRow("a link to a directory") << "link-to-dir" << "";
}

void MainWindowTest::startOnAFileIsRefusedAndALinkIsFollowed() {
  QFETCH(QString, name);
  QFETCH(QString, reason);
  const QString base = m_watched->path();
  QVERIFY(QDir(base).mkpath("target"));
  QVERIFY(WriteFile(base + "/plain", ""));
  // Two links: one to a directory, one to a plain file.
  QVERIFY(QFile::link(base + "/target", base + "/link-to-dir"));
  QVERIFY(QFile::link(base + "/plain", base + "/link-to-file"));
  WindowUnderTest w;
  w.StartOn(base + "/" + name);
  if (!reason.isEmpty()) {
    ExpectState(w, false);
    QCOMPARE(w.messages().boxes.size(), 1);
    QCOMPARE(w.messages().boxes[0].first, QStringLiteral("提示:"));
    QCOMPARE(w.messages().boxes[0].second, QStringLiteral("无法监视该目录：") + reason);
    // A refused start has nothing more to check.
    return;
  }
  ExpectState(w, true);
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
  // Rows name the path as typed, through the link.
  QVERIFY(WriteFile(base + "/target/seen.txt", ""));
  // The link's path is passed as the root, so the row is written under the link, not the target.
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), base + "/" + name).contains("文件被创建|R/seen.txt"), kWaitMs);
}

void MainWindowTest::watchLimitShowsTheNoticeAndReturnsToIdle() {
  const QString root = m_watched->path();
  for (int n = 0; n < 10; ++n) QVERIFY(QDir(root).mkpath(QStringLiteral("d%1").arg(n)));
  WindowUnderTest w;
  // Ten folders against a limit of four watches, so adding watches fails during the walk.
  dirmon::testing::LimitWatches(4);
  w.StartOn(root);
  QTRY_VERIFY_WITH_TIMEOUT(!w.window()->Monitoring(), kWaitMs);
  // Set back to 0 at once, before any check can end the slot.
  dirmon::testing::LimitWatches(0);
  ExpectState(w, false);
  QCOMPARE(w.messages().boxes.size(), 1);
  QCOMPARE(w.messages().boxes[0].first, QStringLiteral("提示:"));
  const QString text = w.messages().boxes[0].second;
  QVERIFY2(text.startsWith(QStringLiteral("无法监视该目录：")) && text.contains("fs.inotify.max_user_watches") &&
               text.contains("sysctl"),
           qPrintable(text));
  // The box text starts with an 8-character prefix; mid(8) keeps only the reason, which the status
  // line repeats after its own prefix.
  QCOMPARE(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("监视已停止：") + text.mid(8));
}

void MainWindowTest::unwatchedDirectoriesAreCountedAndNamed() {
  const QString root = m_watched->path();
  for (const char* dir : {"a/locked", "b/locked", "open"}) QVERIFY(QDir(root).mkpath(dir));
  for (const char* dir : {"a/locked", "b/locked"}) {
    // An empty permission set is mode 000, so neither folder can be read or entered.
    QVERIFY(QFile::setPermissions(root + "/" + dir, QFileDevice::Permissions()));
  }
  WindowUnderTest w;
  {
    // Only the start runs without root's override; the existing comment on the helper explains why
    // the watch threads it starts keep that.
    WithoutPermissionOverride asOrdinaryUser;
    w.StartOn(root);
  }
  ExpectState(w, true);
  QLabel* status = w.Child<QLabel>("标签_状态");
  const QString first = root + "/a/locked";
  const QString second = root + "/b/locked";
  // Both locked folders are counted and named in the status line; the tooltip gives each path with
  // its reason.
  QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("正在监视（2 个目录未能监视：")), kWaitMs);
  QVERIFY2(status->text().contains(first) && status->text().contains(second), qPrintable(status->text()));
  QVERIFY2(status->toolTip().contains(first + QStringLiteral("（没有读取该目录的权限）")), qPrintable(status->toolTip()));

  // Readable again, each is watched, and the line says so.
  QVERIFY(QFile::setPermissions(first, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("正在监视（1 个目录未能监视：")), kWaitMs);
  QVERIFY(QFile::setPermissions(second, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("正在监视"), kWaitMs);
  QCOMPARE(status->toolTip(), QString());
  QVERIFY(WriteFile(first + "/now-seen.txt", ""));
  // A file in a formerly locked folder now gives a row, so the folder is really watched.
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains("文件被创建|R/a/locked/now-seen.txt"), kWaitMs);
}

void MainWindowTest::movedParentEndsMonitoringWithItsReason() {
  const QString base = m_watched->path();
  QVERIFY(QDir(base).mkpath("parent/watched"));
  WindowUnderTest w;
  w.StartOn(base + "/parent/watched");
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
  // The watched directory itself remains; only its parent is renamed, and the write afterwards
  // makes the watch notice.
  QVERIFY(QDir(base).rename("parent", "renamed"));
  QVERIFY(WriteFile(base + "/renamed/watched/stale.txt", ""));
  QTRY_VERIFY_WITH_TIMEOUT(!w.window()->Monitoring(), kWaitMs);
  ExpectState(w, false);
  // The stop reason is shown in the status line, with no rows and no box.
  QCOMPARE(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("监视已停止：监视的目录的上级目录已被移走或改名"));
  QCOMPARE(w.List()->RowCount(), 0);
  QVERIFY(w.messages().boxes.isEmpty());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::MainWindowTest)

#include "main_window_test.moc"

