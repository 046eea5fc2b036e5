/*
 * Qt Test cases for the settings window. Most build a main window on fresh data files through
 * SettingsUnderTest or WindowUnderTest, drive the settings window with clicks, key events and menu
 * actions, and then compare the store's records, the list's rows, values and checks, the
 * FilterText bytes and the four show switches with what each case expects. Entries are compared as
 * code page 936 bytes, so any Chinese text in a data row goes through Gbk. The watch tests run a
 * real watch on a temporary directory and wait for event rows in order. The last test forks a
 * second process that holds the store, which is what sys/wait.h and unistd.h serve.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/data_files.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "text/cp936.h"
#include "ui/filter_list_model.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/settings_test_support.h"
#include "watch/watch.h"

using namespace dirmon;

namespace ui_test {

// The settings window: controls, the filter list and its commands, the
// entry box, the switches, and what reaches a running watch.
class SettingsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void controlsHaveTheirNamesCaptionsAndPlaces_data();
  void controlsHaveTheirNamesCaptionsAndPlaces();
  void windowIsAFixedOwnedWindowWithItsFilterMenu();
  void filterListRowsKeepTheListContract();
  void filterListShowsLongEntriesCutForDisplayOnly();
  void captionEditsNeverReachTheStore();
  void opensWithTheStoreAndTheSwitches_data();
  void opensWithTheStoreAndTheSwitches();
  void storeThatCannotBeOpenedIsReportedAndChangesNothing();
  void addAppendsTheTypedEntry_data();
  void addAppendsTheTypedEntry();
  void addRefusesWhatTheStoreCannotHold_data();
  void addRefusesWhatTheStoreCannotHold();
  void addIgnoresThePlaceholderAndTheEmptyText_data();
  void addIgnoresThePlaceholderAndTheEmptyText();
  void deleteRemovesTheCheckedEntries_data();
  void deleteRemovesTheCheckedEntries();
  void clearEmptiesStoreListAndFilterText();
  void refreshShowsTheStore();
  void checkCommandsOfTheFilterMenu_data();
  void checkCommandsOfTheFilterMenu();
  void doubleClickTogglesTheSelectedRowOnly();
  void deleteCurrentEntryRemovesTheSelectedRowsRecord();
  void copyEntryNamePutsTheEntryOnTheClipboard();
  void entryBoxColourAndPlaceholderFollowTheFocus();
  void switchesAreSavedHoweverTheWindowCloses_data();
  void switchesAreSavedHoweverTheWindowCloses();
  void settingAgainBringsTheOneWindowToTheFront();
  void closingTheMainWindowFirstSavesNothing();
  void filterChangesReachTheRunningWatchAtOnce();
  void uncheckedModificationStopsNewModificationRows();
  void changesAreRefusedWhileAnotherCopyHoldsTheStore();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

// The entry box's placeholder. The add tests also type this exact text to show that it counts as
// no entry.
const QString kPlaceholder = QStringLiteral("在此输入要添加或者删除的记录");

// Picks the visible caption by widget kind: a group box's title, a button's text (check boxes
// included), or a line edit's placeholder. Anything else, such as the list, has an empty caption.
// The group box test runs first because a QGroupBox is no QAbstractButton.
QString Caption(QWidget* widget) {
  if (auto* box = qobject_cast<QGroupBox*>(widget)) return box->title();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->placeholderText();
  return {};
}

// The four boxes in the order of their keys "创建", "修改", "删除", "重命名".
const char* const kSwitchBoxes[] = {"选择框_判断创建", "选择框_判断修改", "选择框_判断删除", "选择框_判断重命名"};

// One digit per box, in kSwitchBoxes order. With only created and deleted checked this gives
// "1010", the same order SwitchStates and WriteOptions use, so the strings compare directly.
QString BoxStates(const SettingsUnderTest& s) {
  QString states;
  for (const char* name : kSwitchBoxes) states.append(s.Child<QCheckBox>(name)->isChecked() ? '1' : '0');
  return states;
}

// The four global switches in the boxes' order, each written as its decimal number, so a value
// other than 0 or 1 would show as itself.
QString SwitchStates() {
  QString states;
  for (int value : {ShowCreated.load(), ShowModified.load(), ShowDeleted.load(), ShowRenamed.load()}) {
    states.append(QString::number(value));
  }
  return states;
}

// setting.ini with the four keys holding these digits, in key order.
void WriteOptions(const QString& dataDir, const QString& states) {
  // The section and keys are Chinese, so the file is written as code page 936 with CRLF lines.
  // states must hold at least four characters: "1010" gives 创建=1, 修改=0, 删除=1, 重命名=0.
  QByteArray text = Gbk(QStringLiteral("[监视判断]\r\n"));
  const QStringList keys = {"创建", "修改", "删除", "重命名"};
  for (int i = 0; i < 4; ++i) text.append(Gbk(keys[i] + "=" + states[i] + "\r\n"));
  QVERIFY(WriteFile(dataDir + "/setting.ini", text));
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  // A readable marker in place of the bytes makes a missing file fail a comparison visibly,
  // instead of matching an expected empty array.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Clicks the check box of a row.
void ClickCheckBox(dirmon::ReportList* list, int row) {
  // Column 0 is the checkable caption cell. Clicking its centre on the viewport toggles the row's
  // check as a user's click would.
  const QRect cell = list->visualRect(list->model()->index(row, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

// A new event row for `path` (relative to `root`) after row `from`.
bool HasRowAfter(dirmon::ReportList* list, const QString& root, int from, const QString& line) {
  // Only rows from index from onward count, so a matching row that was there before the action
  // cannot satisfy the wait.
  return RowLines(list, root).mid(from).contains(line);
}

}  // namespace

// Replacing the pointer destroys the previous test's temporary directory before this test's one is
// made.
void SettingsWindowTest::init() { m_watched = std::make_unique<QTemporaryDir>(); }

// The copy test leaves text on the shared clipboard. Clearing it stops one test's copy from
// passing a later clipboard check.
void SettingsWindowTest::cleanup() { QGuiApplication::clipboard()->clear(); }

void SettingsWindowTest::controlsHaveTheirNamesCaptionsAndPlaces_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("place");
  const QString window = QStringLiteral("设置");
  // Each place is geometry relative to the parent named in that row. The check boxes' small
  // rectangles lie inside 分组框4, and the filter list's inside 分组框1.
  QTest::newRow("list group") << "分组框1" << "QGroupBox" << window << "过滤列表" << QRect(2, 4, 382, 332);
  QTest::newRow("filter list") << "超级列表框1" << "dirmon::ReportList" << "分组框1" << "" << QRect(6, 15, 371, 310);
  QTest::newRow("entry box") << "编辑框1" << "QLineEdit" << window << kPlaceholder << QRect(2, 340, 381, 22);
  QTest::newRow("button group") << "分组框3" << "QGroupBox" << window << "" << QRect(2, 362, 382, 41);
  QTest::newRow("add") << "按钮1" << "QPushButton" << window << "添加" << QRect(6, 373, 50, 24);
  QTest::newRow("delete") << "按钮2" << "QPushButton" << window << "删除" << QRect(70, 373, 50, 24);
  QTest::newRow("refresh") << "按钮3" << "QPushButton" << window << "刷新" << QRect(134, 373, 50, 24);
  QTest::newRow("import") << "按钮4" << "QPushButton" << window << "导入" << QRect(198, 373, 50, 24);
  QTest::newRow("export") << "按钮5" << "QPushButton" << window << "导出" << QRect(262, 373, 50, 24);
  QTest::newRow("clear") << "按钮6" << "QPushButton" << window << "清空" << QRect(328, 373, 50, 24);
  QTest::newRow("switch group") << "分组框4" << "QGroupBox" << window << "监视选项" << QRect(2, 406, 382, 40);
  QTest::newRow("created") << "选择框_判断创建" << "QCheckBox" << "分组框4" << "文件被创建" << QRect(9, 17, 82, 16);
  QTest::newRow("deleted") << "选择框_判断删除" << "QCheckBox" << "分组框4" << "文件被删除" << QRect(105, 17, 80, 16);
  QTest::newRow("modified") << "选择框_判断修改" << "QCheckBox" << "分组框4" << "文件被修改" << QRect(200, 17, 81, 16);
  QTest::newRow("renamed") << "选择框_判断重命名" << "QCheckBox" << "分组框4" << "文件重命名" << QRect(296, 17, 80, 16);
  QTest::newRow("ok") << "按钮7" << "QPushButton" << window << "确定" << QRect(313, 451, 70, 24);
}

void SettingsWindowTest::controlsHaveTheirNamesCaptionsAndPlaces() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QString, parent);
  QFETCH(QString, caption);
  QFETCH(QRect, place);
  SettingsUnderTest s;
  // Looked up by object name anywhere below the window. The parent column then pins down which
  // widget holds it.
  auto* widget = s.window()->findChild<QWidget*>(name);
  QVERIFY(widget != nullptr);
  // inherits takes the class name with its namespace, as in dirmon::ReportList. On failure the
  // message shows the widget's real class.
  QVERIFY2(widget->inherits(kind.toLatin1()), widget->metaObject()->className());
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  QCOMPARE(widget->geometry(), place);
  QCOMPARE(Caption(widget), caption);
  QVERIFY(widget->isVisible());
  // No push button may be auto-default, so none becomes a default button that Enter would press.
  if (auto* button = qobject_cast<QPushButton*>(widget)) QVERIFY(!button->autoDefault());
}

void SettingsWindowTest::windowIsAFixedOwnedWindowWithItsFilterMenu() {
  SettingsUnderTest s;
  dirmon::SettingsWindow* window = s.window();
  QCOMPARE(window->windowTitle(), QStringLiteral("设置"));
  QVERIFY(window->isWindow());
  QCOMPARE(window->parentWidget(), s.main().window());
  QCOMPARE(window->windowModality(), Qt::NonModal);
  // The offscreen platform draws no frame: the client area is the outer size.
  QCOMPARE(window->frameGeometry().size(), QSize(393, 515));
  // Equal minimum and maximum sizes keep the window from being resized.
  QCOMPARE(window->minimumSize(), window->maximumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(window->findChild<QMenuBar*>() == nullptr);
  // Monitoring goes on: the main window still takes input.
  QVERIFY(s.main().window()->isEnabled());
  QVERIFY(!QApplication::activeModalWidget());

  QMenu* menu = window->FilterMenu();
  QCOMPARE(menu->title(), QStringLiteral("右键"));
  QCOMPARE(MenuLayout(menu), QStringList({"全选(&A)", "反选(&I)", "取消全选(&N)", "-", "删除(&D)", "导入(&R)",
                                          "导出(&O)", "-", "复制项名(&C)"}));
  for (QAction* action : menu->actions()) QVERIFY(action->isEnabled());
  // Opened by a right click in the list, on a row or not.
  RightClick(s.List(), -1);
  QTRY_VERIFY(menu->isVisible());
  menu->hide();

  dirmon::ReportList* list = s.List();
  QCOMPARE(list->model()->columnCount(), 2);
  QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QString());
  QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("名称"));
  // Widths in pixels: 20 for the check column, 340 for the entry names.
  QCOMPARE(list->columnWidth(0), 20);
  QCOMPARE(list->columnWidth(1), 340);
  QVERIFY(list->horizontalHeader()->isVisible());
  QVERIFY(!list->horizontalHeader()->sectionsClickable());
  QVERIFY(list->horizontalHeader()->sectionsMovable());
  QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  QVERIFY(list->showGrid());
  QVERIFY(!list->isSortingEnabled());
}

// The filter list's rows keep the report list's contract: indexes in
// display order, later rows moving up, empty texts and -1 for missing rows.
void SettingsWindowTest::filterListRowsKeepTheListContract() {
  dirmon::FilterListModel rows;
  // AppendRow returns the new row's index: the empty row gets 0 and "c1" gets 1. AppendRows
  // returns the index of the first row it adds, here 2, with values 7 and 8 taken from the row
  // data.
  QCOMPARE(rows.AppendRow({}), 0);
  QCOMPARE(rows.AppendRow("c1"), 1);
  QCOMPARE(rows.AppendRows({{"", "b", false, 7}, {"", "c", true, 8}}), 2);
  QCOMPARE(rows.RowCount(), 4);
  rows.SetCellText(0, 1, "a");
  QCOMPARE(rows.GetCellText(0, 1), std::string("a"));
  QCOMPARE(rows.GetCellText(1, 0), std::string("c1"));
  QCOMPARE(rows.GetRowCheck(3), 1);
  QCOMPARE(rows.GetRowValue(2), 7);
  // Deleting row 1 moves "b" up from index 2 to 1, and its value 7 moves with it.
  rows.DeleteRow(1);
  QCOMPARE(rows.GetCellText(1, 1), std::string("b"));
  QCOMPARE(rows.GetRowValue(1), 7);
  // -1, the count 3 after the delete, and a far index all count as missing: empty text, check -1
  // and value 0.
  for (int missing : {-1, 3, 99}) {
    QCOMPARE(rows.GetCellText(missing, 1), std::string());
    QCOMPARE(rows.GetRowCheck(missing), -1);
    QCOMPARE(rows.GetRowValue(missing), 0);
  }
  // An out-of-range column on an existing row also gives empty text.
  QCOMPARE(rows.GetCellText(0, 2), std::string());
  // Before the inversion, row 0 is unchecked and row 2 ("c") is checked, so afterwards they read 1
  // and 0.
  rows.InvertRowChecks();
  QCOMPARE(rows.GetRowCheck(0), 1);
  QCOMPARE(rows.GetRowCheck(2), 0);
  // Row -1 applies the check to every row, so after setting them all to 0 the three checks sum to
  // 0.
  rows.SetRowCheck(-1, 0);
  QCOMPARE(rows.GetRowCheck(0) + rows.GetRowCheck(1) + rows.GetRowCheck(2), 0);
  rows.DeleteAllRows();
  QCOMPARE(rows.RowCount(), 0);
}

void SettingsWindowTest::filterListShowsLongEntriesCutForDisplayOnly() {
  dirmon::FilterListModel rows;
  // 4095 ASCII bytes and then a double-byte character across the limit.
  const std::string entry = std::string(4095, 'a') + "\xB1\xA8" + std::string(100000, 'b');
  rows.AppendRows({{"", entry, false, 1}});
  QCOMPARE(rows.GetCellText(0, 1), entry);
  const QString shown = rows.data(rows.index(0, 1), Qt::DisplayRole).toString();
  QCOMPARE(shown, QString(4095, 'a') + QChar(0x2026));
  // EditRole keeps the whole entry: 4095 + 1 character for the two bytes + 100000 = 104096 UTF-16
  // units.
  QCOMPARE(rows.data(rows.index(0, 1), Qt::EditRole).toString().size(), 4095 + 1 + 100000);
  // A limit of 3 would split the two-byte character after its first byte, so the cut falls back to
  // 2 bytes. A limit of 4 keeps all four.
  QCOMPARE(dirmon::CutAtCharacter("ab\xB1\xA8", 3), std::string_view("ab"));
  QCOMPARE(dirmon::CutAtCharacter("ab\xB1\xA8", 4), std::string_view("ab\xB1\xA8"));
}

void SettingsWindowTest::captionEditsNeverReachTheStore() {
  // The prepare callback writes list.edb into the fresh data directory before the windows open, so
  // the list starts with rows A and B.
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B"}); });
  dirmon::ReportList* list = s.List();
  const QModelIndex caption = list->model()->index(1, 0);
  QVERIFY(list->model()->flags(caption) & Qt::ItemIsEditable);
  QVERIFY(list->model()->flags(caption) & Qt::ItemIsUserCheckable);
  // Only the caption cell in column 0 is editable. Column 1 shows the stored entry, which this
  // cell edit cannot change.
  QVERIFY(!(list->model()->flags(list->model()->index(1, 1)) & Qt::ItemIsEditable));
  // F2 on the selected row opens the caption's editor.
  s.Select(1);
  // F2 edits the current index, so it must be the caption cell and not column 1.
  list->setCurrentIndex(caption);
  QTest::keyClick(list, Qt::Key_F2);
  auto* editor = list->viewport()->findChild<QLineEdit*>();
  QVERIFY(editor != nullptr);
  TypeText(editor, QStringLiteral("标题"));
  QTest::keyClick(editor, Qt::Key_Return);
  // Captions come back as code page 936 bytes, hence the conversion. QTRY_COMPARE waits for the
  // editor to commit.
  QTRY_COMPARE(QString::fromStdString(dirmon::Cp936ToUtf8(list->GetCellText(1, 0))), QStringLiteral("标题"));
  QCOMPARE(s.RowEntries(), Entries({"A", "B"}));
  QCOMPARE(OpenStoreRecords(), Entries({"A", "B"}));
  // Esc in the editor abandons the edit; the window stays.
  QTest::keyClick(list, Qt::Key_F2);
  editor = list->viewport()->findChild<QLineEdit*>();
  QVERIFY(editor != nullptr);
  TypeText(editor, QStringLiteral("x"));
  QTest::keyClick(editor, Qt::Key_Escape);
  // The editor is either gone or hidden. Either way the edit has ended.
  QTRY_VERIFY(list->viewport()->findChild<QLineEdit*>() == nullptr || !editor->isVisible());
  QCOMPARE(QString::fromStdString(dirmon::Cp936ToUtf8(list->GetCellText(1, 0))), QStringLiteral("标题"));
  QVERIFY(s.window()->isVisible());
  QVERIFY(!s.window()->Closing());

  // Not even a refresh brings it back: the caption is the list's own.
  s.Click("按钮3");
  // Refresh rebuilds the rows from the store, which keeps no caption, so row 1's caption is empty
  // again.
  QCOMPARE(list->GetCellText(1, 0), std::string());
}

void SettingsWindowTest::opensWithTheStoreAndTheSwitches_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<Entries>("entries");
  QTest::newRow("all on, no entries") << "1111" << Entries();
  // Includes an empty entry, which must still get a row of its own.
  QTest::newRow("all off, three entries") << "0000" << Entries({"C:\\a\\", Gbk("D:\\报告\\"), ""});
  QTest::newRow("mixed") << "1010" << Entries({"/srv/"});
  // Two equal entries stay two rows, with values 1 and 2.
  QTest::newRow("mixed the other way") << "0101" << Entries({"x", "x"});
}

void SettingsWindowTest::opensWithTheStoreAndTheSwitches() {
  QFETCH(QString, stored);
  QFETCH(Entries, entries);
  // WindowUnderTest alone, so the settings window can be opened by hand after FilterText has been
  // set.
  WindowUnderTest w([&](const QString& dir) {
    WriteStore(dir, entries);
    WriteOptions(dir, stored);
  });
  // The main window has read setting.ini into the switches before any settings window exists.
  QCOMPARE(SwitchStates(), stored);
  // Opening the window reads the store but leaves FilterText as it is.
  FilterText->Store("kept\xA1\xD1");
  dirmon::SettingsWindow* settings = dirmon::OpenSettingsWindow(w.window());
  QVERIFY(QTest::qWaitForWindowExposed(settings));
  auto* list = settings->findChild<dirmon::ReportList*>(QStringLiteral("超级列表框1"));
  auto* rows = qobject_cast<dirmon::FilterListModel*>(list->Rows());
  QCOMPARE(list->RowCount(), entries.size());
  for (int row = 0; row < entries.size(); ++row) {
    QCOMPARE(QByteArray::fromStdString(list->GetCellText(row, 1)), entries[row]);
    QCOMPARE(list->GetCellText(row, 0), std::string());
    // Row values number the records from 1 in store order, so row r holds r + 1.
    QCOMPARE(rows->GetRowValue(row), row + 1);
    QCOMPARE(rows->GetRowCheck(row), 0);
  }
  QString boxes;
  for (const char* name : kSwitchBoxes) {
    boxes.append(settings->findChild<QCheckBox*>(QString::fromUtf8(name))->isChecked() ? '1' : '0');
  }
  QCOMPARE(boxes, stored);
  QCOMPARE(FilterTextBytes(), QByteArray("kept\xA1\xD1"));
  QVERIFY(w.messages().boxes.isEmpty());
}

void SettingsWindowTest::storeThatCannotBeOpenedIsReportedAndChangesNothing() {
  // An empty list.edb is not a valid store, and both the main window and the settings window
  // report it.
  SettingsUnderTest s([](const QString& dir) { QVERIFY(WriteFile(dir + "/list.edb", {})); });
  // One box at the main window's start with the reason, and the store's
  // own message when the settings window opens.
  using Box = QPair<QString, QString>;
  const Box atStart = {QStringLiteral("提示:"), QStringLiteral("无法读取过滤列表：") + s.DataDir() +
                                                   QStringLiteral("/list.edb（不是有效的过滤列表文件）。\n过滤列表中的条目不起作用。")};
  const Box box = {QStringLiteral("提示:"), QStringLiteral("打开数据库失败,请检查目录下 list.edb 是否存在！")};
  QCOMPARE(s.messages().boxes, QList<Box>({atStart, box}));
  QCOMPARE(s.List()->RowCount(), 0);

  // Nothing the store cannot show hides events.
  FilterText->Store("old\xA1\xD1");
  s.Type("C:\\temp\\");
  s.Click("按钮1");
  QCOMPARE(s.List()->RowCount(), 0);
  // After the refused add, FilterText is empty rather than holding the stale "old" entry.
  QCOMPARE(FilterTextBytes(), QByteArray());
  // Delete, refresh and clear all run without a store. The list stays empty, the empty file is not
  // rewritten, and no further box appears.
  for (const char* button : {"按钮2", "按钮3", "按钮6"}) s.Click(button);
  QCOMPARE(s.List()->RowCount(), 0);
  QCOMPARE(FileBytes(s.DataDir() + "/list.edb"), QByteArray());
  QCOMPARE(s.messages().boxes.size(), 2);
}

void SettingsWindowTest::addAppendsTheTypedEntry_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("stored");
  QTest::newRow("directory") << "C:\\temp\\" << QByteArray("C:\\temp\\");
  QTest::newRow("Chinese path") << "/数据/报告/" << Gbk("/数据/报告/");
  QTest::newRow("euro, one byte in the store") << "/w/€/" << QByteArray("/w/\x80/");
  QTest::newRow("spaces kept") << "  /a b/  " << QByteArray("  /a b/  ");
  QTest::newRow("an entry already present") << "B" << QByteArray("B");
  // The store keeps 512 bytes, and the list shows the store.
  QTest::newRow("600 bytes") << QString(600, 'x') << QByteArray(512, 'x');
}

void SettingsWindowTest::addAppendsTheTypedEntry() {
  QFETCH(QString, typed);
  QFETCH(QByteArray, stored);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B"}); });
  s.Type(typed);
  s.Click("按钮1");

  const Entries expected = {"A", "B", stored};
  QCOMPARE(OpenStoreRecords(), expected);
  QCOMPARE(s.RowEntries(), expected);
  QCOMPARE(s.RowValues(), QList<int>({1, 2, 3}));
  // LastFilterRow is the index of the last row: 2 for three rows.
  QCOMPARE(LastFilterRow, 2);
  // FilterText is rebuilt from the records the store now holds, exactly as FilterTextOf builds it.
  QCOMPARE(FilterTextBytes(), FilterTextOf(expected));
  auto* box = s.Child<QLineEdit>("编辑框1");
  QCOMPARE(box->text(), QString());
  // Focus stays in the box after adding, so its background is white and not the unfocused grey.
  QTRY_VERIFY(box->hasFocus());
  QCOMPARE(box->palette().color(QPalette::Base), QColor(255, 255, 255));
}

// An entry that list.edb's code page cannot hold would be stored as another
// path ("?" in place of each such character): it is refused with a box that
// names it, and nothing changes.
void SettingsWindowTest::addRefusesWhatTheStoreCannotHold_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::newRow("emoji") << "/home/😀/" << "/home/😀/";
  QTest::newRow("umlaut") << "/data/öl/" << "/data/öl/";
  QTest::newRow("Hangul") << "/한글/" << "/한글/";
  QTest::newRow("bidirectional override") << "/a\u202Eb/" << "/a\\u202Eb/";
}

void SettingsWindowTest::addRefusesWhatTheStoreCannotHold() {
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  const QByteArray before = FilterTextBytes();
  s.Type(typed);
  s.Click("按钮1");
  QCOMPARE(s.messages().boxes,
           (QList<QPair<QString, QString>>({{QStringLiteral("提示:"), QStringLiteral("该条目含有 list.edb 无法保存的字符，未添加：") + shown}})));
  QCOMPARE(OpenStoreRecords(), Entries({"A"}));
  QCOMPARE(s.RowEntries(), Entries({"A"}));
  // Nothing changes: FilterText keeps its earlier bytes, and the typed text stays in the box.
  QCOMPARE(FilterTextBytes(), before);
  QCOMPARE(s.Child<QLineEdit>("编辑框1")->text(), typed);
}

void SettingsWindowTest::addIgnoresThePlaceholderAndTheEmptyText_data() {
  QTest::addColumn<QString>("typed");
  QTest::newRow("nothing typed") << "";
  QTest::newRow("the placeholder's own text") << kPlaceholder;
}

void SettingsWindowTest::addIgnoresThePlaceholderAndTheEmptyText() {
  QFETCH(QString, typed);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  FilterText->Store("A\xA1\xD1");
  // Empty text is never typed, so the box keeps its placeholder and holds no text.
  if (!typed.isEmpty()) s.Type(typed);
  s.Click("按钮1");
  QCOMPARE(OpenStoreRecords(), Entries({"A"}));
  QCOMPARE(s.RowEntries(), Entries({"A"}));
  // FilterText keeps the value set by hand, so an ignored add does not rebuild it.
  QCOMPARE(FilterTextBytes(), QByteArray("A\xA1\xD1"));
}

void SettingsWindowTest::deleteRemovesTheCheckedEntries_data() {
  QTest::addColumn<Entries>("entries");
  QTest::addColumn<QList<int>>("checked");
  QTest::addColumn<Entries>("left");
  const Entries abcd = {"A", "B", "C", "D"};
  QTest::newRow("B and D") << abcd << QList<int>({1, 3}) << Entries({"A", "C"});
  QTest::newRow("none") << abcd << QList<int>() << abcd;
  QTest::newRow("all") << abcd << QList<int>({0, 1, 2, 3}) << Entries();
  QTest::newRow("first and last") << abcd << QList<int>({0, 3}) << Entries({"B", "C"});
  // Equal entries are told apart by their records.
  QTest::newRow("second of two equal") << Entries({"X", "Y", "X"}) << QList<int>({2}) << Entries({"X", "Y"});
}

void SettingsWindowTest::deleteRemovesTheCheckedEntries() {
  QFETCH(Entries, entries);
  QFETCH(QList<int>, checked);
  QFETCH(Entries, left);
  SettingsUnderTest s([&](const QString& dir) { WriteStore(dir, entries); });
  // Checks are set by clicking, and RowChecks must show exactly those rows before anything is
  // deleted.
  for (int row : checked) ClickCheckBox(s.List(), row);
  // Four entries with rows 1 and 3 checked give "0101".
  QString checks(entries.size(), '0');
  for (int row : checked) checks[row] = '1';
  QCOMPARE(s.RowChecks(), checks);

  s.Click("按钮2");
  QCOMPARE(OpenStoreRecords(), left);
  QCOMPARE(s.RowEntries(), left);
  QList<int> numbers;
  // Values renumber from 1 after deletion: with A and C left they are 1 and 2.
  for (int n = 1; n <= left.size(); ++n) numbers.append(n);
  QCOMPARE(s.RowValues(), numbers);
  QCOMPARE(FilterTextBytes(), FilterTextOf(left));
}

void SettingsWindowTest::clearEmptiesStoreListAndFilterText() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B", "C"}); });
  QCOMPARE(FilterTextBytes(), FilterTextOf({"A", "B", "C"}));
  s.Click("按钮6");
  QCOMPARE(OpenStoreRecords(), Entries());
  QCOMPARE(s.List()->RowCount(), 0);
  // At once, not at the next refresh: a cleared entry hides nothing.
  QCOMPARE(FilterTextBytes(), QByteArray());
  QCOMPARE(QFileInfo(s.DataDir() + "/list.edb").size(), 188);

  // After a clear, the next entry added gets value 1 again.
  s.Type("E");
  s.Click("按钮1");
  QCOMPARE(OpenStoreRecords(), Entries({"E"}));
  QCOMPARE(s.RowValues(), QList<int>({1}));
}

void SettingsWindowTest::refreshShowsTheStore() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B"}); });
  ClickCheckBox(s.List(), 0);
  // The store changes behind the list's back; FilterText has strayed.
  QVERIFY(AddBlankRecord());
  QVERIFY(WriteField(kFilterField, "C"));
  FilterText->Store("stray\xA1\xD1");
  // A stray row index that refresh must reset to the last row, 2.
  LastFilterRow = 99;

  s.Click("按钮3");
  QCOMPARE(s.RowEntries(), Entries({"A", "B", "C"}));
  QCOMPARE(s.RowValues(), QList<int>({1, 2, 3}));
  // Refresh also drops the check set on row 0.
  QCOMPARE(s.RowChecks(), QStringLiteral("000"));
  QCOMPARE(LastFilterRow, 2);
  QCOMPARE(FilterTextBytes(), FilterTextOf({"A", "B", "C"}));
}

void SettingsWindowTest::checkCommandsOfTheFilterMenu_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("after");
  QTest::newRow("check all") << "010" << "全选(&A)" << "111";
  QTest::newRow("invert") << "101" << "反选(&I)" << "010";
  QTest::newRow("invert none") << "000" << "反选(&I)" << "111";
  QTest::newRow("uncheck all") << "110" << "取消全选(&N)" << "000";
}

void SettingsWindowTest::checkCommandsOfTheFilterMenu() {
  QFETCH(QString, before);
  QFETCH(QString, item);
  QFETCH(QString, after);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B", "C"}); });
  for (int row = 0; row < before.size(); ++row) {
    if (before[row] == '1') ClickCheckBox(s.List(), row);
  }
  QCOMPARE(s.RowChecks(), before);
  RightClick(s.List(), 1);
  QMenu* menu = s.window()->FilterMenu();
  QTRY_VERIFY(menu->isVisible());
  FindAction(menu, item)->trigger();
  menu->hide();
  QCOMPARE(s.RowChecks(), after);
  // Checks are the list's own business.
  QCOMPARE(OpenStoreRecords(), Entries({"A", "B", "C"}));
}

void SettingsWindowTest::doubleClickTogglesTheSelectedRowOnly() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B", "C"}); });
  dirmon::ReportList* list = s.List();
  const QPoint rowB = list->visualRect(list->model()->index(1, 1)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowB);
  // The first click selects row B. The double click then toggles only B's check.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowB);
  QCOMPARE(s.RowChecks(), QStringLiteral("010"));
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowB);
  QCOMPARE(s.RowChecks(), QStringLiteral("000"));

  // Below the rows nothing is selected and nothing changes.
  const QPoint below(10, list->viewport()->height() - 3);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
  QCOMPARE(list->SelectedRow(), -1);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
  QCOMPARE(s.RowChecks(), QStringLiteral("000"));
  // With no selected row, ToggleCurrentRowCheck changes nothing either.
  s.window()->ToggleCurrentRowCheck();
  QCOMPARE(s.RowChecks(), QStringLiteral("000"));
}

void SettingsWindowTest::deleteCurrentEntryRemovesTheSelectedRowsRecord() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", "B", "C", "D"}); });
  QAction* remove = s.MenuAction("删除(&D)");

  s.Select(1);
  remove->trigger();
  QCOMPARE(OpenStoreRecords(), Entries({"A", "C", "D"}));
  // The list and FilterText follow at once, and the values close up with
  // the records, so the next delete still hits the row it is used on.
  QCOMPARE(s.RowEntries(), Entries({"A", "C", "D"}));
  QCOMPARE(s.RowValues(), QList<int>({1, 2, 3}));
  QCOMPARE(FilterTextBytes(), FilterTextOf({"A", "C", "D"}));

  // Row 2 is now D, whose value was renumbered to 3, so D's record is the one removed.
  s.Select(2);
  remove->trigger();
  QCOMPARE(OpenStoreRecords(), Entries({"A", "C"}));
  QCOMPARE(s.RowEntries(), Entries({"A", "C"}));

  // With no row selected nothing goes, not even the first entry.
  s.Select(-1);
  QCOMPARE(s.List()->SelectedRow(), -1);
  remove->trigger();
  QCOMPARE(OpenStoreRecords(), Entries({"A", "C"}));
  QCOMPARE(s.RowEntries(), Entries({"A", "C"}));
}

void SettingsWindowTest::copyEntryNamePutsTheEntryOnTheClipboard() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A", Gbk("/数据/报告/")}); });
  QAction* copy = s.MenuAction("复制项名(&C)");
  s.Select(1);
  copy->trigger();
  // The clipboard gets the entry as UTF-8 text converted from its code page 936 bytes.
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/数据/报告/"));
  s.Select(-1);
  // With no selection the copy leaves the clipboard empty, replacing the earlier text.
  copy->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void SettingsWindowTest::entryBoxColourAndPlaceholderFollowTheFocus() {
  SettingsUnderTest s;
  auto* box = s.Child<QLineEdit>("编辑框1");
  const QColor grey(192, 192, 192);
  const QColor white(255, 255, 255);
  // The text is red whether or not the box has focus.
  QCOMPARE(box->palette().color(QPalette::Text), QColor(255, 0, 0));
  QVERIFY(!box->hasFocus());
  QCOMPARE(box->palette().color(QPalette::Base), grey);
  QCOMPARE(box->text(), QString());
  QCOMPARE(box->placeholderText(), kPlaceholder);

  QTest::mouseClick(box, Qt::LeftButton);
  QTRY_VERIFY(box->hasFocus());
  QCOMPARE(box->palette().color(QPalette::Base), white);
  QCOMPARE(box->placeholderText(), QString());
  // Plain ASCII, so QTest::keyClicks is enough here.
  QTest::keyClicks(box, "new");

  // Enter adds the entry, as "添加" does, and moves no focus away.
  QTest::keyClick(box, Qt::Key_Return);
  QVERIFY(box->hasFocus());
  QCOMPARE(box->text(), QString());
  QCOMPARE(s.RowEntries(), Entries({"new"}));

  // Leaving keeps the text.
  QTest::keyClicks(box, "abc");
  s.List()->setFocus();
  QTRY_VERIFY(!box->hasFocus());
  QCOMPARE(box->palette().color(QPalette::Base), grey);
  QCOMPARE(box->text(), QStringLiteral("abc"));

  // Left empty, it shows the placeholder again.
  QTest::mouseClick(box, Qt::LeftButton);
  QTRY_VERIFY(box->hasFocus());
  // Cleared while focused, then left: the placeholder comes back only because the text is empty.
  box->clear();
  s.List()->setFocus();
  QTRY_VERIFY(!box->hasFocus());
  QCOMPARE(box->text(), QString());
  QCOMPARE(box->placeholderText(), kPlaceholder);
}

void SettingsWindowTest::switchesAreSavedHoweverTheWindowCloses_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<QString>("chosen");
  QTest::newRow("确定") << "ok" << "0110";
  QTest::newRow("Esc in the list") << "esc list" << "1001";
  QTest::newRow("Esc in the entry box") << "esc entry" << "0000";
  QTest::newRow("close box") << "close" << "1010";
}

void SettingsWindowTest::switchesAreSavedHoweverTheWindowCloses() {
  QFETCH(QString, way);
  QFETCH(QString, chosen);
  SettingsUnderTest s;
  // Fresh data files start with every switch on.
  QCOMPARE(BoxStates(s), QStringLiteral("1111"));
  // Each box starts checked, so it is clicked only where chosen has a 0.
  for (int i = 0; i < 4; ++i) {
    if (chosen[i] == '0') QTest::mouseClick(s.Child<QCheckBox>(kSwitchBoxes[i]), Qt::LeftButton);
  }
  QCOMPARE(BoxStates(s), chosen);
  // Nothing is saved before the window closes.
  QCOMPARE(SwitchStates(), QStringLiteral("1111"));

  // A guarded pointer, so the wait below can tell when the closed window has been deleted.
  QPointer<dirmon::SettingsWindow> window = s.window();
  if (way == "ok") {
    s.Click("按钮7");
  } else if (way == "esc list") {
    s.List()->setFocus();
    QTest::keyClick(s.List(), Qt::Key_Escape);
  } else if (way == "esc entry") {
    // Type puts focus in the entry box, so Esc goes to the box and not to the list.
    s.Type("x");
    QTest::keyClick(s.Child<QLineEdit>("编辑框1"), Qt::Key_Escape);
  } else {
    QVERIFY(window->close());
  }
  QTRY_VERIFY(window.isNull());
  // Closing wrote the boxes into the global switches.
  QCOMPARE(SwitchStates(), chosen);
  // The store is closed: another opener gets it.
  QCOMPARE(StoreRecordsOnDisk(s.DataDir()), Entries());
  // The file holds them: a fresh read gives the same switches.
  ShowCreated = ShowModified = ShowDeleted = ShowRenamed = 0;
  ReadMonitorOptions();
  QCOMPARE(SwitchStates(), chosen);

  // Opened again, the window shows what was saved.
  dirmon::SettingsWindow* again = dirmon::OpenSettingsWindow(s.main().window());
  QString boxes;
  for (const char* name : kSwitchBoxes) {
    boxes.append(again->findChild<QCheckBox*>(QString::fromUtf8(name))->isChecked() ? '1' : '0');
  }
  QCOMPARE(boxes, chosen);
}

void SettingsWindowTest::settingAgainBringsTheOneWindowToTheFront() {
  WindowUnderTest w;
  // The settings window is opened through the main window's record menu, as a user would open it.
  QAction* settings = FindAction(w.window()->RecordMenu(), QStringLiteral("设置"));
  QVERIFY(settings != nullptr);
  settings->trigger();
  auto* first = w.window()->findChild<dirmon::SettingsWindow*>();
  QVERIFY(first != nullptr);
  QVERIFY(QTest::qWaitForWindowActive(first));

  // Behind the main window, then "设置" again: the same window comes back.
  w.window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.window()));
  settings->trigger();
  QVERIFY(QTest::qWaitForWindowActive(first));
  QCOMPARE(w.window()->findChildren<dirmon::SettingsWindow*>().size(), 1);
  QCOMPARE(w.messages().boxes.size(), 0);

  // Once closed, "设置" makes a new one.
  QPointer<dirmon::SettingsWindow> closed = first;
  // Closing only schedules deletion, so the old window may still be a child when the new one
  // opens. That is why it is removed from the list before counting.
  first->close();
  settings->trigger();
  QList<dirmon::SettingsWindow*> windows = w.window()->findChildren<dirmon::SettingsWindow*>();
  windows.removeAll(closed.data());
  QCOMPARE(windows.size(), 1);
  QVERIFY(QTest::qWaitForWindowExposed(windows.first()));
  QTRY_VERIFY(closed.isNull());
}

void SettingsWindowTest::closingTheMainWindowFirstSavesNothing() {
  // Builds its own main window without WindowUnderTest, so it can close the main window while the
  // settings window is open, and it restores the globals itself at the end.
  QTemporaryDir data;
  dirmon::SetDataDirectory(data.path().toStdString());
  MessageLog messages;
  auto main = MakeMainWindow();
  main->show();
  QPointer<dirmon::SettingsWindow> settings = dirmon::OpenSettingsWindow(main.get());
  QVERIFY(QTest::qWaitForWindowExposed(settings.data()));
  // Unchecks modification in the open settings window. Closing the main window first must not save
  // that change.
  QTest::mouseClick(settings->findChild<QCheckBox*>(QStringLiteral("选择框_判断修改")), Qt::LeftButton);
  const QByteArray options = FileBytes(data.filePath("setting.ini"));

  main->close();
  main.reset();
  // The settings window is a child of the main window, so destroying the main window destroys it
  // too.
  QVERIFY(settings.isNull());
  // The options stay as they were; only the main window's own section
  // (its place and columns) follows them.
  const QByteArray after = FileBytes(data.filePath("setting.ini"));
  QCOMPARE(after.left(options.size()), options);
  QVERIFY2(after.mid(options.size()).startsWith("[dirmon]\r\n"), after.constData());
  QCOMPARE(SwitchStates(), QStringLiteral("1111"));
  QCOMPARE(StoreRecordsOnDisk(data.path()), Entries());

  // Puts back the data directory, FilterText and the switches this test changed directly, so later
  // tests start from the same state.
  dirmon::SetDataDirectory({});
  FilterText->Store({});
  ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 0;
}

// What the window changes reaches a watch that is running: an added entry
// hides the next event in its directory, and removing it (with "删除(&D)"
// or "清空") shows the next one again.
void SettingsWindowTest::filterChangesReachTheRunningWatchAtOnce() {
  const QString root = m_watched->path();
  QVERIFY(QDir(root).mkpath("hidden"));
  QVERIFY(QDir(root).mkpath("shown"));
  SettingsUnderTest s;
  // Files are written only once the watch reports Ready.
  s.main().StartOn(root);
  QTRY_VERIFY_WITH_TIMEOUT(CurrentWatchStatus().phase == WatchPhase::Ready, kWaitMs);
  dirmon::ReportList* records = s.main().List();

  // The entry is the hidden directory's full path with a trailing slash.
  s.Type(root + "/hidden/");
  s.Click("按钮1");
  int from = records->RowCount();
  QVERIFY(WriteFile(root + "/hidden/a.txt", "a"));
  QVERIFY(WriteFile(root + "/shown/b.txt", "b"));
  // Events arrive in order: once b.txt is shown, a.txt has been decided.
  QTRY_VERIFY_WITH_TIMEOUT(HasRowAfter(records, root, from, "文件被创建|R/shown/b.txt"), kWaitMs);
  // No row anywhere mentions the hidden directory. If one does, the failure message lists every
  // row.
  QVERIFY2(!RowLines(records, root).join('\n').contains("R/hidden/"), qPrintable(RowLines(records, root).join('\n')));

  // Row 0 is the only entry, so deleting it empties the filter and c.txt shows.
  s.Select(0);
  s.MenuAction("删除(&D)")->trigger();
  from = records->RowCount();
  QVERIFY(WriteFile(root + "/hidden/c.txt", "c"));
  QTRY_VERIFY_WITH_TIMEOUT(HasRowAfter(records, root, from, "文件被创建|R/hidden/c.txt"), kWaitMs);

  s.Type(root + "/hidden/");
  s.Click("按钮1");
  // Added again and then cleared at once: the clear by itself must lift the filter for d.txt.
  s.Click("按钮6");
  from = records->RowCount();
  QVERIFY(WriteFile(root + "/hidden/d.txt", "d"));
  QTRY_VERIFY_WITH_TIMEOUT(HasRowAfter(records, root, from, "文件被创建|R/hidden/d.txt"), kWaitMs);
}

void SettingsWindowTest::uncheckedModificationStopsNewModificationRows() {
  const QString root = m_watched->path();
  SettingsUnderTest s;
  s.main().StartOn(root);
  QTRY_VERIFY_WITH_TIMEOUT(CurrentWatchStatus().phase == WatchPhase::Ready, kWaitMs);
  dirmon::ReportList* records = s.main().List();
  QVERIFY(WriteFile(root + "/a.txt", "one"));
  // Waits for the creation row first, so the next write is a modification of a file already
  // reported.
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(records, root).contains("文件被创建|R/a.txt"), kWaitMs);
  QVERIFY(WriteFile(root + "/a.txt", "two", true));
  // Events arrive in order: once "sync" is shown, every row of the writes
  // before it is there.
  QVERIFY(WriteFile(root + "/sync", "s"));
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(records, root).contains("文件被创建|R/sync"), kWaitMs);
  QVERIFY(RowLines(records, root).contains("文件被修改|R/a.txt"));

  // Unchecks modification and closes with 确定, which sets ShowModified to 0 right away.
  QTest::mouseClick(s.Child<QCheckBox>("选择框_判断修改"), Qt::LeftButton);
  s.Click("按钮7");
  QCOMPARE(ShowModified.load(), 0);
  const int from = records->RowCount();
  QVERIFY(WriteFile(root + "/a.txt", "three", true));
  QVERIFY(WriteFile(root + "/marker", "m"));
  QTRY_VERIFY_WITH_TIMEOUT(HasRowAfter(records, root, from, "文件被创建|R/marker"), kWaitMs);
  // Only rows added after from are scanned, so the modification row from before the switch does
  // not count.
  const QStringList after = RowLines(records, root).mid(from);
  for (const QString& line : after) QVERIFY2(!line.startsWith(QStringLiteral("文件被修改")), qPrintable(line));
}

// Two copies of the program on one data directory: while the other copy
// holds the filter store for its changes, this window's changes are refused
// with a message instead of being lost, "刷新" shows what the store holds,
// and once the other copy has closed the store the change goes through.
void SettingsWindowTest::changesAreRefusedWhileAnotherCopyHoldsTheStore() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  const std::string path = dirmon::DataDirectory() + "/list.edb";
  // held tells this process that the other copy has the store open with its entry written. release
  // lets the other copy close it.
  int held[2], release[2];
  QVERIFY(::pipe(held) == 0 && ::pipe(release) == 0);
  // fork duplicates this process, settings window and open store included. Only the child branch
  // below runs in the copy.
  const pid_t other = ::fork();
  QVERIFY(other >= 0);
  if (other == 0) {
    // The other copy: its own store, one entry added, held until released.
    ::alarm(60);
    // CloseAllStores drops the store state the child got through fork, so it opens list.edb as a
    // separate holder.
    CloseAllStores();
    char byte = 0;
    // Any failed step, including the pipe write and read, makes the child exit with 1, which the
    // parent checks.
    const bool ok = OpenStore(path) && AddBlankRecord() && WriteField(kFilterField, "B") &&
                    ::write(held[1], "h", 1) == 1 && ::read(release[0], &byte, 1) == 1;
    CloseStore();
    ::_exit(ok ? 0 : 1);
  }
  ::close(held[1]);
  ::close(release[0]);
  char byte = 0;
  // Blocks until the child has added B and still holds the store.
  QCOMPARE(::read(held[0], &byte, 1), ssize_t{1});

  const int before = s.messages().boxes.size();
  using Box = QPair<QString, QString>;
  // The busy message is taken as UTF-8 from kStoreBusyMessage.
  const Box refused = {QStringLiteral("提示:"), QString::fromUtf8(dirmon::kStoreBusyMessage.data(),
                                                                 dirmon::kStoreBusyMessage.size())};
  s.Type("C");
  s.Click("按钮1");
  // The add brings exactly one busy box.
  QCOMPARE(s.messages().boxes.mid(before), QList<Box>({refused}));
  QCOMPARE(s.Child<QLineEdit>("编辑框1")->text(), QStringLiteral("C"));  // the typed text stays
  // Checks row 0 through the model, so the delete below has a checked row to act on.
  qobject_cast<dirmon::FilterListModel*>(s.List()->Rows())->SetRowCheck(0, 1);
  s.Click("按钮2");
  s.Click("按钮6");
  // Delete and clear are refused the same way, with one box each.
  QCOMPARE(s.messages().boxes.mid(before), QList<Box>({refused, refused, refused}));
  s.Click("按钮3");
  // Refresh is not refused: it reads the store and shows the child's B.
  QCOMPARE(s.RowEntries(), Entries({"A", "B"}));

  QCOMPARE(::write(release[1], "r", 1), ssize_t{1});
  int status = 0;
  QCOMPARE(::waitpid(other, &status, 0), other);
  // The child must have exited normally with 0, which means each of its steps succeeded.
  QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(held[0]);
  ::close(release[1]);

  // C is still in the box, so clicking add again stores it now that the store is free.
  s.Click("按钮1");
  // No new box appears after the three refusals.
  QCOMPARE(s.messages().boxes.size(), before + 3);
  QCOMPARE(OpenStoreRecords(), Entries({"A", "B", "C"}));
  QCOMPARE(s.RowEntries(), Entries({"A", "B", "C"}));
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::SettingsWindowTest)

#include "settings_window_test.moc"

