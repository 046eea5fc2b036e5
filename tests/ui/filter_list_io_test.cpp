/*
 * Tests of filter list export and import in the settings window, driven through SettingsUnderTest,
 * with FileChooserLog answering file choosers from queued paths and logging each request. After
 * each command they check the shown boxes, the list rows and their values, the store records and
 * the FilterText bytes, which must stay in step with one another. Import clicks 按钮4 and waits for
 * a new box, because imports run in slices on the event loop. Some tests narrow those slices with
 * dirmon::testing::LimitImportSlices, and cleanup resets the limits after every test so none
 * carries over.
 */
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "base/globals.h"
#include "ui/filter_list_io.h"
#include "ui/filter_list_model.h"
#include "ui/message_box.h"
#include "ui/report_list.h"
#include "ui/settings_test_support.h"

using namespace dirmon;

namespace ui_test {

// Export to and import from filter list text files.
class FilterListIoTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup();
  void exportWritesEveryRowWithCrLf_data();
  void exportWritesEveryRowWithCrLf();
  void exportOfTheEarlierBuildsStoreGivesItsFile();
  void exportOffersUtf8AsASecondType();
  void exportDoneBoxIsWideEnoughForItsTitle();
  void exportThatCannotWriteSaysSo_data();
  void exportThatCannotWriteSaysSo();
  void cancelledChooserDoesNothing_data();
  void cancelledChooserDoesNothing();
  void chooserStartsWithTheLastChosenPath();
  void importAddsEveryLine_data();
  void importAddsEveryLine();
  void importNamesTheLineItRefusesAndWhy_data();
  void importNamesTheLineItRefusesAndWhy();
  void importingTwiceAddsTheLinesAgain();
  void longLineIsShownWholeAndStoredCut();
  void unreadableFileSaysSoAndAddsNothing_data();
  void unreadableFileSaysSoAndAddsNothing();
  void deleteOfAnImportedRowRemovesItsRecord();
  void importWithoutStoreStillFillsListAndFilterText();
  void importRunsInSlicesWhileTheWindowAnswers();
  void closingDuringAnImportKeepsStoreAndFilterTextInStep();
};

namespace {

using Box = QPair<QString, QString>;
// Boxes are compared as (title, text) pairs.
const Box kExported = {QStringLiteral("信息:"), QStringLiteral("导出成功！")};
const Box kImported = {QStringLiteral("信息:"), QStringLiteral("导入成功！")};

// A file that cannot be opened yields a marker, not empty bytes, so a missing export never passes
// the "empty list" row.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs the import of `path` from the button, waiting until it has ended.
void Import(SettingsUnderTest& s, FileChooserLog& chooser, const QString& path) {
  // Each chooser request takes the next queued answer.
  chooser.answers = {path};
  const qsizetype boxes = s.messages().boxes.size();
  s.Click("按钮4");
  // The box count is taken before the click, so only a box the import itself shows ends the wait.
  QTRY_VERIFY_WITH_TIMEOUT(s.messages().boxes.size() > boxes, kWaitMs);
  QVERIFY(!s.window()->Importing());
}

// Both ends are included: Numbers(1, 3) is {1, 2, 3}, and first > last gives an empty list.
QList<int> Numbers(int first, int last) {
  QList<int> numbers;
  for (int n = first; n <= last; ++n) numbers.append(n);
  return numbers;
}

}  // namespace

void FilterListIoTest::cleanup() { dirmon::testing::LimitImportSlices(0, 0, 0); }

void FilterListIoTest::exportWritesEveryRowWithCrLf_data() {
  QTest::addColumn<Entries>("entries");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("empty list") << Entries() << QByteArray();
  // Every row, the last one too, ends in CR LF, and an empty list writes zero bytes.
  QTest::newRow("two directories") << Entries({"C:\\a\\", "D:\\b\\"}) << QByteArray("C:\\a\\\r\nD:\\b\\\r\n");
  // Entries are built in code page 936, and the file holds those same bytes, then CR LF.
  QTest::newRow("code page 936") << Entries({Gbk("/数据/")}) << QByteArray("/\xCA\xFD\xBE\xDD/\r\n");
  // "€" must take a single byte in the file.
  QTest::newRow("euro, one byte") << Entries({Gbk("/w/€/"), Gbk("€")}) << QByteArray("/w/\x80/\r\n\x80\r\n");
  // An empty entry still writes its own line end.
  QTest::newRow("an empty entry") << Entries({"", "x"}) << QByteArray("\r\nx\r\n");
}

