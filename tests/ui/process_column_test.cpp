#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "eventlog/row_sink.h"
#include "ui/main_window.h"
#include "ui/file_dialog.h"
#include "ui/process_watch.h"
#include "ui/record_tools.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"
#include "watch/watch_backend.h"

using namespace dirmon;

namespace ui_test {

// "显示进程…" in the tools bar: the column "进程" names the process behind
// each change, through dirmon-watch-helper or the window's own fanotify
// watch; a helper that cannot start or ends gives a message and the window
// goes on watching without it. pkexec needs a desktop's polkit agent, so the
// helper runs here as the window's command directly (the tests run as root).
class ProcessColumnTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void defaultWindowHasThreeColumnsAndNoProcess();
  void rowsNameTheProcessThatMadeTheChange_data();
  void rowsNameTheProcessThatMadeTheChange();
  void helperThatFailsOrEndsGivesAMessageAndWatchingGoesOn_data();
  void helperThatFailsOrEndsGivesAMessageAndWatchingGoesOn();
  void savedRowsKeepTheProcessWithItsNameEscaped_data();
  void savedRowsKeepTheProcessWithItsNameEscaped();
  void stoppingWhileThePrivilegeIsAskedForEndsTheLauncher();
  void windowRemembersTheThreeUsualColumnsOnly();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

namespace {

ListRowModel* Rows(WindowUnderTest& w) { return static_cast<ListRowModel*>(w.List()->Rows()); }

QString StatusText(WindowUnderTest& w) { return w.Child<QLabel>("标签_状态")->text(); }

QToolButton* ProcessButton(WindowUnderTest& w) { return w.Child<QToolButton>("显示进程"); }

void OpenBar(WindowUnderTest& w) {
  w.window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.window()));
  QTest::keyClick(w.window(), Qt::Key_F, Qt::ControlModifier);
  QTRY_VERIFY(w.Child<QWidget>("工具栏")->isVisible());
}

// The row whose path is `path`, or -1.
int RowOf(WindowUnderTest& w, const QString& path) {
  for (int row = 0; row < w.List()->RowCount(); ++row) {
    if (FromUtf8(w.List()->GetCellText(row, kPathColumn)) == path) return row;
  }
  return -1;
}

// A file made as a person's program makes it, by a process of its own that
// lives until the window shows the row (a process that has ended by the
// time its change is read leaves only its pid); the row's number, or -1.
// `program`: the maker as started, whose file name becomes the command
// name.
int MakeUntilShown(WindowUnderTest& w, const QString& path, pid_t* pid,
                   const QByteArray& maker = QByteArrayLiteral(CHANGE_MAKER_PATH)) {
  ChildOptions options;
  options.input = true;
  ChildProcess child({maker.toStdString(), QFile::encodeName(path).toStdString()}, options);
  *pid = child.Pid();
  if (child.Started()) QTest::qWaitFor([&] { return RowOf(w, path) >= 0; }, kWaitMs);
  child.CloseInput();  // the maker ends
  child.Finish();
  return RowOf(w, path);
}

}  // namespace

void ProcessColumnTest::init() {
  m_watched = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dirmon-process-XXXXXX"));
}

void ProcessColumnTest::cleanup() { dirmon::testing::UseHelperCommand({}); }

void ProcessColumnTest::defaultWindowHasThreeColumnsAndNoProcess() {
  WindowUnderTest w;
  QCOMPARE(w.List()->model()->columnCount(), 3);
  QVERIFY(!w.window()->ProcessShown());
  QToolButton* button = ProcessButton(w);
  QVERIFY(button != nullptr);
  QCOMPARE(button->text(), QStringLiteral("显示进程…"));
  QVERIFY(!button->isChecked());
  // The button lives in the tools bar: hidden until the bar is opened.
  QVERIFY(!button->isVisible());

  const QString root = m_watched->path();
  w.StartOn(root);
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  pid_t pid = -1;
  const int row = MakeUntilShown(w, root + QStringLiteral("/plain"), &pid);
  QVERIFY(row >= 0);
  QCOMPARE(w.List()->model()->columnCount(), 3);
  QCOMPARE(w.List()->GetCellText(row, kProcessColumn), std::string());
  QVERIFY(!QString::fromStdString(std::string(Rows(w)->Row(row)->LineText())).contains(QStringLiteral("change_maker")));
}

