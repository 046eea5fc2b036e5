/*
 * Drives the real main window through QTest to check the record list's tools bar: quick filtering
 * by text, glob and row kind, find with wrap-around, pausing, saving to CSV or JSON Lines, and the
 * count label. Each test builds a WindowUnderTest that either watches the fresh temporary folder
 * made in init, so file changes become rows, or is fed straight through the shared ListRows sink.
 * The helpers open the bar with Ctrl+F, type a filter and wait until the model has finished
 * matching, because a new filter is applied in slices. Save tests answer the file dialog through a
 * test hook, which cleanup clears by passing an empty answer, and then read the written file back.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "base/globals.h"
#include "eventlog/row_sink.h"
#include "text/utf8.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/list_row_model.h"
#include "ui/record_tools.h"
#include "ui/report_list.h"
#include "ui/settings_test_support.h"
#include "ui/ui_test_support.h"

using namespace dirmon;

namespace ui_test {

// The record list's tools bar on the real window: quick filter, find,
// pause, save, and the count beside the status line.
class RecordToolsTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs init before each test function and cleanup after it, and each _data function
  // supplies the rows of the test with the same name.
  void init();
  void cleanup();
  void quickFilterShowsOnlyMatchingRows_data();
  void quickFilterShowsOnlyMatchingRows();
  void rowsArrivingWhileFilteredAreFilteredAsTheyCome();
  void largeBurstsWhileFilteredShowEveryMatchOnceInOrder();
  void findNextAndPreviousWrapAndScrollIntoView();
  void pauseHoldsTheListWhileRowsAreRecorded();
  void savedFileReadsBackAsTheRowsShown_data();
  void savedFileReadsBackAsTheRowsShown();
  void saveTypeDecidesTheFormatWhereTheNameDoesNot_data();
  void saveTypeDecidesTheFormatWhereTheNameDoesNot();
  void failedSaveLeavesTheOldFileWhole();
  void saveKeepsItsRowsWhileTheFilterChangesAndStopsWhenRowsAreDeleted();
  void escClosesTheBarAndShowsEveryRowAgain();

 private:
  // Replaced in init, so the previous test's folder is deleted with its QTemporaryDir before the
  // next one is made.
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

void WaitUntilWatching(WindowUnderTest& w) {
  // Tests write files only after this, so their changes happen while the watch is running and not
  // before it starts.
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
}

// The static cast holds only for the record list's model, and every caller here passes the
// window's record list.
dirmon::ListRowModel* Rows(WindowUnderTest& w) { return static_cast<dirmon::ListRowModel*>(w.List()->Rows()); }

QString CountText(WindowUnderTest& w) { return w.Child<QLabel>("标签_记录数")->text(); }

// Opens the bar as a person does, with Ctrl+F.
void OpenBar(WindowUnderTest& w) {
  // Ctrl+F is a window shortcut, so the window must be active before the key is sent, or the key
  // goes nowhere.
  w.window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.window()));
  QTest::keyClick(w.window(), Qt::Key_F, Qt::ControlModifier);
  QTRY_VERIFY(w.Child<QWidget>("工具栏")->isVisible());
  // Focus in the filter box lets TypeFilter's keystrokes land there.
  QVERIFY(w.Child<QLineEdit>("筛选框")->hasFocus());
}

void TypeFilter(WindowUnderTest& w, const QString& text) {
  auto* box = w.Child<QLineEdit>("筛选框");
  // Cleared first so the typed text replaces the old filter rather than extending it.
  box->clear();
  TypeText(box, text);
  // A new filter is matched in slices: wait until every row has been seen.
  QTRY_VERIFY(!Rows(w)->Matching());
}

// Makes a file whose name is given as bytes.
bool MakeFile(const QByteArray& path) {
  // Taking the name as raw bytes lets a test create names that are not valid UTF-8, which a
  // QString path could not carry.
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  // True only if both open and close succeed; the descriptor is closed at once, leaving an empty
  // file.
  return fd >= 0 && ::close(fd) == 0;
}

// A few thousand rows put straight into the record list, as a burst from
// the watch would.
void AppendRows(WindowUnderTest& w, int count, const std::function<std::string(int)>& path) {
  // RowCount counts the rows shown, so the wait below compares against the count before plus the
  // rows added.
  const int before = w.List()->RowCount();
  for (int n = 0; n < count; ++n) {
    // The sink is read by the list asynchronously, which is why the next step polls instead of
    // checking at once.
    dirmon::ListRows().Append(dirmon::ListRow("2026年12月12日9时41分7秒", dirmon::RowKind::Created, path(n)));
  }
  QTRY_COMPARE_WITH_TIMEOUT(w.List()->RowCount(), before + count, kWaitMs);
}

// A row's path as a save gives it: the name itself, or as it shows when it
// is not UTF-8.
QString SavedPath(std::string_view path) {
  // For example, a name with the bytes FF FE fails the UTF-8 check, so its DisplayName form is
  // what a save is expected to write.
  return dirmon::IsWellFormedUtf8(path) ? FromUtf8(path) : FromUtf8(dirmon::DisplayName(path));
}

}  // namespace

void RecordToolsTest::init() {
  // QTemporaryDir replaces the XXXXXX with random characters, giving each test its own folder.
  m_watched = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dirmon-tools-XXXXXX"));
}

void RecordToolsTest::cleanup() { dirmon::testing::AnswerFileDialogs({}); }

void RecordToolsTest::quickFilterShowsOnlyMatchingRows_data() {
  QTest::addColumn<QString>("text");
  // The object names of the kind buttons; each is clicked once to switch that kind off before the
  // text is typed.
  QTest::addColumn<QStringList>("hiddenKinds");  // kind buttons switched off
  QTest::addColumn<QStringList>("paths");        // the rows shown have these paths; empty: any
  const QStringList none;
  // Both lists empty: no filter, so every row is expected and the count shows only the total.
  QTest::newRow("no filter") << "" << none << none;
  QTest::newRow("substring") << "a.txt" << none << QStringList{"R/a.txt"};
  // Matching folds ASCII case, so b.TxT finds the row for B.TXT.
  QTest::newRow("ASCII letters in any case") << "b.TxT" << none << QStringList{"R/B.TXT"};
  QTest::newRow("Chinese text") << "报告" << none << QStringList{"R/年度报告.doc"};
  // A rename row's path reads old->new, and text matching either side shows it.
  QTest::newRow("either path of a rename") << "NOTES2" << none << QStringList{"R/notes.md->R/notes2.md"};
  // A glob is matched against the whole path, which is why *.tx below matches nothing while the
  // plain substring a.txt matches part of a path.
  QTest::newRow("glob over the whole path") << "*.txt" << none << QStringList{"R/a.txt", "R/B.TXT", "R/sub/deep.txt"};
  QTest::newRow("glob with ?") << "*/sub/????.txt" << none << QStringList{"R/sub/deep.txt"};
  // (none) is never a row's path, so the expected list ends up empty, unlike an empty list, which
  // means any path.
  QTest::newRow("glob that matches nothing") << "*.tx" << none << QStringList{"(none)"};
  QTest::newRow("kinds only") << "" << QStringList{"筛选_创建", "筛选_修改"} << none;
  // With creates and modifies hidden, only the delete and rename rows remain, and of those only
  // the deleted R/B.TXT contains txt.
  QTest::newRow("text and kinds") << "txt" << QStringList{"筛选_创建", "筛选_修改"} << QStringList{"R/B.TXT"};
}

