#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include "base/globals.h"
#include "eventlog/row_sink.h"
#include "ui/directory_box.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/settings_test_support.h"
#include "ui/ui_test_support.h"

using namespace dirmon;

namespace ui_test {

// The windows on the keyboard: moving through the record list, copying and
// deleting rows with keys, and Enter in the path, entry and directory boxes.
class WindowKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void recordListKeys_data();
  void recordListKeys();
  void endFollowsNewRowsAgain();
  void enterActsInEachBox_data();
  void enterActsInEachBox();
};

namespace {

constexpr int kRows = 200;  // many pages of the list

// Special values of the "after" column.
constexpr int kBelow = -2;  // further down than before
constexpr int kAbove = -3;  // further up than before

QString TimeOf(int row) { return QStringLiteral("2026年12月12日12时%1分%2秒").arg(row / 60).arg(row % 60); }
QString PathOf(int row) { return QStringLiteral("/data/报告/f%1.txt").arg(row); }
QString LineOf(int row) { return TimeOf(row) + QStringLiteral(",文件被创建,") + PathOf(row); }

// Puts rows into the record list as the event path does, through the
// program's record sink, and waits until the list shows them.
void AddRows(WindowUnderTest& w, int from, int count) {
  for (int row = from; row < from + count; ++row) {
    dirmon::ListRows().Append(
        dirmon::ListRow(TimeOf(row).toStdString(), dirmon::RowKind::Created, PathOf(row).toStdString()));
  }
  QTRY_COMPARE_WITH_TIMEOUT(w.List()->RowCount(), from + count, kWaitMs);
}

// True when the whole of `row` lies inside the list's visible area.
bool RowInView(dirmon::ReportList* list, int row) {
  const QRect rect = list->visualRect(list->model()->index(row, 0));
  return rect.isValid() && list->viewport()->rect().contains(rect);
}

}  // namespace

void WindowKeysTest::recordListKeys_data() {
  QTest::addColumn<int>("before");  // the selected row, -1 none
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("after");      // the selected row, -1 none, or kBelow / kAbove
  QTest::addColumn<int>("rowsAfter");
  QTest::addColumn<QString>("clipboard");  // what the clipboard holds afterwards
  const int none = Qt::NoModifier;
  const int ctrl = Qt::ControlModifier;
  const QString kept = QStringLiteral("kept");
  QTest::newRow("Down") << 5 << int(Qt::Key_Down) << none << 6 << kRows << kept;
  QTest::newRow("Up") << 5 << int(Qt::Key_Up) << none << 4 << kRows << kept;
  QTest::newRow("PageDown scrolls along") << 0 << int(Qt::Key_PageDown) << none << kBelow << kRows << kept;
  QTest::newRow("PageUp scrolls along") << kRows - 1 << int(Qt::Key_PageUp) << none << kAbove << kRows << kept;
  QTest::newRow("End") << 0 << int(Qt::Key_End) << none << kRows - 1 << kRows << kept;
  QTest::newRow("Ctrl+End") << 3 << int(Qt::Key_End) << ctrl << kRows - 1 << kRows << kept;
  QTest::newRow("Home") << kRows - 1 << int(Qt::Key_Home) << none << 0 << kRows << kept;
  QTest::newRow("Ctrl+Home") << 150 << int(Qt::Key_Home) << ctrl << 0 << kRows << kept;
  QTest::newRow("End with nothing selected") << -1 << int(Qt::Key_End) << none << kRows - 1 << kRows << kept;
  QTest::newRow("Ctrl+C copies the whole row") << 3 << int(Qt::Key_C) << ctrl << 3 << kRows << LineOf(3);
  QTest::newRow("Ctrl+C on the last row") << kRows - 1 << int(Qt::Key_C) << ctrl << kRows - 1 << kRows
                                          << LineOf(kRows - 1);
  QTest::newRow("Ctrl+C with nothing selected") << -1 << int(Qt::Key_C) << ctrl << -1 << kRows << kept;
  // The next row takes the deleted one's place, selected: Delete goes on.
  QTest::newRow("Delete") << 3 << int(Qt::Key_Delete) << none << 3 << kRows - 1 << kept;
  QTest::newRow("Delete the last row") << kRows - 1 << int(Qt::Key_Delete) << none << kRows - 2 << kRows - 1 << kept;
  QTest::newRow("Delete with nothing selected") << -1 << int(Qt::Key_Delete) << none << -1 << kRows << kept;
}