void ProcessColumnTest::rowsNameTheProcessThatMadeTheChange_data() {
  QTest::addColumn<bool>("throughHelper");
  QTest::addColumn<bool>("startFirst");  // watching before the button is pressed
  QTest::newRow("helper, while watching") << true << true;
  QTest::newRow("helper, starts the watch") << true << false;
  QTest::newRow("own fanotify watch, while watching") << false << true;
  QTest::newRow("own fanotify watch, starts the watch") << false << false;
}

void ProcessColumnTest::rowsNameTheProcessThatMadeTheChange() {
  QFETCH(bool, throughHelper);
  QFETCH(bool, startFirst);
  if (!FanotifyAvailable()) QSKIP("showing processes needs fanotify: run as root on Linux 5.17 or later");
  if (throughHelper) dirmon::testing::UseHelperCommand({DIRMON_WATCH_HELPER_PATH});

  WindowUnderTest w;
  // The path as typed may differ from the directory's real path: the rows
  // keep it as typed, whoever watches.
  const QString root = m_watched->path();
  const QString link = root + QStringLiteral("-link");
  QVERIFY(QFile::link(root, link));
  const QString shown = link + QStringLiteral("/");
  if (startFirst) {
    w.StartOn(shown);
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  } else {
    w.Child<QLineEdit>("编辑框1")->setText(shown);
  }
  OpenBar(w);
  QTest::mouseClick(ProcessButton(w), Qt::LeftButton);
  QVERIFY(ProcessButton(w)->isChecked());
  QCOMPARE(w.List()->model()->columnCount(), 4);
  QCOMPARE(w.List()->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("进程"));
  QVERIFY(w.window()->Monitoring());
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);

  // Made by the window's own process: never a row.
  QVERIFY(WriteFile(link + QStringLiteral("/by-dirmon"), "x"));
  pid_t pid = -1;
  const int row = MakeUntilShown(w, link + QStringLiteral("/by-maker"), &pid);
  QVERIFY2(row >= 0, qPrintable(RowLines(w.List(), link).join(QLatin1Char('\n'))));
  const QString process = QStringLiteral("change_maker (%1)").arg(pid);
  QCOMPARE(FromUtf8(w.List()->GetCellText(row, kProcessColumn)), process);
  QCOMPARE(w.List()->model()->data(w.List()->model()->index(row, 3)).toString(), process);
  QVERIFY(QString::fromStdString(std::string(Rows(w)->Row(row)->LineText())).endsWith(QStringLiteral(",") + process));
  QCOMPARE(RowOf(w, link + QStringLiteral("/by-dirmon")), -1);
  QVERIFY(w.messages().boxes.isEmpty());

  // Pressed again: back to the window's usual watch and three columns.
  QTest::mouseClick(ProcessButton(w), Qt::LeftButton);
  QVERIFY(!ProcessButton(w)->isChecked());
  QCOMPARE(w.List()->model()->columnCount(), 3);
  QVERIFY(w.window()->Monitoring());
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  const int after = MakeUntilShown(w, link + QStringLiteral("/after"), &pid);
  QVERIFY(after >= 0);
  QCOMPARE(w.List()->GetCellText(after, kProcessColumn), std::string());
  QFile::remove(link);
}