void RecordToolsTest::quickFilterShowsOnlyMatchingRows() {
  QFETCH(QString, text);
  QFETCH(QStringList, hiddenKinds);
  QFETCH(QStringList, paths);
  const QString root = m_watched->path();
  // Written before the watch starts, so the file already exists when it is renamed later.
  QVERIFY(WriteFile(root + "/notes.md", "n"));
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(QDir(root).mkdir("sub"));
  QVERIFY(WriteFile(root + "/a.txt", ""));
  QVERIFY(WriteFile(root + "/B.TXT", ""));
  QVERIFY(WriteFile(root + "/sub/deep.txt", ""));
  QVERIFY(WriteFile(root + "/年度报告.doc", ""));
  QVERIFY(QFile::rename(root + "/notes.md", root + "/notes2.md"));
  QVERIFY(QFile::remove(root + "/B.TXT"));
  // RowLines gives each shown row as kind|path with the watched root written as R, and this waits
  // until the rename and delete have both arrived in that order.
  QTRY_VERIFY_WITH_TIMEOUT(InOrder(RowLines(w.List(), root), {"文件被重命名|R/notes.md->R/notes2.md",
                                                              "文件被删除|R/B.TXT"}),
                           kWaitMs);
  // Stopped, so the rows stay as they are while the filter is compared.
  QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
  // Taken after stopping, so this unfiltered list is the baseline both for the expected rows and
  // for the total in the count.
  const QStringList all = RowLines(w.List(), root);

  QStringList hiddenTexts;
  // Maps each kind button to the kind text that starts a row line, so hidden kinds can be removed
  // from the baseline.
  const QMap<QString, QString> kindOf = {{"筛选_创建", "文件被创建"}, {"筛选_修改", "文件被修改"}};
  for (const QString& name : hiddenKinds) hiddenTexts.append(kindOf.value(name));
  QStringList expected;
  // Builds the expected rows by applying the same two rules to the baseline: drop hidden kinds,
  // then keep only the listed paths if any are listed.
  for (const QString& line : all) {
    const QString kind = line.section('|', 0, 0);
    const QString path = line.section('|', 1);
    if (hiddenTexts.contains(kind)) continue;
    if (!paths.isEmpty() && !paths.contains(path)) continue;
    expected.append(line);
  }

  OpenBar(w);
  for (const QString& name : hiddenKinds) {
    // Clicking a kind button toggles it, so this first click switches the kind off.
    QTest::mouseClick(w.Child<QToolButton>(name.toUtf8().constData()), Qt::LeftButton);
  }
  TypeFilter(w, text);
  QCOMPARE(RowLines(w.List(), root), expected);
  // The count label shows shown/total while any text or kind filter is active and only the total
  // otherwise.
  const bool filtering = !text.isEmpty() || !hiddenKinds.isEmpty();
  QCOMPARE(CountText(w), filtering ? QStringLiteral("显示 %1 / 共 %2 条记录").arg(expected.size()).arg(all.size())
                                   : QStringLiteral("共 %1 条记录").arg(all.size()));
  // The rows themselves are all still there.
  QCOMPARE(int(RowCursor.load()), int(all.size()));

  // Clearing the box and switching the kinds back on shows every row.
  for (const QString& name : hiddenKinds) {
    // The second click on the same button switches the kind back on.
    QTest::mouseClick(w.Child<QToolButton>(name.toUtf8().constData()), Qt::LeftButton);
  }
  TypeFilter(w, "");
  QCOMPARE(RowLines(w.List(), root), all);
  QCOMPARE(CountText(w), QStringLiteral("共 %1 条记录").arg(all.size()));
}

