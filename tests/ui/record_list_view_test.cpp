#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "eventlog/row_sink.h"
#include "ui/main_window.h"
#include "ui/process_watch.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"

namespace ui_test {

// The record list as a person watches it at the window's default size:
// it follows new rows while its last row is in view, selecting a row never
// moves it sideways, and "进程" comes into view when shown and leaves the
// view whole when hidden.
class RecordListViewTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void lastRowInViewAfterABurstOnAnEmptyList_data();
  void lastRowInViewAfterABurstOnAnEmptyList();
  void lastRowInViewAfterClearingTheRecords();
  void lastRowInViewAfterTheQuickFilterIsClearedAtTheEnd();
  void scrolledUpTheListStaysPut();
  void selectingRowsNeverScrollsSideways();
  void processColumnComesIntoViewAndLeavesTheViewWhole();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

using dirmon::ReportList;

dirmon::ListRowModel* Rows(WindowUnderTest& w) { return static_cast<dirmon::ListRowModel*>(w.List()->Rows()); }

// The last row is whole inside the viewport (an empty list is at its end).
bool LastRowInView(ReportList* list) {
  const int rows = list->RowCount();
  if (rows == 0) return true;
  const QRect last = list->visualRect(list->model()->index(rows - 1, 0));
  const QRect view = list->viewport()->rect();
  return last.top() >= view.top() && last.bottom() <= view.bottom();
}

QString Where(ReportList* list) {
  const QScrollBar* bar = list->verticalScrollBar();
  return QStringLiteral("%1 rows, scroll bar at %2 of %3, first row in view %4")
      .arg(list->RowCount())
      .arg(bar->value())
      .arg(bar->maximum())
      .arg(list->rowAt(0));
}

// Rows from the event path's side, as a burst gives them: appended from a
// thread of their own in steps, while the window drains them as they come.
class Burst {
 public:
  Burst(int count, std::string prefix, int step = 250)
      : m_thread([count, prefix = std::move(prefix), step] {
          for (int n = 0; n < count; ++n) {
            dirmon::ListRows().Append(
                dirmon::ListRow("2026年12月12日9时41分7秒", dirmon::RowKind::Created, prefix + std::to_string(n)));
            // A pace of the order a busy disk gives, so that the window
            // takes the burst in many drains.
            if (n % step == step - 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
          }
        }) {}
  ~Burst() { m_thread.join(); }

 private:
  std::thread m_thread;
};

// Waits until the list holds `rows` rows and has taken in all there are.
void WaitForRows(WindowUnderTest& w, int rows) {
  QTRY_VERIFY2_WITH_TIMEOUT(w.List()->RowCount() == rows && Rows(w)->WaitingRows() == 0,
                            qPrintable(Where(w.List())), kWaitMs);
}

// Sizes the window so that the list's viewport holds a whole number of
// rows: then the horizontal scroll bar, which comes with the vertical one
// at the default width, takes a row's room from it, as it does at some
// font sizes (the default size holds a part of a row more or less).
void SizeToWholeRows(WindowUnderTest& w) {
  ReportList* list = w.List();
  QCOMPARE(list->RowCount(), 0);
  QVERIFY(!list->horizontalScrollBar()->isVisible());
  const int rowHeight = list->verticalHeader()->defaultSectionSize();
  const int spare = list->viewport()->height() % rowHeight;
  w.window()->resize(w.window()->width(), w.window()->height() - spare);
  QTRY_COMPARE(list->viewport()->height() % rowHeight, 0);
}

void OpenBar(WindowUnderTest& w) {
  w.window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.window()));
  QTest::keyClick(w.window(), Qt::Key_F, Qt::ControlModifier);
  QTRY_VERIFY(w.Child<QWidget>("工具栏")->isVisible());
}

// The columns the viewport shows lie where the header shows them, and the
// view ends at the last column's right edge or further: no empty band.
void ExpectViewWhole(ReportList* list) {
  const QHeaderView* header = list->horizontalHeader();
  const int columns = header->count();
  const int viewWidth = list->viewport()->width();
  const int rowWidth = header->length();
  if (rowWidth <= viewWidth) {
    QCOMPARE(header->sectionViewportPosition(0), 0);
  } else {
    const int lastRight = header->sectionViewportPosition(columns - 1) + header->sectionSize(columns - 1);
    QVERIFY2(lastRight >= viewWidth, qPrintable(QStringLiteral("the row ends at %1 of %2").arg(lastRight).arg(viewWidth)));
  }
  QCOMPARE(list->visualRect(list->model()->index(0, 0)).x(), header->sectionViewportPosition(0));
}

}  // namespace

void RecordListViewTest::init() {
  m_watched = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dirmon-view-XXXXXX"));
}

void RecordListViewTest::cleanup() { dirmon::testing::UseHelperCommand({}); }

