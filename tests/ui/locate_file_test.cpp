#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "ui/file_manager.h"
#include "ui/file_manager_stand_in.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"

namespace ui_test {

// "定位文件(&F)" against a stand-in file manager on the private bus.
class LocateFileTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void fileManagerGetsTheFileUriIntact_data();
  void fileManagerGetsTheFileUriIntact();
  void nameThatIsNotUtf8ReachesTheFileManagerExactly();
  void withoutFileManagerTheFolderOpens();
  void withNothingToShowTheFileABoxSaysSo();
  void deletedFileOpensItsFolder();
  void enterOrDoubleClickOnARowShowsItsFile_data();
  void enterOrDoubleClickOnARowShowsItsFile();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

void WaitUntilWatching(WindowUnderTest& w) {
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);
}

// Selects the row "kind|path" (root written as "R") once it is there, and
// chooses "定位文件(&F)" on it.
void LocateRow(WindowUnderTest& w, const QString& root, const QString& line) {
  QTRY_VERIFY2_WITH_TIMEOUT(RowLines(w.List(), root).contains(line),
                            qPrintable(RowLines(w.List(), root).join('\n')), kWaitMs);
  Click(w.List(), int(RowLines(w.List(), root).indexOf(line)));
  RightClick(w.List(), w.List()->SelectedRow());
  w.window()->RecordMenu()->hide();
  QAction* locate = FindAction(w.window()->RecordMenu(), QStringLiteral("定位文件(&F)"));
  QVERIFY(locate->isEnabled());
  locate->trigger();
}

}  // namespace

void LocateFileTest::init() { m_watched = std::make_unique<QTemporaryDir>(); }

void LocateFileTest::fileManagerGetsTheFileUriIntact_data() {
  QTest::addColumn<QString>("before");  // made before the watch starts; renamed to `name`
  QTest::addColumn<QString>("name");
  QTest::newRow("spaces") << "" << "a b  c.txt";
  QTest::newRow("quotes") << "" << "it's \"quoted\".txt";
  QTest::newRow("command substitution") << "" << "$(touch pwned) `touch pwned`.txt";
  QTest::newRow("line break") << "" << "line\nbreak.txt";
  QTest::newRow("Chinese, percent and hash") << "" << "报告 100% #1.txt";
  QTest::newRow("rename shows the new path") << "plain.txt" << "new \"$(touch pwned)\"\n.txt";
  // The old path holds "->" and then the watched directory's own path (R):
  // the row reads "R/a->R/b->R/c", and only the row itself knows the split.
  QTest::newRow("rename out of a folder named a->") << "a->R/b" << "c";
}

// The path reaches the file manager as one URI argument that decodes to
// exactly the file, whatever the name holds; no shell ever runs.
void LocateFileTest::fileManagerGetsTheFileUriIntact() {
  QFETCH(QString, before);
  QFETCH(QString, name);
  const QString root = m_watched->path();
  const QString beforePath = root + "/" + QString(before).replace(QStringLiteral("->R/"), "->" + root + "/");
  if (!before.isEmpty()) {
    QVERIFY(QDir(root).mkpath(QFileInfo(beforePath).path()));
    QVERIFY(WriteFile(beforePath, "x"));
  }
  FileManagerStandIn fileManager;
  QVERIFY(fileManager.Start());
  UrlCatcher folders({"file"});

  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  const QString path = root + "/" + name;
  QString line;
  if (before.isEmpty()) {
    QVERIFY(WriteFile(path, "x"));
    line = "文件被创建|R/" + name;
  } else {
    QVERIFY(QFile::rename(beforePath, path));
    line = "文件被重命名|R/" + before + "->R/" + name;
  }
  LocateRow(w, root, line);

  QTRY_COMPARE_WITH_TIMEOUT(fileManager.Calls().size(), 1, kWaitMs);
  QCOMPARE(fileManager.Calls()[0].size(), 1);
  const QString uri = fileManager.Calls()[0][0];
  QCOMPARE(uri, QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
  QCOMPARE(QUrl(uri).toLocalFile(), path);
  QVERIFY(folders.urls.isEmpty());
  QVERIFY(!QFile::exists(root + "/pwned"));
  QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

// A name that is not UTF-8 has no QString of its own; the file manager
// still gets a URI of exactly its bytes.
void LocateFileTest::nameThatIsNotUtf8ReachesTheFileManagerExactly() {
  const QString root = m_watched->path();
  FileManagerStandIn fileManager;
  QVERIFY(fileManager.Start());
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  const QByteArray path = QFile::encodeName(root) + "/bad\xFF" "byte";
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  QVERIFY(fd >= 0);
  ::close(fd);
  LocateRow(w, root, QStringLiteral("文件被创建|R/bad\uFFFDbyte"));
  QTRY_COMPARE_WITH_TIMEOUT(fileManager.Calls().size(), 1, kWaitMs);
  QCOMPARE(fileManager.Calls()[0][0], QString::fromLatin1(QUrl::fromLocalFile(root).toEncoded() + "/bad%FFbyte"));
  QCOMPARE(QUrl::fromEncoded(fileManager.Calls()[0][0].toLatin1()).toEncoded(QUrl::FullyEncoded),
           QUrl::fromLocalFile(root).toEncoded() + "/bad%FFbyte");
}

void LocateFileTest::withoutFileManagerTheFolderOpens() {
  const QString root = m_watched->path();
  QVERIFY(QDir(root).mkdir("sub dir"));
  UrlCatcher folders({"file"});
  WindowUnderTest w;
  QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QString::fromLatin1(dirmon::kFileManagerService)));
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(WriteFile(root + "/sub dir/x.txt", "x"));
  LocateRow(w, root, "文件被创建|R/sub dir/x.txt");
  QTRY_COMPARE_WITH_TIMEOUT(folders.urls.size(), 1, kWaitMs);
  QCOMPARE(folders.urls[0], QUrl::fromLocalFile(root + "/sub dir"));
}

