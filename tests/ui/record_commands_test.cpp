#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "base/globals.h"
#include "eventlog/row_sink.h"
#include "text/utf8.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"

using namespace dirmon;

namespace ui_test {

// The record menu and its commands.
class RecordCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void recordMenuHoldsItsItemsInOrder();
  void menuEnablingFollowsTheSelection();
  void copyCommandsPutTheRowOnTheClipboard_data();
  void copyCommandsPutTheRowOnTheClipboard();
  void clearThenNextEventLandsInRowZero_data();
  void clearThenNextEventLandsInRowZero();
  void deleteMiddleRowThenNextEventLandsInLastRow();
  void aboutBoxNamesTheProgram();
  void pictureOpensTheProjectPage();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

// Waits until the watch of `w` has every directory in view.
void WaitUntilWatching(WindowUnderTest& w) {
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
}

// The index of the row "kind|path" (root written as "R"), or -1.
int RowOf(WindowUnderTest& w, const QString& root, const QString& line) {
  return int(RowLines(w.List(), root).indexOf(line));
}

void Trigger(WindowUnderTest& w, const char* item) {
  QAction* action = FindAction(w.window()->RecordMenu(), QString::fromUtf8(item));
  QVERIFY2(action != nullptr, item);
  action->trigger();
}

}  // namespace

void RecordCommandsTest::init() { m_watched = std::make_unique<QTemporaryDir>(); }

void RecordCommandsTest::recordMenuHoldsItsItemsInOrder() {
  WindowUnderTest w;
  QMenu* menu = w.window()->RecordMenu();
  QCOMPARE(menu->title(), QStringLiteral("右键"));
  QCOMPARE(MenuLayout(menu), QStringList({"复制文本(&C)", ">整行复制(&C)", ">复制文件路径(&P)", "定位文件(&F)", "-",
                                          "开始监视(&T)", "停止监视(&S)", "-", "删除本条记录(&D)",
                                          "清空全部记录(&0)", "-", "关于(&A)", "设置"}));
  // Only ever a popup: the window shows no menu.
  QVERIFY(!menu->isVisible());
  Trigger(w, "设置");  // nothing to open yet, and nothing breaks
  QVERIFY(w.messages().boxes.isEmpty());
}

void RecordCommandsTest::menuEnablingFollowsTheSelection() {
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(WriteFile(root + "/a.txt", ""));
  QTRY_VERIFY_WITH_TIMEOUT(w.List()->RowCount() > 0, kWaitMs);

  QMenu* menu = w.window()->RecordMenu();
  auto enabled = [&](const char* item) { return FindAction(menu, QString::fromUtf8(item))->isEnabled(); };
  const QPoint cursor = w.List()->viewport()->mapToGlobal(QPoint(40, 30));
  QCursor::setPos(cursor);

  RightClick(w.List(), -1);  // beside the rows
  QCOMPARE(w.List()->SelectedRow(), -1);
  QTRY_VERIFY(menu->isVisible());
  QCOMPARE(menu->pos(), cursor);
  QVERIFY(!enabled("复制文本(&C)"));
  QVERIFY(!enabled("定位文件(&F)"));
  QVERIFY(!enabled("删除本条记录(&D)"));
  QVERIFY(enabled("清空全部记录(&0)"));
  QVERIFY(enabled("关于(&A)"));
  QVERIFY(enabled("设置"));
  QVERIFY(!enabled("开始监视(&T)"));
  QVERIFY(enabled("停止监视(&S)"));
  menu->hide();

  RightClick(w.List(), 0);
  QCOMPARE(w.List()->SelectedRow(), 0);
  QTRY_VERIFY(menu->isVisible());
  QVERIFY(enabled("复制文本(&C)"));
  QVERIFY(enabled("定位文件(&F)"));
  QVERIFY(enabled("删除本条记录(&D)"));
  menu->hide();

  // A right click beside the rows drops the selection again.
  RightClick(w.List(), -1);
  QCOMPARE(w.List()->SelectedRow(), -1);
  QVERIFY(!enabled("删除本条记录(&D)"));
  menu->hide();
}