void RecordListViewTest::lastRowInViewAfterABurstOnAnEmptyList_data() {
  QTest::addColumn<bool>("files");  // made in a watched folder, else rows put into the sink
  QTest::addColumn<int>("count");
  QTest::newRow("2,000 files") << true << 2000;
  QTest::newRow("2,000 rows") << false << 2000;
  QTest::newRow("50,000 rows") << false << 50000;
}

// The list starts empty, which is its end: the first rows bring the scroll
// bars, the viewport gets shorter, and the list must still follow.
void RecordListViewTest::lastRowInViewAfterABurstOnAnEmptyList() {
  QFETCH(bool, files);
  QFETCH(int, count);
  WindowUnderTest w;
  SizeToWholeRows(w);
  if (files) {
    const QString root = m_watched->path();
    w.StartOn(root);
    QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
    for (int n = 0; n < count; ++n) {
      const QByteArray path = QFile::encodeName(root + QStringLiteral("/f%1").arg(n));
      const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      QVERIFY(fd >= 0);
      ::close(fd);
    }
    const std::string last = QFile::encodeName(root + QStringLiteral("/f%1").arg(count - 1)).toStdString();
    auto lastFileShown = [&w, &last] {
      for (int row = w.List()->RowCount() - 1; row >= 0; --row) {
        if (w.List()->GetCellText(row, dirmon::kPathColumn) == last) return true;
      }
      return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lastFileShown() && Rows(w)->WaitingRows() == 0, qPrintable(Where(w.List())), kWaitMs);
    QVERIFY(w.List()->RowCount() >= count);
  } else {
    {
      Burst burst(count, "/w/burst");
      WaitForRows(w, count);
    }
  }
  QVERIFY(w.List()->verticalScrollBar()->maximum() > 0);
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));
}

// "清空记录" while scrolled up: the empty list is at its end again.
void RecordListViewTest::lastRowInViewAfterClearingTheRecords() {
  WindowUnderTest w;
  SizeToWholeRows(w);
  {
    Burst burst(1000, "/w/before");
    WaitForRows(w, 1000);
  }
  w.List()->verticalScrollBar()->setValue(100);  // the person scrolls up
  QTest::mouseClick(w.Child<QPushButton>("清空记录"), Qt::LeftButton);
  QCOMPARE(w.List()->RowCount(), 0);
  {
    Burst burst(2000, "/w/after");
    WaitForRows(w, 2000);
  }
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));
}

// The quick filter set and cleared at the end, while rows keep coming:
// the list shows all rows again and goes on following them.
void RecordListViewTest::lastRowInViewAfterTheQuickFilterIsClearedAtTheEnd() {
  WindowUnderTest w;
  SizeToWholeRows(w);
  {
    Burst a(3000, "/w/a");
    WaitForRows(w, 3000);
  }
  {
    Burst b(3000, "/w/b");
    WaitForRows(w, 6000);
  }
  OpenBar(w);
  auto* filter = w.Child<QLineEdit>("筛选框");
  auto clearFilter = [filter] {
    // Ctrl+A, Backspace, as a person clears it.
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(filter, Qt::Key_Backspace);
  };
  QTest::keyClicks(filter, "/w/a");
  QTRY_VERIFY(!Rows(w)->Matching());
  QCOMPARE(w.List()->RowCount(), 3000);
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));
  {
    // Rows that arrive while it is set are filtered as they come.
    Burst more(1000, "/w/a-more");
    QTRY_VERIFY_WITH_TIMEOUT(Rows(w)->TotalRows() == 7000 && Rows(w)->WaitingRows() == 0 && !Rows(w)->Matching(),
                             kWaitMs);
  }
  QCOMPARE(w.List()->RowCount(), 4000);
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));

  // Cleared at the end, between bursts: every row at once, and the last in
  // view.
  clearFilter();
  QVERIFY(!Rows(w)->Filtering());
  QCOMPARE(w.List()->RowCount(), 7000);
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));
  QCoreApplication::processEvents();
  QVERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));

  // Set again, and cleared while a burst goes on.
  filter->setFocus();
  QTest::keyClicks(filter, "/w/a");
  QTRY_VERIFY(!Rows(w)->Matching());
  {
    Burst during(20000, "/w/c", 500);
    QTRY_VERIFY_WITH_TIMEOUT(Rows(w)->TotalRows() > 10000, kWaitMs);
    clearFilter();
    QVERIFY(!Rows(w)->Filtering());
    WaitForRows(w, 27000);
  }
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));
}