void FilterListIoTest::exportWritesEveryRowWithCrLf() {
  QFETCH(Entries, entries);
  QFETCH(QByteArray, bytes);
  // The callback fills the data directory before the window loads the store.
  SettingsUnderTest s([&](const QString& dir) { WriteStore(dir, entries); });
  FileChooserLog chooser;
  const QString target = s.DataDir() + "/list.txt";
  // A longer old content is replaced whole.
  QVERIFY(WriteFile(target, QByteArray(100, 'z')));
  chooser.answers = {target};
  // 按钮5 is the export button, per cancelledChooserDoesNothing_data.
  s.Click("按钮5");
  QCOMPARE(FileBytes(target), bytes);
  QCOMPARE(s.messages().boxes, QList<Box>({kExported}));
  QCOMPARE(chooser.requests.size(), 1);
  QCOMPARE(chooser.requests[0].kind, dirmon::FileDialogKind::Save);
  // The menu item runs the same command.
  QVERIFY(QFile::remove(target));
  chooser.answers = {target};
  s.MenuAction("导出(&O)")->trigger();
  QCOMPARE(FileBytes(target), bytes);
  QCOMPARE(s.messages().boxes, QList<Box>({kExported, kExported}));
}

// The store and the exported file written by commit 3a3c9da, the build that
// held every text in code page 936 (tests/settings/fixtures/earlier_build, by
// write_earlier_build_files.sh): this build exports that store to the same
// bytes.
void FilterListIoTest::exportOfTheEarlierBuildsStoreGivesItsFile() {
  const QString fixtures = QStringLiteral(DIRMON_FIXTURES "/earlier_build");
  SettingsUnderTest s([&](const QString& dir) {
    // The fixture replaces the store before the window reads it; six rows at the next check show
    // it was loaded.
    QFile::remove(dir + "/list.edb");
    QVERIFY(QFile::copy(fixtures + "/list.edb", dir + "/list.edb"));
  });
  QCOMPARE(s.Rows()->RowCount(), 6);
  FileChooserLog chooser;
  const QString target = s.DataDir() + "/list.txt";
  chooser.answers = {target};
  s.Click("按钮5");
  QCOMPARE(s.messages().boxes, QList<Box>({kExported}));
  QCOMPARE(FileBytes(target), FileBytes(fixtures + "/list.txt"));
}

// Code page 936 is what other copies of the program read, so it is the
// first type; UTF-8, picked as the second, is what a Linux editor writes,
// and imports back to the same entries.
void FilterListIoTest::exportOffersUtf8AsASecondType() {
  const Entries entries = {Gbk("/数据/"), Gbk("€ x"), ""};
  SettingsUnderTest s([&](const QString& dir) { WriteStore(dir, entries); });
  FileChooserLog chooser;
  const QString target = s.DataDir() + "/list-utf8.txt";
  chooser.answers = {target};
  // Picks index 1 of the two types listed in the request, the UTF-8 one.
  chooser.typeAnswers = {1};
  s.Click("按钮5");
  QCOMPARE(s.messages().boxes, QList<Box>({kExported}));
  QCOMPARE(chooser.requests.size(), 1);
  QCOMPARE(chooser.requests[0].types, QStringList({"文本文件，代码页 936 (*)", "文本文件，UTF-8 (*)"}));
  // UTF-8 export ends lines with LF only, unlike the CR LF of code page 936, and the empty entry
  // is an empty line.
  QCOMPARE(FileBytes(target), QByteArray("/数据/\n€ x\n\n"));

  s.Click("按钮6");  // 清空
  QCOMPARE(s.RowEntries(), Entries());
  // Clearing first means the rows after the import come from this file alone.
  Import(s, chooser, target);
  QCOMPARE(s.messages().boxes.last(), kImported);
  QCOMPARE(s.RowEntries(), entries);
  QCOMPARE(OpenStoreRecords(), entries);
}