void RecordCommandsTest::copyCommandsPutTheRowOnTheClipboard_data() {
  QTest::addColumn<QString>("existing");  // made before the watch starts
  QTest::addColumn<QString>("from");      // renamed to `to`, or created when empty
  QTest::addColumn<QString>("to");
  QTest::addColumn<QString>("line");      // the row, "kind|path"
  QTest::newRow("created file") << "" << "" << "报告.txt" << "文件被创建|R/报告.txt";
  QTest::newRow("rename row") << "old.txt" << "old.txt" << "new.txt" << "文件被重命名|R/old.txt->R/new.txt";
  QTest::newRow("comma in the path") << "" << "" << "a,b,c.txt" << "文件被创建|R/a,b,c.txt";
  QTest::newRow("rename to a name with a comma") << "x.txt" << "x.txt" << "x,1.txt"
                                                 << "文件被重命名|R/x.txt->R/x,1.txt";
  // Names outside code page 936 are copied as themselves, each its own.
  QTest::newRow("emoji") << "" << "" << "😀x" << "文件被创建|R/😀x";
  QTest::newRow("another emoji") << "" << "" << "😁x" << "文件被创建|R/😁x";
  QTest::newRow("Latin and Hangul") << "" << "" << "naïve öß ñ 한글" << "文件被创建|R/naïve öß ñ 한글";
  // What could fake a line or reorder the text shows as an escape in the
  // row, and in a copied row; a copied path holds it as itself.
  QTest::newRow("backslash") << "" << "" << "back\\slash" << "文件被创建|R/back\\slash";
  QTest::newRow("line break") << "" << "" << "a\nb" << "文件被创建|R/a\nb";
  QTest::newRow("bidirectional override") << "" << "" << "a\u202Eb" << "文件被创建|R/a\u202Eb";
}

void RecordCommandsTest::copyCommandsPutTheRowOnTheClipboard() {
  QFETCH(QString, existing);
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(QString, line);
  const QString root = m_watched->path();
  if (!existing.isEmpty()) QVERIFY(WriteFile(root + "/" + existing, "x"));
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  if (from.isEmpty()) {
    QVERIFY(WriteFile(root + "/" + to, ""));
  } else {
    QVERIFY(QFile::rename(root + "/" + from, root + "/" + to));
  }
  QTRY_VERIFY_WITH_TIMEOUT(RowOf(w, root, line) >= 0, kWaitMs);
  const int row = RowOf(w, root, line);
  Click(w.List(), row);
  QCOMPARE(w.List()->SelectedRow(), row);

  const QString time = FromUtf8(w.List()->GetCellText(row, dirmon::kTimeColumn));
  const QString kind = line.section('|', 0, 0);
  QString path = line.section('|', 1).replace("R/", root + "/");
  // A whole row is copied as the window shows it (text/utf8.h), one line.
  const QString shown = QString::fromStdString(dirmon::DisplayName(path.toStdString()));
  Trigger(w, "整行复制(&C)");
  // Joined by "," with nothing quoted: a comma in the path stays as it is.
  QCOMPARE(QGuiApplication::clipboard()->text(), time + "," + kind + "," + shown);
  // The path alone is copied exactly, so that pasted it names the file: a
  // line break or a bidirectional mark is itself, not its escape.
  Trigger(w, "复制文件路径(&P)");
  QCOMPARE(QGuiApplication::clipboard()->text(), path);
}

void RecordCommandsTest::clearThenNextEventLandsInRowZero_data() {
  QTest::addColumn<bool>("fromMenu");
  QTest::newRow("button 清空记录") << false;
  QTest::newRow("menu item 清空全部记录(&0)") << true;
}