// Neither a file manager on the bus nor a handler for folders (the
// offscreen platform has none to start): a box says so, with the path,
// instead of nothing happening.
void LocateFileTest::withNothingToShowTheFileABoxSaysSo() {
  const QString root = m_watched->path();
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(WriteFile(root + "/报告 1.txt", "x"));
  LocateRow(w, root, "文件被创建|R/报告 1.txt");
  QTRY_COMPARE_WITH_TIMEOUT(w.messages().boxes.size(), 1, kWaitMs);
  QCOMPARE(w.messages().boxes[0].first, QStringLiteral("提示:"));
  QCOMPARE(w.messages().boxes[0].second, "没有可以显示该文件的文件管理器：" + root + "/报告 1.txt");
}

void LocateFileTest::deletedFileOpensItsFolder() {
  const QString root = m_watched->path();
  QVERIFY(QDir(root).mkdir("sub"));
  FileManagerStandIn fileManager;
  QVERIFY(fileManager.Start());
  UrlCatcher folders({"file"});
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(WriteFile(root + "/sub/gone.txt", "x"));
  QVERIFY(QFile::remove(root + "/sub/gone.txt"));
  // The file cannot be shown any more: the folder that held it opens.
  LocateRow(w, root, "文件被删除|R/sub/gone.txt");
  QCOMPARE(folders.urls, QList<QUrl>({QUrl::fromLocalFile(root + "/sub")}));
  QVERIFY(fileManager.Calls().isEmpty());
}

void LocateFileTest::enterOrDoubleClickOnARowShowsItsFile_data() {
  QTest::addColumn<bool>("doubleClick");
  QTest::newRow("Enter") << false;
  QTest::newRow("double click") << true;
}

// What a person expects of a row: Enter or a double click does what
// "定位文件(&F)" does.
void LocateFileTest::enterOrDoubleClickOnARowShowsItsFile() {
  QFETCH(bool, doubleClick);
  const QString root = m_watched->path();
  FileManagerStandIn fileManager;
  QVERIFY(fileManager.Start());
  WindowUnderTest w;
  w.StartOn(root);
  WaitUntilWatching(w);
  QVERIFY(WriteFile(root + "/first.txt", "x"));
  QVERIFY(WriteFile(root + "/second.txt", "x"));
  const QString line = QStringLiteral("文件被创建|R/second.txt");
  QTRY_VERIFY_WITH_TIMEOUT(RowLines(w.List(), root).contains(line), kWaitMs);
  const int row = int(RowLines(w.List(), root).indexOf(line));
  if (doubleClick) {
    // What a double click delivers: a click, then the second press as a
    // double click, and its release.
    const QPoint point = w.List()->visualRect(w.List()->model()->index(row, 1)).center();
    QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(w.List()->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(w.List()->viewport(), Qt::LeftButton, {}, point);
  } else {
    Click(w.List(), row);
    w.List()->setFocus();
    QTest::keyClick(w.List(), Qt::Key_Return);
  }
  QCOMPARE(w.List()->SelectedRow(), row);
  QTRY_COMPARE_WITH_TIMEOUT(fileManager.Calls().size(), 1, kWaitMs);
  QCOMPARE(fileManager.Calls()[0], QStringList{QString::fromLatin1(QUrl::fromLocalFile(root + "/second.txt").toEncoded())});

  // Beside the rows there is nothing to show.
  const QPoint below(10, w.List()->viewport()->height() - 3);
  QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, below);
  QTest::mouseDClick(w.List()->viewport(), Qt::LeftButton, {}, below);
  QTest::mouseRelease(w.List()->viewport(), Qt::LeftButton, {}, below);
  QCOMPARE(w.List()->SelectedRow(), -1);
  QTest::keyClick(w.List(), Qt::Key_Return);
  // Nothing may arrive: a short look is all an absence allows.
  QTest::qWait(200);
  QCOMPARE(fileManager.Calls().size(), 1);
  QVERIFY(w.messages().boxes.isEmpty());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::LocateFileTest)

#include "locate_file_test.moc"