void RecordToolsTest::rowsArrivingWhileFilteredAreFilteredAsTheyCome() {
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  OpenBar(w);
  TypeFilter(w, "keep");
  // The watched folder starts empty, so nothing is shown yet under the filter.
  QCOMPARE(w.List()->RowCount(), 0);

  for (int n = 0; n < 20; ++n) {
    QVERIFY(WriteFile(root + QStringLiteral("/drop%1.txt").arg(n), ""));
    QVERIFY(WriteFile(root + QStringLiteral("/keep%1.txt").arg(n), ""));
  }
  // Waits for the last kept file's row, since the keep and drop creates arrive interleaved.
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains("文件被创建|R/keep19.txt"), kWaitMs);
  // RowCursor counts the rows recorded whatever the filter: at least the forty creates.
  QTRY_VERIFY_WITH_TIMEOUT(RowCursor.load() >= 40, kWaitMs);
  const QStringList shown = RowLines(w.List(), root);
  for (const QString& line : shown) QVERIFY2(line.contains("R/keep"), qPrintable(line));
  for (int n = 0; n < 20; ++n) QVERIFY(shown.contains(QStringLiteral("文件被创建|R/keep%1.txt").arg(n)));
  // Polled, because the count label can lag behind the rows.
  QTRY_COMPARE(CountText(w), QStringLiteral("显示 %1 / 共 %2 条记录").arg(w.List()->RowCount()).arg(RowCursor.load()));

  // Rows held back from view are still there to be shown.
  TypeFilter(w, "drop7");
  // The drop rows were never shown, yet a new filter finds them, so filtering only hid them.
  QCOMPARE(RowLines(w.List(), root).first(), QStringLiteral("文件被创建|R/drop7.txt"));
}