void RecordCommandsTest::clearThenNextEventLandsInRowZero() {
  QFETCH(bool, fromMenu);
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  for (const char* name : {"a", "b", "c"}) QVERIFY(WriteFile(root + "/" + name, ""));
  QTRY_VERIFY_WITH_TIMEOUT(RowOf(w, root, "文件被创建|R/c") >= 0, kWaitMs);
  Click(w.List(), 1);

  if (fromMenu) {
    Trigger(w, "清空全部记录(&0)");
  } else {
    QTest::mouseClick(w.Child<QPushButton>("清空记录"), Qt::LeftButton);
  }
  QCOMPARE(w.List()->RowCount(), 0);
  QCOMPARE(w.List()->SelectedRow(), -1);
  QCOMPARE(RowCursor.load(), 0);

  QVERIFY(WriteFile(root + "/next", ""));
  QTRY_VERIFY_WITH_TIMEOUT(w.List()->RowCount() > 0, kWaitMs);
  QCOMPARE(RowLines(w.List(), root).first(), QStringLiteral("文件被创建|R/next"));
  QCOMPARE(RowCursor.load(), w.List()->RowCount());
}

void RecordCommandsTest::deleteMiddleRowThenNextEventLandsInLastRow() {
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  for (const char* name : {"a", "b", "c"}) QVERIFY(QDir(root).mkdir(name));
  QTRY_VERIFY_WITH_TIMEOUT(
      InOrder(RowLines(w.List(), root), {"文件被创建|R/a", "文件被创建|R/b", "文件被创建|R/c"}), kWaitMs);
  const int rows = w.List()->RowCount();
  const int middle = int(RowLines(w.List(), root).indexOf("文件被创建|R/b"));
  const QString after = RowLines(w.List(), root).value(middle + 1);

  Click(w.List(), middle);
  Trigger(w, "删除本条记录(&D)");
  QCOMPARE(w.List()->RowCount(), rows - 1);
  QCOMPARE(RowCursor.load(), rows - 1);
  QVERIFY(!RowLines(w.List(), root).contains("文件被创建|R/b"));
  QCOMPARE(RowLines(w.List(), root).value(middle), after);  // later rows moved up

  QVERIFY(QDir(root).mkdir("d"));
  QTRY_COMPARE_WITH_TIMEOUT(w.List()->RowCount(), rows, kWaitMs);
  QCOMPARE(RowLines(w.List(), root).last(), QStringLiteral("文件被创建|R/d"));
  QCOMPARE(RowCursor.load(), rows);
}

void RecordCommandsTest::aboutBoxNamesTheProgram() {
  WindowUnderTest w;
  Trigger(w, "关于(&A)");
  QCOMPARE(w.messages().boxes.size(), 1);
  QCOMPARE(w.messages().boxes[0].first, QStringLiteral("About Morvel"));
  const QStringList lines = w.messages().boxes[0].second.split('\n');
  // An empty line, the line about what the program does, then three lines,
  // each after an empty line, and the closing line end.
  QCOMPARE(lines.size(), 9);
  QCOMPARE(lines[0], QString());
  QCOMPARE(lines[1], QStringLiteral("作用：监视指定目录中的文件操作（如：创建、修改、删除）"));
  QVERIFY(lines[2].isEmpty() && lines[4].isEmpty() && lines[6].isEmpty() && lines[8].isEmpty());
  QVERIFY2(lines[3].contains("dirmon") && lines[3].contains("目录监控"), qPrintable(lines[3]));
  QCOMPARE(lines[5], QStringLiteral("版本：" DIRMON_VERSION));
  QVERIFY2(lines[7].startsWith(QStringLiteral("许可证：")) && lines[7].size() > 4, qPrintable(lines[7]));
}

void RecordCommandsTest::pictureOpensTheProjectPage() {
  WindowUnderTest w;
  UrlCatcher catcher({"http", "https"});
  auto* picture = w.Child<QLabel>("图片框1");
  QTest::mousePress(picture, Qt::RightButton);
  QTest::mouseRelease(picture, Qt::RightButton);
  QVERIFY(catcher.urls.isEmpty());
  QTest::mousePress(picture, Qt::LeftButton);
  QCOMPARE(catcher.urls, QList<QUrl>({QUrl(QStringLiteral(DIRMON_PROJECT_PAGE))}));
  QTest::mouseRelease(picture, Qt::LeftButton);
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::RecordCommandsTest)

#include "record_commands_test.moc"