void ProcessColumnTest::helperThatFailsOrEndsGivesAMessageAndWatchingGoesOn_data() {
  QTest::addColumn<QStringList>("command");  // "{dir}": a folder of the test's own
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("path");  // PATH while the window runs it, when not empty
  QTest::newRow("cannot be run") << QStringList{"/nonexistent/dirmon-helper"}
                                 << QStringLiteral("无法启动助手：/nonexistent/dirmon-helper（找不到该程序）") << QString();
  // pkexec missing used to be told as "无法启动助手：pkexec（目录不存在）".
  QTest::newRow("pkexec not installed") << QStringList{"pkexec", "/usr/libexec/dirmon/dirmon-watch-helper"}
                                        << QStringLiteral("没有安装 pkexec（Debian 软件包 pkexec）")
                                        << QStringLiteral("{dir}/empty");
  // pkexec without a system bus or agent asked nobody, and used to be told
  // as a refusal.
  QTest::newRow("pkexec reaches no polkit")
      << QStringList{"{dir}/nobus/pkexec", "/usr/libexec/dirmon/dirmon-watch-helper"}
      << QStringLiteral("无法连接系统总线上的授权服务（polkit），无法请求管理员授权") << QString();
  QTest::newRow("pkexec finds no agent")
      << QStringList{"{dir}/noagent/pkexec", "/usr/libexec/dirmon/dirmon-watch-helper"}
      << QStringLiteral("没有可用的身份验证代理，无法请求管理员授权") << QString();
  QTest::newRow("exits at once") << QStringList{"/bin/false"} << QStringLiteral("助手意外退出") << QString();
  QTest::newRow("refuses the directory")
      << QStringList{"/bin/sh", "-c", "echo 'dirmon-watch-helper: 拒绝' >&2; exit 2", "sh"}
      << QStringLiteral("助手拒绝监视该目录") << QString();
  QTest::newRow("says why it failed")
      << QStringList{"/bin/sh", "-c", "echo 'dirmon-watch-helper: 无法监视该目录：没有权限' >&2; exit 1", "sh"}
      << QStringLiteral("无法监视该目录：没有权限") << QString();
  QTest::newRow("pkexec refused") << QStringList{"{dir}/pkexec", "/usr/libexec/dirmon/dirmon-watch-helper"}
                                  << QStringLiteral("未获得管理员授权") << QString();
  QTest::newRow("ends after its watch was ready")
      << QStringList{"/bin/sh", "-c", "printf 'S\\t2\\t\\n'; sleep 1", "sh"} << QStringLiteral("助手意外退出") << QString();
  // A line the window cannot read may have swallowed any other, the end of
  // the watch too: the helper's watch is not taken to go on.
  QTest::newRow("writes a line that is not one of its lines")
      << QStringList{"/bin/sh", "-c", "printf 'S\\t2\\t\\nE\\tgarbled\\n'; read line", "sh"}
      << QStringLiteral("助手的输出无法识别") << QString();
  QTest::newRow("a status inside an event line")
      << QStringList{"/bin/sh", "-c", "printf 'S\\t2\\t\\nE\\t1\\t0\\t\\t\\t/aS\\t4\\tgone\\n\\t/a\\n'; read line",
                     "sh"}
      << QStringLiteral("助手的输出无法识别") << QString();
  QTest::newRow("its watch fails")
      << QStringList{"/bin/sh", "-c", "printf 'S\\t3\\t没有权限\\n'; read line", "sh"}
      << QStringLiteral("没有权限") << QString();
}