void RecordToolsTest::largeBurstsWhileFilteredShowEveryMatchOnceInOrder() {
  // Far more rows than one slice of matching takes: a new filter is still
  // being matched against the older rows when a burst arrives behind them,
  // and a later burst is drained with the filter set and nothing to catch up.
  constexpr int kOlder = 1000000;
  constexpr int kBurst = 200000;
  constexpr int kAll = kOlder + 2 * kBurst;
  // Every thousandth path holds needle, so 1,400,000 rows give 1,400 matches at 0, 1000, 2000 and
  // so on.
  auto path = [](int n) { return n % 1000 == 0 ? "/w/needle" + std::to_string(n) : "/w/file" + std::to_string(n); };
  auto append = [&](int from, int to) {
    for (int n = from; n < to; ++n) {
      dirmon::ListRows().Append(dirmon::ListRow("2026年12月12日9时41分7秒", dirmon::RowKind::Created, path(n)));
    }
  };
  WindowUnderTest w;
  append(0, kOlder);
  // SinkRowCount counts rows taken from the sink whether shown or not, so this waits for all older
  // rows before filtering.
  QTRY_COMPARE_WITH_TIMEOUT(Rows(w)->SinkRowCount(), size_t{kOlder}, kWaitMs);
  OpenBar(w);
  // setText sets the whole filter in one step, so matching starts at once and the next line can
  // see it still running over a million rows.
  w.Child<QLineEdit>("筛选框")->setText(QStringLiteral("NEEDLE"));
  // Proves the burst below arrives while older rows are still being matched.
  QVERIFY(Rows(w)->Matching());
  append(kOlder, kOlder + kBurst);
  // Both conditions together: the burst has been drained and matching has caught up with it.
  QTRY_VERIFY_WITH_TIMEOUT(Rows(w)->SinkRowCount() == size_t{kOlder + kBurst} && !Rows(w)->Matching(), kWaitMs);
  append(kOlder + kBurst, kAll);
  QTRY_VERIFY_WITH_TIMEOUT(Rows(w)->SinkRowCount() == size_t{kAll} && !Rows(w)->Matching(), kWaitMs);

  // 1,400,000 rows divided by 1000 gives 1,400 shown rows; the uppercase NEEDLE matched the
  // lowercase names.
  QCOMPARE(w.List()->RowCount(), kAll / 1000);
  for (int row = 0; row < w.List()->RowCount(); ++row) {
    const dirmon::ListRow* shown = Rows(w)->Row(row);
    QVERIFY(shown != nullptr);
    // Row i must be path(i*1000), which checks order and that no match was shown twice or skipped.
    QCOMPARE(std::string(shown->Path()), path(row * 1000));
  }
  QTRY_COMPARE(CountText(w), QStringLiteral("显示 %1 / 共 %2 条记录").arg(kAll / 1000).arg(kAll));
}

void RecordToolsTest::findNextAndPreviousWrapAndScrollIntoView() {
  WindowUnderTest w;
  // Matches fall on rows 500, 1500 and 2500 of the 3000.
  AppendRows(w, 3000, [](int n) {
    return n % 1000 == 500 ? "/w/needle" + std::to_string(n) : "/w/file" + std::to_string(n) + ".txt";
  });
  OpenBar(w);
  auto* findBox = w.Child<QLineEdit>("查找框");
  findBox->setFocus();
  QTest::keyClicks(findBox, "NEEDLE");

  // Checks both the selected row and that its rectangle overlaps the viewport, so the list
  // scrolled to it.
  auto expectRow = [&w](int row) {
    QCOMPARE(w.List()->SelectedRow(), row);
    const QModelIndex index = w.List()->model()->index(row, 0);
    QVERIFY(w.List()->viewport()->rect().intersects(w.List()->visualRect(index)));
  };
  const struct {
    Qt::KeyboardModifiers modifiers;
    int row;
  } steps[] = {{Qt::NoModifier, 500},   {Qt::NoModifier, 1500},   {Qt::NoModifier, 2500},
               {Qt::NoModifier, 500},   {Qt::ShiftModifier, 2500}, {Qt::ShiftModifier, 1500}};
  for (const auto& step : steps) {
    QTest::keyClick(w.window(), Qt::Key_F3, step.modifiers);
    expectRow(step.row);
  }
  // The buttons beside the box do the same.
  QTest::mouseClick(w.Child<QToolButton>("查找下一个"), Qt::LeftButton);
  // From 1500 the next match forward is 2500, and the previous one from there is 1500 again.
  expectRow(2500);
  QTest::mouseClick(w.Child<QToolButton>("查找上一个"), Qt::LeftButton);
  expectRow(1500);

  // Nothing found: the selection stays, and the status line says so until
  // a find finds something again.
  auto* status = w.Child<QLabel>("标签_状态");
  // Kept to check that a later successful find restores the status line.
  const QString before = status->text();
  findBox->setText("absent");
  QTest::keyClick(w.window(), Qt::Key_F3);
  // A failed find leaves the selection where it was.
  expectRow(1500);
  QCOMPARE(status->text(), QStringLiteral("未找到：absent"));
  QTest::mouseClick(w.Child<QToolButton>("查找上一个"), Qt::LeftButton);
  QCOMPARE(status->text(), QStringLiteral("未找到：absent"));
  // Lowercase needle also matches; from 1500 forward finds 2500 and the status line returns to its
  // earlier text.
  findBox->setText("needle");
  QTest::keyClick(w.window(), Qt::Key_F3);
  expectRow(2500);
  QCOMPARE(status->text(), before);
  // Nor on an empty list.
  w.window()->ClearRecords();
  QTest::keyClick(w.window(), Qt::Key_F3);
  QCOMPARE(status->text(), QStringLiteral("未找到：needle"));
}