// A box as narrow as "导出成功！" would have its title cut by the window
// manager's title bar.
void FilterListIoTest::exportDoneBoxIsWideEnoughForItsTitle() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  FileChooserLog chooser;
  chooser.answers = {s.DataDir() + "/list.txt"};
  // With no queued answers the box is shown for real, so the timer below must find and close it.
  dirmon::testing::AnswerMessages({});  // shown for real
  QString text;
  int width = 0;
  QTimer poll;
  int tries = 0;
  // Polling every 20 ms runs inside the modal box's own event loop; after kWaitMs / 20 tries with
  // no box it gives up, about kWaitMs in all.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && ++tries < kWaitMs / 20) return;
    poll.stop();
    if (box == nullptr) return;
    text = box->text();
    width = box->width();
    // Closing the box lets Click return.
    box->buttons().first()->click();
  });
  poll.start(20);
  s.Click("按钮5");
  // If no box was found, text stays empty and width 0, so both checks fail.
  QCOMPARE(text, QStringLiteral("导出成功！"));
  QVERIFY2(width >= dirmon::kMessageBoxMinimumWidth, qPrintable(QString::number(width)));
}

void FilterListIoTest::exportThatCannotWriteSaysSo_data() {
  // Neither can be opened for writing: the first needs directories that are not there, the second
  // names a directory.
  QTest::addColumn<QString>("target");  // under the data directory
  QTest::newRow("missing directory") << "no/such/dir/list.txt";
  QTest::newRow("a directory") << "folder";
}