void ProcessColumnTest::helperThatFailsOrEndsGivesAMessageAndWatchingGoesOn() {
  QFETCH(QStringList, command);
  QFETCH(QString, reason);
  QFETCH(QString, path);
  QTemporaryDir own;
  // Stand-ins for pkexec: its user dismissed the password dialog; it could
  // not reach polkit on the system bus; no authentication agent runs. Each
  // ends as pkexec does, with what it says on standard error.
  const QList<QPair<QString, QByteArray>> launchers = {
      {QStringLiteral("pkexec"), "#!/bin/sh\nexit 126\n"},
      {QStringLiteral("nobus/pkexec"),
       "#!/bin/sh\necho 'Error getting authority: Error initializing authority: Could not connect: "
       "No such file or directory' >&2\nexit 127\n"},
      {QStringLiteral("noagent/pkexec"),
       "#!/bin/sh\necho 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n"},
  };
  for (const auto& [name, script] : launchers) {
    const QString file = own.path() + QStringLiteral("/") + name;
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QVERIFY(WriteFile(file, script));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::ExeOwner);
  }
  QVERIFY(QDir().mkpath(own.path() + QStringLiteral("/empty")));
  std::vector<std::string> words;
  for (QString word : command) words.push_back(word.replace(QStringLiteral("{dir}"), own.path()).toStdString());
  dirmon::testing::UseHelperCommand(words);
  const QByteArray oldPath = qgetenv("PATH");
  if (!path.isEmpty()) qputenv("PATH", QString(path).replace(QStringLiteral("{dir}"), own.path()).toLocal8Bit());
  const auto restorePath = qScopeGuard([&] { qputenv("PATH", oldPath); });

  for (const bool startFirst : {true, false}) {
    WindowUnderTest w;
    const QString root = m_watched->path();
    if (startFirst) {
      w.StartOn(root);
      QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
    } else {
      w.Child<QLineEdit>("编辑框1")->setText(root);
    }
    OpenBar(w);
    QTest::mouseClick(ProcessButton(w), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.messages().boxes.size(), 1, kWaitMs);
    const QString text = w.messages().boxes.front().second;
    QVERIFY2(text.startsWith(QStringLiteral("无法显示进程：") + reason), qPrintable(text));
    QVERIFY(!ProcessButton(w)->isChecked());
    QVERIFY(!w.window()->ProcessShown());
    QCOMPARE(w.List()->model()->columnCount(), 3);
    // The box told the failure; the status line shows the watch that goes
    // on, not the error.
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视，已改用普通监视"), kWaitMs);

    // Still watching, with the window's own watch: changes keep coming.
    QVERIFY(w.window()->Monitoring());
    const QString path = root + QStringLiteral("/after-") + QString::number(startFirst);
    QVERIFY(WriteFile(path, "x"));
    QTRY_VERIFY_WITH_TIMEOUT(RowOf(w, path) >= 0, kWaitMs);
    QCOMPARE(w.messages().boxes.size(), 1);
    QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
    QVERIFY(!w.window()->Monitoring());
  }
}

void ProcessColumnTest::savedRowsKeepTheProcessWithItsNameEscaped_data() {
  QTest::addColumn<bool>("throughHelper");
  QTest::newRow("helper") << true;
  QTest::newRow("own fanotify watch") << false;
}

// A command may give itself any name, a line break included: the column
// shows it escaped, as a file name is, never cut at the break; and the CSV
// save has the column (as JSON Lines has "process") while it is shown.
void ProcessColumnTest::savedRowsKeepTheProcessWithItsNameEscaped() {
  QFETCH(bool, throughHelper);
  if (!FanotifyAvailable()) QSKIP("showing processes needs fanotify: run as root on Linux 5.17 or later");
  if (throughHelper) dirmon::testing::UseHelperCommand({DIRMON_WATCH_HELPER_PATH});
  // The kernel names a process after the file it was started from.
  QTemporaryDir makers;
  const QByteArray maker = QFile::encodeName(makers.path()) + "/mk\nr,\"x";
  QVERIFY(::symlink(CHANGE_MAKER_PATH, maker.constData()) == 0);

  WindowUnderTest w;
  const QString root = m_watched->path();
  w.StartOn(root);
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  OpenBar(w);
  QTest::mouseClick(ProcessButton(w), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  pid_t pid = -1;
  const QString path = root + QStringLiteral("/made");
  const int row = MakeUntilShown(w, path, &pid, maker);
  QVERIFY2(row >= 0, qPrintable(RowLines(w.List(), root).join(QLatin1Char('\n'))));
  const QString process = QStringLiteral("mk\\nr,\"x (%1)").arg(pid);
  QCOMPARE(w.List()->model()->data(w.List()->model()->index(row, kProcessColumn)).toString(), process);

  QTemporaryDir out;
  for (const QString name : {QStringLiteral("rows.csv"), QStringLiteral("rows.jsonl")}) {
    const QString target = out.path() + QLatin1Char('/') + name;
    dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind, const QString&) { return target; });
    QSignalSpy finished(w.window()->Tools(), &dirmon::RecordTools::saveFinished);
    w.window()->Tools()->Save();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    dirmon::testing::AnswerFileDialogs({});
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    if (name.endsWith(QStringLiteral(".csv"))) {
      QVERIFY2(saved.contains(QStringLiteral("时间,类型,路径,旧路径,新路径,进程\r\n")), qPrintable(saved));
      // Quoted for its comma and double quote, one line.
      const QString line = FromUtf8(w.List()->GetCellText(row, kTimeColumn)) + QStringLiteral(",文件被创建,") + path +
                           QStringLiteral(",,,\"mk\\nr,\"\"x (%1)\"\r\n").arg(pid);
      QVERIFY2(saved.contains(line), qPrintable(saved));
    } else {
      QVERIFY2(saved.contains(QStringLiteral(",\"process\":\"mk\\\\nr,\\\"x (%1)\"}").arg(pid)), qPrintable(saved));
    }
  }
  QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
}

