#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "eventlog/row_sink.h"
#include "ui/filter_list_model.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"

namespace ui_test {

// The report list's operations on both kinds of rows, batches from the
// record sink, and following the end.
class ReportListTest : public QObject {
  Q_OBJECT
 private slots:
  void operations_data();
  void operations();
  void filterRowsCheckStatesAndValues();
  void rowsFromAnotherThreadArriveInBatches();
  void viewFollowsTheEndUntilScrolledUp();
  void pathCellShowsEachNameOneWay_data();
  void pathCellShowsEachNameOneWay();
  void cleanup();
};

namespace {

std::string Path(int n) { return "/w/file" + std::to_string(n); }

// A list showing `rows`, sized to show a few dozen rows.
std::unique_ptr<dirmon::ReportList> ListOf(dirmon::ReportRows* rows) {
  auto list = std::make_unique<dirmon::ReportList>();
  list->SetRows(rows);
  list->resize(600, 300);
  list->show();
  return list;
}

// Rows the window can append or rewrite, and rows that carry a check state
// or a value.
template <typename Rows>
concept WindowWritable =
    requires(Rows& rows) { rows.AppendRow(""); } || requires(Rows& rows) { rows.SetCellText(0, 0, ""); };
template <typename Rows>
concept CheckedOrValued =
    requires(const Rows& rows) { rows.GetRowCheck(0); } || requires(const Rows& rows) { rows.GetRowValue(0); };

// The record list's rows are written whole by the event path: nothing is
// appended or rewritten from the window, and they have no check box or
// value. The filter list's rows have all of that.
static_assert(!WindowWritable<dirmon::ListRowModel> && !CheckedOrValued<dirmon::ListRowModel>);
static_assert(!WindowWritable<dirmon::ReportList> && !CheckedOrValued<dirmon::ReportList>);
static_assert(WindowWritable<dirmon::FilterListModel> && CheckedOrValued<dirmon::FilterListModel>);

}  // namespace

void ReportListTest::cleanup() { dirmon::ListRows().Clear(); }

void ReportListTest::operations_data() {
  QTest::addColumn<bool>("records");
  QTest::newRow("filter list: rows owned by the list") << false;
  QTest::newRow("record list: rows from the record sink") << true;
}

// What both lists promise: indexes in display order, later rows moving up
// on a delete, and the empty text for rows that do not exist.
void ReportListTest::operations() {
  QFETCH(bool, records);
  std::atomic<int32_t> counter{0};
  dirmon::RowSink sink(&counter);
  std::unique_ptr<dirmon::ReportRows> rows;
  dirmon::FilterListModel* filterRows = nullptr;
  if (records) {
    rows = std::make_unique<dirmon::ListRowModel>(sink);
  } else {
    rows = std::make_unique<dirmon::FilterListModel>();
    filterRows = static_cast<dirmon::FilterListModel*>(rows.get());
  }
  const int pathColumn = records ? dirmon::kPathColumn : dirmon::FilterListModel::kEntryColumn;
  auto list = ListOf(rows.get());

  QCOMPARE(list->SelectedRow(), -1);
  QCOMPARE(list->GetCellText(-1, 0), std::string());
  for (int n = 0; n < 3; ++n) {
    if (records) {
      sink.Append(dirmon::ListRow("t" + std::to_string(n), dirmon::RowKind::Created, Path(n)));
    } else {
      QCOMPARE(filterRows->AppendRow("t" + std::to_string(n)), n);
      filterRows->SetCellText(n, pathColumn, Path(n));
    }
  }
  if (records) {
    // Whole rows only: nothing is appended or rewritten from the window
    // (WindowWritable above).
    QTRY_COMPARE(list->RowCount(), 3);
  }
  QCOMPARE(list->RowCount(), 3);
  QCOMPARE(list->GetCellText(0, pathColumn), Path(0));
  QCOMPARE(list->GetCellText(2, 0), std::string("t2"));
  QCOMPARE(list->GetCellText(3, 0), std::string());
  QCOMPARE(list->GetCellText(0, 7), std::string());
  if (filterRows != nullptr) {
    QCOMPARE(filterRows->GetRowCheck(0), 0);
    QCOMPARE(filterRows->GetRowCheck(3), -1);
    QCOMPARE(filterRows->GetRowValue(3), 0);
  }

  Click(list.get(), 1);
  QCOMPARE(list->SelectedRow(), 1);

  list->DeleteRow(0);
  QCOMPARE(list->RowCount(), 2);
  QCOMPARE(list->GetCellText(1, pathColumn), Path(2));
  QCOMPARE(list->SelectedRow(), 0);  // the selection stays on its row
  list->DeleteRow(5);
  list->DeleteRow(-1);
  QCOMPARE(list->RowCount(), 2);
  if (records) QCOMPARE(counter.load(), 2);

  list->DeleteAllRows();
  QCOMPARE(list->RowCount(), 0);
  QCOMPARE(list->SelectedRow(), -1);
  if (records) QCOMPARE(counter.load(), 0);
}

void ReportListTest::filterRowsCheckStatesAndValues() {
  dirmon::FilterListModel rows;
  auto list = ListOf(&rows);
  for (int n = 0; n < 3; ++n) rows.AppendRow("entry" + std::to_string(n));
  QCOMPARE(rows.GetRowCheck(1), 0);
  rows.SetRowCheck(1, 1);
  QCOMPARE(rows.GetRowCheck(1), 1);
  QCOMPARE(rows.data(rows.index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
  rows.SetRowCheck(-1, 1);  // every row
  QCOMPARE(rows.GetRowCheck(0) + rows.GetRowCheck(1) + rows.GetRowCheck(2), 3);
  rows.SetRowCheck(-1, 0);
  QCOMPARE(rows.GetRowCheck(0) + rows.GetRowCheck(1) + rows.GetRowCheck(2), 0);

  // Clicking a row's box toggles it by itself.
  QVERIFY(rows.flags(rows.index(2, 0)) & Qt::ItemIsUserCheckable);
  QVERIFY(rows.setData(rows.index(2, 0), Qt::Checked, Qt::CheckStateRole));
  QCOMPARE(rows.GetRowCheck(2), 1);

  QCOMPARE(rows.GetRowValue(0), 0);
  rows.SetRowValue(0, -42);
  rows.SetRowValue(2, 7);
  list->DeleteRow(1);
  QCOMPARE(rows.GetRowValue(0), -42);
  QCOMPARE(rows.GetRowValue(1), 7);  // the value moved up with its row
  QCOMPARE(rows.GetRowCheck(1), 1);
}

// A flood of rows from another thread reaches the view in a few large
// insertions, never one per row, and none is lost.
void ReportListTest::rowsFromAnotherThreadArriveInBatches() {
  constexpr int kRows = 100000;
  std::atomic<int32_t> counter{0};
  dirmon::RowSink sink(&counter);
  dirmon::ListRowModel rows(sink);
  auto list = ListOf(&rows);
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);

  std::thread producer([&sink] {
    for (int n = 0; n < kRows; ++n) sink.Append(dirmon::ListRow("t", dirmon::RowKind::Modified, Path(n)));
  });
  QTRY_COMPARE_WITH_TIMEOUT(list->RowCount(), kRows, kWaitMs);
  producer.join();
  QCOMPARE(counter.load(), kRows);
  QCOMPARE(list->GetCellText(kRows - 1, dirmon::kPathColumn), Path(kRows - 1));
  QVERIFY2(inserted.count() < kRows / 10, qPrintable(QString::number(inserted.count())));
}

void ReportListTest::viewFollowsTheEndUntilScrolledUp() {
  std::atomic<int32_t> counter{0};
  dirmon::RowSink sink(&counter);
  dirmon::ListRowModel rows(sink);
  auto list = ListOf(&rows);
  QScrollBar* bar = list->verticalScrollBar();
  int next = 0;
  auto add = [&](int count) {
    for (int n = 0; n < count; ++n, ++next) {
      sink.Append(dirmon::ListRow("t", dirmon::RowKind::Created, Path(next)));
    }
    rows.Drain();
    QCoreApplication::processEvents();
  };

  add(200);
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());  // the last row is in view

  bar->setValue(0);  // the person scrolls up
  add(100);
  QCOMPARE(bar->value(), 0);

  bar->setValue(bar->maximum());  // and back to the end
  add(100);
  QCOMPARE(list->RowCount(), 400);
  QCOMPARE(bar->value(), bar->maximum());
  const QModelIndex last = rows.index(399, 0);
  QVERIFY(list->viewport()->rect().intersects(list->visualRect(last)));
}

// The path cell shows a name that holds a line or paragraph separator with
// the separator escaped (it would hide what follows it), and a rename row with
// one arrow only: the one between its two paths.
void ReportListTest::pathCellShowsEachNameOneWay_data() {
  QTest::addColumn<QByteArray>("oldPath");  // empty: a created row
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<QString>("shown");
  QTest::newRow("line separator") << QByteArray() << QByteArray("/w/invoice.pdf\u2028.exe")
                                  << QStringLiteral("/w/invoice.pdf\\u2028.exe");
  QTest::newRow("paragraph separator") << QByteArray() << QByteArray("/w/a\u2029b")
                                       << QStringLiteral("/w/a\\u2029b");
  QTest::newRow("folder x-> renamed") << QByteArray("/w/x->") << QByteArray("/w/z")
                                      << QStringLiteral("/w/x-\\x3E->/w/z");
  QTest::newRow("arrow in a created name") << QByteArray() << QByteArray("/w/x->y") << QStringLiteral("/w/x->y");
}

void ReportListTest::pathCellShowsEachNameOneWay() {
  QFETCH(QByteArray, oldPath);
  QFETCH(QByteArray, path);
  QFETCH(QString, shown);
  std::atomic<int32_t> counter{0};
  dirmon::RowSink sink(&counter);
  dirmon::ListRowModel rows(sink);
  auto list = ListOf(&rows);
  sink.Append(oldPath.isEmpty() ? dirmon::ListRow("t", dirmon::RowKind::Created, path.toStdString())
                                : dirmon::ListRow("t", oldPath.toStdString(), path.toStdString()));
  rows.Drain();
  QCOMPARE(list->RowCount(), 1);
  QCOMPARE(rows.data(rows.index(0, dirmon::kPathColumn), Qt::DisplayRole).toString(), shown);
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::ReportListTest)

#include "report_list_test.moc"