void FilterListIoTest::exportThatCannotWriteSaysSo() {
  QFETCH(QString, target);
  SettingsUnderTest s([](const QString& dir) {
    WriteStore(dir, {"A"});
    // The folder exists before the window starts, for the "a directory" row.
    QVERIFY(QDir(dir).mkdir("folder"));
  });
  FileChooserLog chooser;
  const QString path = s.DataDir() + "/" + target;
  chooser.answers = {path};
  s.Click("按钮5");
  QCOMPARE(s.messages().boxes.size(), 1);
  const Box box = s.messages().boxes[0];
  QCOMPARE(box.first, QStringLiteral("提示:"));
  // The text must hold the prefix, the path and a line break, and the next check asks for more
  // after them, a reason.
  QVERIFY2(box.second.startsWith(QStringLiteral("导出失败，无法写入文件：") + path + "\n"), qPrintable(box.second));
  QVERIFY(box.second.size() > QStringLiteral("导出失败，无法写入文件：\n").size() + path.size());
  // The failed export must leave the folder a directory, empty.
  QVERIFY(QFileInfo(s.DataDir() + "/folder").isDir());
  QCOMPARE(QDir(s.DataDir() + "/folder").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void FilterListIoTest::cancelledChooserDoesNothing_data() {
  QTest::addColumn<QString>("command");
  QTest::newRow("导入") << "按钮4";
  QTest::newRow("导出") << "按钮5";
  QTest::newRow("导入(&R)") << "导入(&R)";
  QTest::newRow("导出(&O)") << "导出(&O)";
}

void FilterListIoTest::cancelledChooserDoesNothing() {
  QFETCH(QString, command);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  FileChooserLog chooser;  // no answers: every chooser is cancelled
  const QByteArray text = FilterTextBytes();
  if (command.startsWith(QStringLiteral("按钮"))) {
    // Names beginning with 按钮 are buttons; the others are menu items.
    s.Click(command.toUtf8().constData());
  } else {
    s.MenuAction(command.toUtf8().constData())->trigger();
  }
  QCOMPARE(chooser.requests.size(), 1);
  QVERIFY(!s.window()->Importing());
  QCOMPARE(s.messages().boxes, QList<Box>());
  QCOMPARE(s.RowEntries(), Entries({"A"}));
  QCOMPARE(OpenStoreRecords(), Entries({"A"}));
  QCOMPARE(FilterTextBytes(), text);
  // No file was created: only the store and the settings file are there.
  QCOMPARE(QDir(s.DataDir()).entryList(QDir::Files), QStringList({"list.edb", "setting.ini"}));
}

void FilterListIoTest::chooserStartsWithTheLastChosenPath() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  FileChooserLog chooser;
  const QString first = s.DataDir() + "/first.txt";
  chooser.answers = {first};
  s.Click("按钮5");
  // The one queued answer went to the export, so this chooser is cancelled.
  s.Click("按钮4");  // cancelled
  // A cancelled import may still be winding down, so the wait repeats until it has ended.
  QTRY_VERIFY(!s.window()->Importing());
  Import(s, chooser, first);
  const QString second = s.DataDir() + "/second.txt";
  chooser.answers = {second};
  s.MenuAction("导出(&O)")->trigger();
  s.MenuAction("导入(&R)")->trigger();  // cancelled

  // Five requests: export, cancelled import, import, export, cancelled import.
  QCOMPARE(chooser.requests.size(), 5);
  const dirmon::FileDialogKind save = dirmon::FileDialogKind::Save;
  const dirmon::FileDialogKind open = dirmon::FileDialogKind::Open;
  // The first chooser starts in the home folder, not in the program's
  // working directory (its own folder when started from a menu).
  const QList<QPair<dirmon::FileDialogKind, QString>> expected = {
      {save, QDir::homePath()}, {open, first}, {open, first}, {save, first}, {open, second}};
  for (int i = 0; i < expected.size(); ++i) {
    QCOMPARE(chooser.requests[i].kind, expected[i].first);
    QCOMPARE(chooser.requests[i].start, expected[i].second);
  }
}

void FilterListIoTest::importAddsEveryLine_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<Entries>("pieces");
  QTest::addColumn<int>("window");
  QTest::addColumn<int>("refused");
  struct Case {
    const char* name;
    QByteArray content;
    Entries pieces;
    // 0 means every line of the case is imported.
    int refused = 0;  // lines whose bytes code page 936 does not define
  };
  const Case cases[] = {
      {"two directories", "C:\\a\\\r\nD:\\b\\\r\n", {"C:\\a\\", "D:\\b\\"}},
      {"no line end at the end", "a\r\nb", {"a", "b"}},
      {"empty file", "", {}},
      {"first byte zero", QByteArray("\0C:\\a\\\r\n", 8), {}},
      {"zero byte ends the text", QByteArray("a\r\nb\0c\r\nd\r\n", 11), {"a", "b"}},
      // What Notepad saves as Unicode: a byte-order mark and UTF-16LE.
      {"UTF-16 file", QByteArray("\xFF\xFE" "C\0:\0\r\0\n\0", 10), {}, 1},
      {"empty middle line", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"line ends only", "\r\n\r\n", {"", ""}},
      // ASCII is UTF-8 too: lines end at LF, a lone CR stays.
      {"lone CR and LF", "a\nb\rc\r\n", {"a", "b\rc"}},
      {"LF inside a code page 936 line", Gbk("数据\n报告\r\n"), {Gbk("数据\n报告")}},
      {"UTF-8, LF", "/数据/\n报告\n", {Gbk("/数据/"), Gbk("报告")}},
      {"UTF-8 with a BOM, CR LF", "\xEF\xBB\xBF/数据/\r\nb\r\n", {Gbk("/数据/"), "b"}},
      {"UTF-8 emoji line", "/ok/\n\xF0\x9F\x98\x8E" "bad\n", {"/ok/"}, 1},
      {"spaces kept", " a \r\n", {" a "}},
      {"code page 936", Gbk("/数据/\r\n报告\r\n"), {Gbk("/数据/"), Gbk("报告")}},
      // A lead byte takes the CR as its second byte, so no line ends there;
      // the pair is no character, and the line names no path.
      {"CR inside a character", "\xB0\r\nx\r\ny", {"y"}, 1},
      {"lead byte at the end", "ab\r\nc\xB0", {"ab"}, 1},
      {"long and short lines", QByteArray(40, 'L') + "\r\ns\r\n" + QByteArray(17, 'M'),
       {QByteArray(40, 'L'), "s", QByteArray(17, 'M')}},
  };
  // The text is split a stretch at a time; tiny stretches cut line ends,
  // characters and long lines at every place.
  for (int window : {0, 1, 2, 3, 5}) {
    for (const Case& each : cases) {
      const QByteArray name = QByteArray(each.name) + (window == 0 ? QByteArray() : ", stretch " + QByteArray::number(window));
      QTest::newRow(name.constData()) << each.content << each.pieces << window << each.refused;
    }
  }
}