void RecordToolsTest::pauseHoldsTheListWhileRowsAreRecorded() {
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(WriteFile(root + "/before.txt", ""));
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains("文件被创建|R/before.txt"), kWaitMs);
  // Waits until every recorded row is shown, so the snapshot taken after pausing is complete.
  QTRY_COMPARE(w.List()->RowCount(), int(RowCursor.load()));

  OpenBar(w);
  QTest::mouseClick(w.Child<QToolButton>("暂停"), Qt::LeftButton);
  const QStringList held = RowLines(w.List(), root);
  for (int n = 0; n < 30; ++n) QVERIFY(WriteFile(root + QStringLiteral("/during%1.txt").arg(n), ""));
  // Recorded: the count says so, and how many wait.
  QTRY_VERIFY_WITH_TIMEOUT(RowCursor.load() >= held.size() + 30, kWaitMs);
  // Pending is recorded minus shown, e.g. 31 recorded and 1 held gives 30 waiting.
  QTRY_COMPARE(CountText(w), QStringLiteral("共 %1 条记录，已暂停，%2 条待显示")
                                 .arg(RowCursor.load())
                                 .arg(RowCursor.load() - held.size()));
  // Not shown: the list has not moved.
  QTest::qWait(200);
  QCOMPARE(RowLines(w.List(), root), held);

  // Clicking pause again resumes: the held rows stay first and the waiting rows follow them.
  QTest::mouseClick(w.Child<QToolButton>("暂停"), Qt::LeftButton);
  const QStringList after = RowLines(w.List(), root);
  QCOMPARE(after.mid(0, held.size()), held);
  for (int n = 0; n < 30; ++n) QVERIFY(after.contains(QStringLiteral("文件被创建|R/during%1.txt").arg(n)));
  QTRY_COMPARE(CountText(w), QStringLiteral("共 %1 条记录").arg(w.List()->RowCount()));
}

void RecordToolsTest::savedFileReadsBackAsTheRowsShown_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("CSV") << "rows.csv";
  QTest::newRow("JSON Lines") << "rows.jsonl";
}