void WindowKeysTest::recordListKeys() {
  QFETCH(int, before);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, after);
  QFETCH(int, rowsAfter);
  QFETCH(QString, clipboard);
  WindowUnderTest w;
  dirmon::ReportList* list = w.List();
  AddRows(w, 0, kRows);
  if (before >= 0) Click(list, before);
  QCOMPARE(list->SelectedRow(), before);
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  list->setFocus();

  QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

  QCOMPARE(list->RowCount(), rowsAfter);
  QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
  const int selected = list->SelectedRow();
  if (after == kBelow) {
    QVERIFY2(selected > before, qPrintable(QString::number(selected)));
  } else if (after == kAbove) {
    QVERIFY2(selected >= 0 && selected < before, qPrintable(QString::number(selected)));
  } else {
    QCOMPARE(selected, after);
  }
  if (selected >= 0) {
    // The view follows the selection: the highlighted row is in sight.
    QTRY_VERIFY(RowInView(list, selected));
    // The row selected is the one expected: after a Delete, the row that
    // followed the deleted one.
    QCOMPARE(QString::fromStdString(list->GetCellText(selected, dirmon::kTimeColumn)),
             TimeOf(rowsAfter < kRows && selected >= before ? selected + 1 : selected));
  }
  // What was deleted is gone from the sink that RowCursor counts.
  QCOMPARE(RowCursor.load(), rowsAfter);
}

// Scrolled to the top, the list stays there while rows arrive; End takes it
// back to the last row, and from then on it follows new rows again.
void WindowKeysTest::endFollowsNewRowsAgain() {
  WindowUnderTest w;
  dirmon::ReportList* list = w.List();
  AddRows(w, 0, kRows);
  QTRY_VERIFY(RowInView(list, kRows - 1));  // a list at its end follows
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
  QTRY_VERIFY(RowInView(list, 0));

  AddRows(w, kRows, 20);
  QVERIFY(RowInView(list, 0));
  QVERIFY(!RowInView(list, kRows + 19));

  QTest::keyClick(list, Qt::Key_End);
  QCOMPARE(list->SelectedRow(), kRows + 19);
  QTRY_VERIFY(RowInView(list, kRows + 19));
  AddRows(w, kRows + 20, 20);
  QTRY_VERIFY(RowInView(list, kRows + 39));
  QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
}

void WindowKeysTest::enterActsInEachBox_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<int>("key");
  QTest::newRow("path box: Return starts monitoring") << "path box" << int(Qt::Key_Return);
  QTest::newRow("path box: keypad Enter starts monitoring") << "path box" << int(Qt::Key_Enter);
  QTest::newRow("entry box: Return adds the entry") << "entry box" << int(Qt::Key_Return);
  QTest::newRow("directory box: Return opens the folder") << "directory box" << int(Qt::Key_Return);
  QTest::newRow("directory box: keypad Enter opens the folder") << "directory box" << int(Qt::Key_Enter);
}

void WindowKeysTest::enterActsInEachBox() {
  QFETCH(QString, box);
  QFETCH(int, key);
  QTemporaryDir watched;
  const QString root = watched.path();
  QVERIFY(QDir(root).mkpath("子目录/深处"));

  if (box == "path box") {
    WindowUnderTest w;
    auto* pathBox = w.Child<QLineEdit>("编辑框1");
    pathBox->setText(root);
    pathBox->setFocus();
    QVERIFY(!w.window()->Monitoring());
    QTest::keyClick(pathBox, Qt::Key(key));
    QVERIFY(w.window()->Monitoring());
    QVERIFY(!pathBox->isEnabled());
    QCOMPARE(pathBox->text(), root);
    QVERIFY(w.messages().boxes.isEmpty());
  } else if (box == "entry box") {
    SettingsUnderTest s;
    s.Type(QStringLiteral("/data/临时/"));
    auto* entryBox = s.Child<QLineEdit>("编辑框1");
    QTest::keyClick(entryBox, Qt::Key(key));
    const Entries added = {QByteArray::fromStdString(ToGbk(QStringLiteral("/data/临时/")))};
    QCOMPARE(s.RowEntries(), added);
    QCOMPARE(FilterTextBytes(), FilterTextOf(added));
    QCOMPARE(entryBox->text(), QString());
    QVERIFY(entryBox->hasFocus());
    QVERIFY(s.window()->isVisible());  // Enter neither confirms nor closes
  } else {
    WindowUnderTest w;
    auto* dirBox = w.Child<dirmon::DirectoryBox>("目录框1");
    dirBox->SetCurrentDirectory(root, root);
    QTreeWidgetItem* folder = dirBox->currentItem()->child(0);
    QVERIFY(folder != nullptr);
    QCOMPARE(folder->text(0), QStringLiteral("子目录"));
    dirBox->setFocus();
    dirBox->setCurrentItem(folder);
    QTest::keyClick(dirBox, Qt::Key(key));
    QCOMPARE(dirBox->CurrentDirectory(), root + "/子目录");
    QCOMPARE(w.Child<QLineEdit>("编辑框1")->text(), root + "/子目录");
    QCOMPARE(dirBox->currentItem()->child(0)->text(0), QStringLiteral("深处"));
  }
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::WindowKeysTest)

#include "window_keys_test.moc"