void FilterListIoTest::importAddsEveryLine() {
  QFETCH(QByteArray, content);
  QFETCH(Entries, pieces);
  QFETCH(int, window);
  QFETCH(int, refused);
  // Only the third limit is set, the stretch size of this row.
  dirmon::testing::LimitImportSlices(0, 0, static_cast<size_t>(window));
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"old"}); });
  FileChooserLog chooser;
  const QString file = s.DataDir() + "/in.txt";
  QVERIFY(WriteFile(file, content));
  // LastFilterRow must keep -7 when nothing is added; otherwise it is the last row index, e.g.
  // "old" plus two pieces gives 2.
  LastFilterRow = -7;

  Import(s, chooser, file);
  QCOMPARE(s.messages().boxes.size(), 1);
  if (refused == 0) {
    QCOMPARE(s.messages().boxes[0], kImported);
  } else {
    QCOMPARE(s.messages().boxes[0].first, QStringLiteral("提示:"));
    QVERIFY(s.messages().boxes[0].second.startsWith(QStringLiteral("文件中有 %1 行未导入：").arg(refused)));
  }
  QCOMPARE(chooser.requests[0].kind, dirmon::FileDialogKind::Open);
  const Entries all = Entries({"old"}) + pieces;
  QCOMPARE(s.RowEntries(), all);
  // Values number the rows from 1, so "old" plus two pieces gives {1, 2, 3}.
  QCOMPARE(s.RowValues(), Numbers(1, static_cast<int>(all.size())));
  QCOMPARE(OpenStoreRecords(), all);
  QCOMPARE(FilterTextBytes(), FilterTextOf(all));
  QCOMPARE(LastFilterRow, pieces.isEmpty() ? -7 : static_cast<int>(all.size()) - 1);
  // The rows are those of the store: a refresh shows the same.
  s.Click("按钮3");
  QCOMPARE(s.RowEntries(), all);
}

void FilterListIoTest::importNamesTheLineItRefusesAndWhy_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<Entries>("pieces");
  QTest::addColumn<QString>("message");
  QTest::newRow("UTF-8: emoji")
      << QByteArray("a\n/x\xF0\x9F\x98\x8E" "bad\n报告\n/y\xF0\x9F\x98\x80/\n") << Entries({"a", Gbk("报告")})
      << QStringLiteral("文件中有 2 行未导入：第 2 行的字符“😎”（U+1F60E）不在代码页 936 中，list.edb 无法保存。");
  QTest::newRow("UTF-8: an invisible character, shown as its escape")
      << QByteArray("\xEF\xBB\xBF" "a\xE2\x80\x8B" "b\r\n") << Entries()
      << QStringLiteral("文件中有 1 行未导入：第 1 行的字符“\\u200B”（U+200B）不在代码页 936 中，list.edb 无法保存。");
  QTest::newRow("code page 936: a byte it does not define")
      << (Gbk("数据\r\n") + "a\xFF\r\n") << Entries({Gbk("数据")})
      << QStringLiteral("文件中有 1 行未导入：文件不是 UTF-8，第 2 行的字节 0xFF 不是代码页 936 的字符。");
}