void RecordToolsTest::savedFileReadsBackAsTheRowsShown() {
  QFETCH(QString, name);
  const QString root = m_watched->path();
  QTemporaryDir out;
  const QString target = out.path() + "/" + name;
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  const QByteArray base = QFile::encodeName(root) + "/";
  // Names that test CSV quoting and JSON escaping: a comma, quotes, CR LF, a character outside the
  // BMP, bytes that are not UTF-8 and a tab.
  const QList<QByteArray> names = {"a,b.txt", "say \"hi\".txt", "line\r\nbreak", "中文 😀.txt",
                                   "\xFF\xFE.bin", "tab\there"};
  for (const QByteArray& file : names) QVERIFY(MakeFile(base + file));
  // The new name holds a quote and its own arrow, so the rename row's joined path has two arrows.
  QVERIFY(::rename((base + "a,b.txt").constData(), (base + "x\"->y.txt").constData()) == 0);
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains("文件被重命名|R/a,b.txt->R/x\"->y.txt"), kWaitMs);
  // Stopped so no further rows arrive between choosing the filter and saving.
  QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);

  // Only the rows shown are saved: here, no modifications.
  OpenBar(w);
  // Modifications are switched off, and an empty TypeFilter then only waits for the re-match to
  // finish.
  QTest::mouseClick(w.Child<QToolButton>("筛选_修改"), Qt::LeftButton);
  TypeFilter(w, "");
  auto* rows = Rows(w);
  QVERIFY(rows->Filtering());
  QVERIFY(w.List()->RowCount() >= int(names.size()));
  // Either some rows are hidden, or there were no modification rows to hide.
  QVERIFY(w.List()->RowCount() < int(RowCursor.load()) || !RowLines(w.List(), root).join("\n").contains("文件被修改"));

  // Only the save dialog gets the target; any other dialog is answered with an empty name.
  dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind kind, const QString&) {
    return kind == dirmon::FileDialogKind::Save ? target : QString();
  });
  // saveFinished's first argument is true on success.
  QSignalSpy finished(w.window()->Tools(), &dirmon::RecordTools::saveFinished);
  QTest::mouseClick(w.Child<QToolButton>("保存"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  QVERIFY(w.messages().boxes.isEmpty());

  struct Expected {
    QString time, kind, path, oldPath, newPath;
  };
  QList<Expected> expected;
  // Expected values come from the rows shown after filtering, using the display form for paths
  // that are not UTF-8.
  for (int row = 0; row < w.List()->RowCount(); ++row) {
    const dirmon::ListRow* r = rows->Row(row);
    const bool renamed = r->Kind() == dirmon::RowKind::Renamed;
    expected.append({FromUtf8(r->Time()), FromUtf8(r->KindText()),
                     dirmon::IsWellFormedUtf8(r->Path()) ? FromUtf8(r->Path()) : FromUtf8(r->DisplayPath()),
                     renamed ? SavedPath(r->OldPath()) : QString(), renamed ? SavedPath(r->NewPath()) : QString()});
  }
  QFile file(target);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // QTemporaryDir cannot remove a name that is not UTF-8.
  QCOMPARE(::unlink((base + "\xFF\xFE.bin").constData()), 0);

  if (name.endsWith(".csv")) {
    // CSV starts with the UTF-8 byte order mark, which Python's utf-8-sig encoding removes when
    // reading.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // Read back by Python's csv module, an independent reader.
    ChildProcess python({DIRMON_PYTHON3, "-c",
                         "import csv, json, sys\n"
                         "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                         "    print(json.dumps(list(csv.reader(f))))\n",
                         QFile::encodeName(target).toStdString()});
    std::string line;
    QVERIFY2(python.ReadLine(&line, std::chrono::milliseconds(kWaitMs)), python.StartError().c_str());
    QCOMPARE(python.Finish().code, 0);
    const QJsonArray records = QJsonDocument::fromJson(QByteArray::fromStdString(line)).array();
    // One more record than rows, for the header.
    QCOMPARE(records.size(), expected.size() + 1);
    QCOMPARE(records.at(0).toArray().toVariantList(),
             QVariantList({"时间", "类型", "路径", "旧路径", "新路径"}));
    for (int i = 0; i < expected.size(); ++i) {
      const Expected& e = expected[i];
      QCOMPARE(records.at(i + 1).toArray().toVariantList(),
               QVariantList({e.time, e.kind, e.path, e.oldPath, e.newPath}));
    }
  } else {
    // Every JSON line ends in a newline, so the split leaves one empty element after the last row.
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), expected.size() + 1);  // every line ends with a line end
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < expected.size(); ++i) {
      const Expected& e = expected[i];
      QJsonParseError error{};
      const QJsonObject object = QJsonDocument::fromJson(lines[i], &error).object();
      QCOMPARE(error.error, QJsonParseError::NoError);
      QCOMPARE(object.value("kind").toString(), e.kind);
      QCOMPARE(object.value("path").toString(), e.path);
      QCOMPARE(object.value("old").toString(), e.oldPath);
      QCOMPARE(object.value("new").toString(), e.newPath);
      // Only the date-and-T prefix of the saved time is checked, since it is written in a
      // different form from the shown time.
      QVERIFY(object.value("time").toString().contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT")));
    }
  }
}

void RecordToolsTest::saveTypeDecidesTheFormatWhereTheNameDoesNot_data() {
  QTest::addColumn<QString>("name");
  // The picked index follows the order of the type list checked further down.
  QTest::addColumn<int>("type");  // 0 CSV, 1 JSON Lines, 2 every file
  QTest::addColumn<bool>("csv");
  // Expected rules: a .csv, .jsonl or .ndjson name decides the format whatever type is picked;
  // otherwise the picked type decides, and every file gives CSV.
  QTest::newRow("no extension, CSV picked") << "rows" << 0 << true;
  QTest::newRow("no extension, JSON Lines picked") << "rows" << 1 << false;
  QTest::newRow("no extension, every file") << "rows" << 2 << true;
  QTest::newRow("another extension, JSON Lines picked") << "rows.log" << 1 << false;
  QTest::newRow(".csv, JSON Lines picked") << "rows.csv" << 1 << true;
  QTest::newRow(".jsonl, CSV picked") << "rows.jsonl" << 0 << false;
  // The extension is matched regardless of case, so .NDJSON still gives JSON Lines.
  QTest::newRow(".ndjson, every file") << "rows.NDJSON" << 2 << false;
}