void ProcessColumnTest::stoppingWhileThePrivilegeIsAskedForEndsTheLauncher() {
  // A launcher that waits as pkexec waits for a password, and writes its pid.
  QTemporaryDir own;
  const QString pidFile = own.path() + QStringLiteral("/pid");
  dirmon::testing::UseHelperCommand({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 60", pidFile.toStdString()});
  WindowUnderTest w;
  const QString root = m_watched->path();
  w.StartOn(root);
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  OpenBar(w);
  QTest::mouseClick(ProcessButton(w), Qt::LeftButton);
  QCOMPARE(StatusText(w), QStringLiteral("正在请求管理员授权…"));
  QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, kWaitMs);
  QFile file(pidFile);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const pid_t launcher = file.readAll().trimmed().toInt();
  QVERIFY(launcher > 0);

  // Meanwhile the window's own watch goes on.
  QVERIFY(WriteFile(root + QStringLiteral("/meanwhile"), "x"));
  QTRY_VERIFY_WITH_TIMEOUT(RowOf(w, root + QStringLiteral("/meanwhile")) >= 0, kWaitMs);

  QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
  QVERIFY(!w.window()->Monitoring());
  // Reaped by the window: no such process any more.
  QCOMPARE(::kill(launcher, 0), -1);
  QVERIFY(w.messages().boxes.isEmpty());
}

void ProcessColumnTest::windowRemembersTheThreeUsualColumnsOnly() {
  // A helper whose watch is ready at once and stays until its pipe closes.
  dirmon::testing::UseHelperCommand({"/bin/sh", "-c", "printf 'S\\t2\\t\\n'; read line", "sh"});
  WindowUnderTest w;
  w.Child<QLineEdit>("编辑框1")->setText(m_watched->path());
  OpenBar(w);
  QTest::mouseClick(ProcessButton(w), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(w), QStringLiteral("正在监视"), kWaitMs);
  QCOMPARE(w.List()->model()->columnCount(), 4);
  w.window()->close();
  QFile settings(w.DataDir() + QStringLiteral("/setting.ini"));
  QVERIFY(settings.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = settings.readAll().split('\n');
  QByteArray columns;
  for (const QByteArray& line : lines) {
    if (line.startsWith("Columns=")) columns = line.trimmed();
  }
  // The time column may be wider than 170 where the font needs it.
  QVERIFY2(QRegularExpression(QStringLiteral("^Columns=\\d+,80,400$")).match(QString::fromUtf8(columns)).hasMatch(),
           columns.constData());
  QVERIFY(w.messages().boxes.isEmpty());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::ProcessColumnTest)
#include "process_column_test.moc"