void FilterListIoTest::importNamesTheLineItRefusesAndWhy() {
  QFETCH(QByteArray, content);
  QFETCH(Entries, pieces);
  QFETCH(QString, message);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {}); });
  FileChooserLog chooser;
  const QString file = s.DataDir() + "/in.txt";
  QVERIFY(WriteFile(file, content));
  Import(s, chooser, file);
  // Exactly one box, a notice rather than the success box.
  QCOMPARE(s.messages().boxes, QList<Box>({{QStringLiteral("提示:"), message}}));
  QCOMPARE(s.RowEntries(), pieces);
  QCOMPARE(OpenStoreRecords(), pieces);
}

void FilterListIoTest::importingTwiceAddsTheLinesAgain() {
  SettingsUnderTest s;
  FileChooserLog chooser;
  const QString file = s.DataDir() + "/in.txt";
  QVERIFY(WriteFile(file, "C:\\a\\\r\nD:\\b\\\r\n"));
  Import(s, chooser, file);
  Import(s, chooser, file);
  // Nothing is dropped as a duplicate: the second import adds the same two lines again.
  const Entries twice = {"C:\\a\\", "D:\\b\\", "C:\\a\\", "D:\\b\\"};
  QCOMPARE(s.RowEntries(), twice);
  QCOMPARE(s.RowValues(), Numbers(1, 4));
  QCOMPARE(OpenStoreRecords(), twice);
  QCOMPARE(FilterTextBytes(), FilterTextOf(twice));
  QCOMPARE(s.messages().boxes, QList<Box>({kImported, kImported}));

  // And the export of that list is the file twice over.
  chooser.answers = {s.DataDir() + "/out.txt"};
  s.Click("按钮5");
  // The file used CR LF and code page 936 bytes, the export's own form, so the export equals it
  // twice over.
  QCOMPARE(FileBytes(s.DataDir() + "/out.txt"), FileBytes(file) + FileBytes(file));
}

void FilterListIoTest::longLineIsShownWholeAndStoredCut() {
  SettingsUnderTest s;
  FileChooserLog chooser;
  // The 512-byte cut falls inside the double-byte character "报".
  const QByteArray line = QByteArray(511, 'a') + Gbk("报") + QByteArray(87, 'b');
  // 511 + 2 + 87 = 600 bytes.
  QCOMPARE(line.size(), 600);
  const QString file = s.DataDir() + "/long.txt";
  QVERIFY(WriteFile(file, "short\r\n" + line + "\r\n"));
  Import(s, chooser, file);
  QCOMPARE(s.RowEntries(), Entries({"short", line}));
  QCOMPARE(FilterTextBytes(), FilterTextOf({"short", line}));
  // The record keeps only 512 bytes, ending between the two bytes of "报", while the row and
  // FilterText keep all 600.
  QCOMPARE(OpenStoreRecords(), Entries({"short", line.left(512)}));

  // The row of the long line still names its record.
  s.Select(1);
  s.MenuAction("删除(&D)")->trigger();
  QCOMPARE(OpenStoreRecords(), Entries({"short"}));
  QCOMPARE(s.RowEntries(), Entries({"short"}));

  Import(s, chooser, file);
  s.Click("按钮3");
  // After a refresh the rows come from the store, so the long line shows cut to 512 bytes.
  QCOMPARE(s.RowEntries(), Entries({"short", "short", line.left(512)}));
  QCOMPARE(FilterTextBytes(), FilterTextOf({"short", "short", line.left(512)}));
}

void FilterListIoTest::unreadableFileSaysSoAndAddsNothing_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("missing") << "missing";
  QTest::newRow("a directory") << "directory";
  QTest::newRow("a pipe") << "pipe";
}