// The other side of following: a person who has scrolled up reads on while
// rows arrive, and End makes the list follow again.
void RecordListViewTest::scrolledUpTheListStaysPut() {
  WindowUnderTest w;
  {
    Burst burst(2000, "/w/first");
    WaitForRows(w, 2000);
  }
  QTRY_VERIFY(LastRowInView(w.List()));
  QScrollBar* bar = w.List()->verticalScrollBar();
  bar->setValue(bar->maximum() - 300);
  const int firstInView = w.List()->rowAt(0);
  {
    Burst burst(2000, "/w/second");
    WaitForRows(w, 4000);
  }
  QCOMPARE(w.List()->rowAt(0), firstInView);
  QVERIFY(!LastRowInView(w.List()));
  w.List()->setFocus();
  QTest::keyClick(w.List(), Qt::Key_End);
  {
    Burst burst(2000, "/w/third");
    WaitForRows(w, 6000);
  }
  QTRY_VERIFY2(LastRowInView(w.List()), qPrintable(Where(w.List())));
}

// Whatever selects a row moves the list up or down only: the time column
// stays whole at the left.
void RecordListViewTest::selectingRowsNeverScrollsSideways() {
  WindowUnderTest w;
  {
    Burst burst(300, "/w/a-rather-long-path-that-fills-the-path-column/and/goes/on/file");
    WaitForRows(w, 300);
  }
  ReportList* list = w.List();
  QScrollBar* across = list->horizontalScrollBar();
  auto expectLeft = [&](const char* what) {
    QVERIFY2(across->value() == 0, what);
    QVERIFY2(list->horizontalHeader()->sectionViewportPosition(0) == 0, what);
  };
  expectLeft("at first");
  for (const int row : {5, 290, 150}) {
    list->scrollTo(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(row, dirmon::kPathColumn)).center());
    QCOMPARE(list->SelectedRow(), row);
    expectLeft("after a click on the path");
  }
  list->setFocus();
  for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home}) {
    QTest::keyClick(list, key);
    expectLeft("after a key");
  }
  list->SelectRow(200);
  expectLeft("after selecting a row from the window");
  OpenBar(w);
  QTest::keyClicks(w.Child<QLineEdit>("查找框"), "file17");
  QTest::keyClick(w.window(), Qt::Key_F3);
  QCOMPARE(list->SelectedRow(), 17);
  expectLeft("after find");
}

// "显示进程…" at the default size: the column "进程" comes into view (the
// path column makes room for it). Hidden again while the view is scrolled
// right, it leaves the view whole, and the path column gets its width back.
void RecordListViewTest::processColumnComesIntoViewAndLeavesTheViewWhole() {
  // A helper whose watch is ready at once and stays until its pipe closes.
  dirmon::testing::UseHelperCommand({"/bin/sh", "-c", "printf 'S\\t2\\t\\n'; read line", "sh"});
  WindowUnderTest w;
  {
    Burst burst(300, "/w/file");
    WaitForRows(w, 300);
  }
  ReportList* list = w.List();
  QHeaderView* header = list->horizontalHeader();
  const int pathWidth = list->columnWidth(dirmon::kPathColumn);
  w.Child<QLineEdit>("编辑框1")->setText(m_watched->path());
  OpenBar(w);
  auto* process = w.Child<QToolButton>("显示进程");

  for (const bool widenedByHand : {false, true}) {
    QTest::mouseClick(process, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
    QCOMPARE(list->model()->columnCount(), 4);
    QTRY_VERIFY(list->verticalScrollBar()->isVisible());
    const int left = header->sectionViewportPosition(dirmon::kProcessColumn);
    const int right = left + header->sectionSize(dirmon::kProcessColumn);
    QVERIFY2(left >= 0 && right <= list->viewport()->width(),
             qPrintable(QStringLiteral("进程 at %1..%2 of %3").arg(left).arg(right).arg(list->viewport()->width())));
    QVERIFY(list->columnWidth(dirmon::kPathColumn) < pathWidth);

    int expectedPath = pathWidth;
    if (widenedByHand) {
      // The person widens the path column and scrolls to the far right.
      expectedPath = 450;
      list->setColumnWidth(dirmon::kPathColumn, expectedPath);
    }
    QScrollBar* across = list->horizontalScrollBar();
    QTRY_VERIFY(!widenedByHand || across->maximum() > 0);
    across->setValue(across->maximum());

    QTest::mouseClick(process, Qt::LeftButton);
    QCOMPARE(list->model()->columnCount(), 3);
    QCOMPARE(list->columnWidth(dirmon::kPathColumn), expectedPath);
    // Back at the row's start, the time column whole, and no band.
    QCOMPARE(across->value(), 0);
    ExpectViewWhole(list);
    QCoreApplication::processEvents();
    QCOMPARE(across->value(), 0);
    ExpectViewWhole(list);
    QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
    list->setColumnWidth(dirmon::kPathColumn, pathWidth);
  }
  QVERIFY(w.messages().boxes.isEmpty());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::RecordListViewTest)
#include "record_list_view_test.moc"