void RecordToolsTest::saveTypeDecidesTheFormatWhereTheNameDoesNot() {
  QFETCH(QString, name);
  QFETCH(int, type);
  QFETCH(bool, csv);
  QTemporaryDir out;
  const QString target = out.path() + "/" + name;
  WindowUnderTest w;
  AppendRows(w, 3, [](int n) { return "/w/" + std::to_string(n); });
  QList<dirmon::FileRequest> requests;
  // Records each request and sets the picked type, so the dialog's arguments can be checked
  // afterwards.
  dirmon::testing::AnswerTypedFileDialogs([&](const dirmon::FileRequest& request, int* picked) {
    requests.append(request);
    *picked = type;
    return target;
  });
  QSignalSpy finished(w.window()->Tools(), &dirmon::RecordTools::saveFinished);
  w.window()->Tools()->Save();
  QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  QCOMPARE(requests.size(), 1);
  QCOMPARE(requests[0].kind, dirmon::FileDialogKind::Save);
  // The dialog suggests dirmon.csv in the home folder.
  QCOMPARE(requests[0].start, QDir::homePath() + "/dirmon.csv");
  QCOMPARE(requests[0].types,
           QStringList({"CSV 文件 (*.csv)", "JSON Lines 文件 (*.jsonl *.ndjson *.json)", "所有文件 (*)"}));
  QFile file(target);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  if (csv) {
    // The CSV header row ends in CR LF, right after the byte order mark.
    QVERIFY2(bytes.startsWith("\xEF\xBB\xBF时间,类型,路径,旧路径,新路径\r\n"), bytes.constData());
  } else {
    QVERIFY2(bytes.startsWith("{\"time\":"), bytes.constData());
    // Three rows give exactly three newlines, so JSON Lines writes no header.
    QCOMPARE(bytes.count('\n'), 3);
  }
}

void RecordToolsTest::failedSaveLeavesTheOldFileWhole() {
  QTemporaryDir out;
  const QString target = out.path() + "/rows.csv";
  QVERIFY(WriteFile(target, "the earlier save\n"));
  WindowUnderTest w;
  // 5000 long paths make the file larger than the 64 KiB limit set below.
  AppendRows(w, 5000, [](int n) { return "/w/a/rather/long/path/to/make/the/file/grow/" + std::to_string(n); });
  dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind, const QString&) { return target; });
  QSignalSpy finished(w.window()->Tools(), &dirmon::RecordTools::saveFinished);

  // The file system refuses more than 64 KiB: the write fails halfway.
  struct rlimit old {};
  QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so it can be raised back to the saved value.
  small.rlim_cur = 64 * 1024;
  QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
  w.window()->Tools()->Save();
  // Waits without QVERIFY so the limit and handler are put back before any check can return from
  // the test early.
  const bool ended = QTest::qWaitFor([&] { return finished.size() == 1; }, kWaitMs);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  QVERIFY(ended);

  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished.at(0).at(0).toBool(), false);
  QCOMPARE(w.messages().boxes.size(), 1);
  QCOMPARE(w.messages().boxes[0].first, QStringLiteral("提示:"));
  // The message must carry text after its prefix, i.e. a reason.
  QVERIFY2(w.messages().boxes[0].second.startsWith(QStringLiteral("无法保存记录：")) &&
               w.messages().boxes[0].second.size() > 7,
           qPrintable(w.messages().boxes[0].second));
  QFile file(target);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The earlier file's content survives the failed save unchanged.
  QCOMPARE(file.readAll(), QByteArray("the earlier save\n"));
  // Nothing is left beside it.
  QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rows.csv"});

  // A folder that does not exist: said so, nothing written.
  w.messages().boxes.clear();
  // The answer points into a subfolder that was never created.
  dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind, const QString&) { return out.path() + "/no/rows.csv"; });
  w.window()->Tools()->Save();
  QTRY_COMPARE(finished.size(), 2);
  QCOMPARE(w.messages().boxes.size(), 1);
  QCOMPARE(w.messages().boxes[0].second, QStringLiteral("无法保存记录：目录不存在"));
}