void FilterListIoTest::unreadableFileSaysSoAndAddsNothing() {
  QFETCH(QString, kind);
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  FileChooserLog chooser;
  const QString path = s.DataDir() + "/chosen";
  if (kind == "directory") QVERIFY(QDir().mkdir(path));
  // Nobody ever writes to the pipe: the import must not wait for it.
  if (kind == "pipe") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  const QByteArray text = FilterTextBytes();

  Import(s, chooser, path);
  QCOMPARE(s.messages().boxes.size(), 1);
  const Box box = s.messages().boxes[0];
  QCOMPARE(box.first, QStringLiteral("提示:"));
  QVERIFY2(box.second.startsWith(QStringLiteral("导入失败，无法读取文件：") + path + "\n"), qPrintable(box.second));
  QCOMPARE(s.RowEntries(), Entries({"A"}));
  QCOMPARE(OpenStoreRecords(), Entries({"A"}));
  QCOMPARE(FilterTextBytes(), text);
  // The import button is enabled again after the failure.
  QVERIFY(s.Child<QPushButton>("按钮4")->isEnabled());
}

void FilterListIoTest::deleteOfAnImportedRowRemovesItsRecord() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"A"}); });
  FileChooserLog chooser;
  const QString file = s.DataDir() + "/in.txt";
  QVERIFY(WriteFile(file, "B\r\nC\r\nD\r\n"));
  Import(s, chooser, file);
  // "A" keeps value 1 and the imported lines take 2 to 4.
  QCOMPARE(s.RowValues(), QList<int>({1, 2, 3, 4}));
  // Row 2 is "C".
  s.Select(2);
  s.MenuAction("删除(&D)")->trigger();
  QCOMPARE(OpenStoreRecords(), Entries({"A", "B", "D"}));
  QCOMPARE(s.RowEntries(), Entries({"A", "B", "D"}));
  QCOMPARE(FilterTextBytes(), FilterTextOf({"A", "B", "D"}));
}

void FilterListIoTest::importWithoutStoreStillFillsListAndFilterText() {
  // A zero-byte list.edb leaves no store to write to.
  SettingsUnderTest s([](const QString& dir) { QVERIFY(WriteFile(dir + "/list.edb", {})); });
  FileChooserLog chooser;
  const QString file = s.DataDir() + "/in.txt";
  QVERIFY(WriteFile(file, "C:\\a\\\r\nD:\\b\\\r\n"));
  s.messages().boxes.clear();
  Import(s, chooser, file);
  // Not a success: the entries filter for this run only.
  QCOMPARE(s.messages().boxes,
           QList<Box>({{QStringLiteral("提示:"),
                        QStringLiteral("导入的条目中有 2 条未能存入 list.edb，它们只在本次运行中有效。")}}));
  QCOMPARE(s.RowEntries(), Entries({"C:\\a\\", "D:\\b\\"}));
  // Rows without a record have the value 0.
  QCOMPARE(s.RowValues(), QList<int>({0, 0}));
  QCOMPARE(FilterTextBytes(), FilterTextOf({"C:\\a\\", "D:\\b\\"}));
  // The failed store writes leave list.edb untouched at zero bytes.
  QCOMPARE(FileBytes(s.DataDir() + "/list.edb"), QByteArray());
}

// A long import works in slices: between them the window paints and
// answers, while the commands that change the store wait; at the end every
// line is a row, a record and a part of FilterText, in file order.
void FilterListIoTest::importRunsInSlicesWhileTheWindowAnswers() {
  SettingsUnderTest s([](const QString& dir) { WriteStore(dir, {"first"}); });
  FileChooserLog chooser;
  QByteArray content;
  Entries lines;
  for (int n = 0; n < 300; ++n) {
    lines.append("/line/" + QByteArray::number(n));
    content.append(lines.back()).append("\r\n");
  }
  const QString file = s.DataDir() + "/many.txt";
  QVERIFY(WriteFile(file, content));
  // These limits make 300 lines take many slices; cleanup puts them back.
  dirmon::testing::LimitImportSlices(256, 16);
  const QByteArray before = FilterTextBytes();

  int insertions = 0;
  // Each batch of rows raises one rowsInserted, so the count measures how many slices showed rows.
  QObject::connect(s.List()->model(), &QAbstractItemModel::rowsInserted, s.List(), [&] { ++insertions; });
  chooser.answers = {file};
  s.Click("按钮4");
  QVERIFY(s.window()->Importing());
  auto* progress = s.Child<QProgressBar>("进度条_导入");
  QVERIFY(progress->isVisible());
  // While importing, all six buttons and the three menu items are disabled; only 按钮7 stays
  // enabled.
  for (const char* button : {"按钮1", "按钮2", "按钮3", "按钮4", "按钮5", "按钮6"}) {
    QVERIFY2(!s.Child<QPushButton>(button)->isEnabled(), button);
  }
  for (const char* item : {"删除(&D)", "导入(&R)", "导出(&O)"}) QVERIFY2(!s.MenuAction(item)->isEnabled(), item);
  QVERIFY(s.Child<QPushButton>("按钮7")->isEnabled());

  // The window takes its turn between slices; a refresh meanwhile waits.
  bool answeredWhileImporting = false;
  // A zero-time timer runs only when the event loop gets a turn, which here is between slices; the
  // refresh called there must leave the row count unchanged.
  QTimer::singleShot(0, s.window(), [&] {
    answeredWhileImporting = s.window()->Importing();
    const int rows = s.List()->RowCount();
    s.window()->RefreshFilterList();
    QCOMPARE(s.List()->RowCount(), rows);
  });
  QTRY_VERIFY_WITH_TIMEOUT(!s.window()->Importing(), kWaitMs);
  QVERIFY(answeredWhileImporting);
  // More than ten batches prove the rows arrived slice by slice, not at once.
  QVERIFY2(insertions > 10, qPrintable(QString::number(insertions)));
  QCOMPARE(s.messages().boxes, QList<Box>({kImported}));
  QVERIFY(!progress->isVisible());
  for (const char* button : {"按钮1", "按钮2", "按钮3", "按钮4", "按钮5", "按钮6"}) {
    QVERIFY2(s.Child<QPushButton>(button)->isEnabled(), button);
  }
  const Entries all = Entries({"first"}) + lines;
  QCOMPARE(s.RowEntries(), all);
  QCOMPARE(s.RowValues(), Numbers(1, 301));
  QCOMPARE(OpenStoreRecords(), all);
  // Imported lines are appended after the FilterText that was there before.
  QCOMPARE(FilterTextBytes(), before + FilterTextOf(lines));
  // 300 is the index of the last of 301 rows.
  QCOMPARE(LastFilterRow, 300);
}

void FilterListIoTest::closingDuringAnImportKeepsStoreAndFilterTextInStep() {
  SettingsUnderTest s;
  FileChooserLog chooser;
  QByteArray content;
  for (int n = 0; n < 2000; ++n) content.append("/entry/" + QByteArray::number(n) + "\r\n");
  const QString file = s.DataDir() + "/many.txt";
  QVERIFY(WriteFile(file, content));
  // Slices of 8 rows: the first slice adds rows 0 to 7, so a batch starting at row 8 is the
  // second.
  dirmon::testing::LimitImportSlices(0, 8);

  // Esc as soon as the second slice's rows are shown, from within the
  // import's own notice of them.
  QPointer<dirmon::SettingsWindow> window = s.window();
  dirmon::ReportList* list = s.List();
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, [list](const QModelIndex&, int first) {
    // Pressing Esc inside the import's own notice closes the window partway through the import.
    if (first == 8) QTest::keyClick(list, Qt::Key_Escape);
  });
  chooser.answers = {file};
  s.Click("按钮4");
  QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWaitMs);

  // What was added is in the store and in FilterText alike; no success
  // was claimed.
  const Entries stored = StoreRecordsOnDisk(s.DataDir());
  // 16 records are two full slices; nothing from a third slice was stored, and FilterText holds
  // the same lines.
  QCOMPARE(stored.size(), 16);
  for (int n = 0; n < stored.size(); ++n) QCOMPARE(stored[n], "/entry/" + QByteArray::number(n));
  QCOMPARE(FilterTextBytes(), FilterTextOf(stored));
  // Closing mid-import shows no box at all.
  QCOMPARE(s.messages().boxes, QList<Box>());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::FilterListIoTest)

#include "filter_list_io_test.moc"