void RecordToolsTest::saveKeepsItsRowsWhileTheFilterChangesAndStopsWhenRowsAreDeleted() {
  constexpr int kRows = 300000;  // more than one slice of a save takes
  QTemporaryDir out;
  const QString target = out.path() + "/rows.csv";
  WindowUnderTest w;
  // Even rows give /w/n and odd rows /w/-n, so the filter - shows the 150,000 odd rows; row 0
  // gives /w/0 with no minus.
  AppendRows(w, kRows, [](int n) { return "/w/" + std::to_string(n % 2 == 0 ? n : -n); });
  OpenBar(w);
  TypeFilter(w, "-");  // every other row
  QCOMPARE(w.List()->RowCount(), kRows / 2);
  dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind, const QString&) { return target; });
  QSignalSpy finished(w.window()->Tools(), &dirmon::RecordTools::saveFinished);

  // The rows shown when it began are saved, whatever is shown meanwhile.
  w.window()->Tools()->Save();
  // Still saving right after Save returns, so the filter change below happens during the save.
  QVERIFY(w.window()->Tools()->Saving());
  TypeFilter(w, "");
  QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  QFile file(target);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  // 1 header plus 150,000 rows plus the empty piece after the final newline.
  QCOMPARE(lines.size(), 1 + kRows / 2 + 1);  // the header, the rows, nothing after the last line end
  // CSV lines end in CR LF, so each piece keeps its CR; the last two columns are empty for a
  // created row.
  QVERIFY(lines[1].endsWith(",/w/-1,,\r"));
  // The last odd row is 299,999.
  QVERIFY(lines[kRows / 2].endsWith(QByteArray(",/w/-") + QByteArray::number(kRows - 1) + ",,\r"));
  file.close();

  // A row deleted meanwhile moves the rows after it: the save stops, says
  // so, and leaves the earlier file.
  w.window()->Tools()->Save();
  QVERIFY(w.window()->Tools()->Saving());
  // Deleting a row mid-save moves the rows after it, which makes the save stop with an error.
  w.List()->DeleteRow(0);
  QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kWaitMs);
  QCOMPARE(finished.at(1).at(0).toBool(), false);
  QCOMPARE(w.messages().boxes.size(), 1);
  QCOMPARE(w.messages().boxes[0].second, QStringLiteral("无法保存记录：保存时记录被删除，文件未写入"));
  // Joining the pieces back with newlines rebuilds the first save's bytes, so the file is
  // unchanged in size.
  QCOMPARE(QFileInfo(target).size(), qint64(lines.join('\n').size()));
  QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rows.csv"});
}

void RecordToolsTest::escClosesTheBarAndShowsEveryRowAgain() {
  WindowUnderTest w;
  AppendRows(w, 100, [](int n) { return "/w/f" + std::to_string(n); });
  // Taken before the bar opens, to check the list shrinks for it and later returns to this size.
  const QSize listSize = w.List()->size();
  OpenBar(w);
  // The list gives the bar its room in the band below it.
  QVERIFY(w.List()->height() < listSize.height());
  auto* bar = w.Child<QWidget>("工具栏");
  // The bar sits below the list and the status line below the bar.
  QVERIFY(bar->geometry().top() > w.List()->geometry().bottom());
  QVERIFY(w.Child<QLabel>("标签_状态")->geometry().top() > bar->geometry().bottom());

  TypeFilter(w, "f1");
  // Eleven names contain f1: f1 and f10 through f19.
  QCOMPARE(w.List()->RowCount(), 11);  // f1, f10 … f19
  QTest::mouseClick(w.Child<QToolButton>("暂停"), Qt::LeftButton);
  // Escape in the filter box closes the bar, clears the filter and ends the pause, as the checks
  // below expect.
  QTest::keyClick(w.Child<QLineEdit>("筛选框"), Qt::Key_Escape);
  QTRY_VERIFY(!bar->isVisible());
  QCOMPARE(w.List()->size(), listSize);
  QCOMPARE(w.List()->RowCount(), 100);
  QVERIFY(!Rows(w)->Paused());
  QCOMPARE(CountText(w), QStringLiteral("共 100 条记录"));
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::RecordToolsTest)
#include "record_tools_test.moc"
