#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "base/globals.h"
#include "eventlog/row_sink.h"
#include "ui/monitor_session.h"
#include "ui/process_watch.h"
#include "ui/ui_test_support.h"
#include "watch/watch_backend.h"

using namespace dirmon;

namespace ui_test {

// The monitor session's states as a person's actions and its sources move
// it: each case names the states it passes through, in order, the status
// line it settles on and the messages it tells. Stand-ins for the helper
// write its status lines themselves; "{end}" in one is a file that appears
// once the helper's rows are the ones taken, for a helper that leaves or
// whose watch ends later.
class MonitorSessionTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup();
  void statesFollowTheSources_data();
  void statesFollowTheSources();
  void processNoLongerShownGoesBackToTheOwnWatch();
};

namespace {

using State = MonitorSession::State;

// Records each state the session enters (a repeated state once).
struct StateTrail {
  explicit StateTrail(MonitorSession* session) {
    QObject::connect(session, &MonitorSession::changed, session, [this, session] {
      const QString name = QString::fromUtf8(MonitorSession::StateName(session->Current()));
      if (states.last() != name) states.append(name);
      if (session->Current() == State::WatchingThroughHelper && !endFile.isEmpty()) {
        WriteFile(endFile, "");
      }
    });
    QObject::connect(session, &MonitorSession::told, session, [this](const QString& text) { told.append(text); });
  }
  QStringList states{QStringLiteral("Idle")};
  QStringList told;
  QString endFile;
};

}  // namespace

void MonitorSessionTest::cleanup() {
  dirmon::testing::UseHelperCommand({});
  ListRows().Clear();
}

void MonitorSessionTest::statesFollowTheSources_data() {
  QTest::addColumn<QString>("ask");  // the process: "never", "before" the start, "while" watching
  QTest::addColumn<QString>("helper");  // the stand-in's shell script; empty: the usual choice
  QTest::addColumn<QStringList>("states");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QStringList>("told");
  const QString waitForEnd = QStringLiteral("while [ ! -e {end} ]; do sleep 0.05; done; ");
  const QString fallBack = QStringLiteral("正在监视，已改用普通监视");

  QTest::newRow("own watch") << "never" << QString() << QStringList{"Idle", "Watching"} << "正在监视" << QStringList{};
  QTest::newRow("helper ready, asked while watching")
      << "while" << "printf 'S\\t2\\t\\n'; read line"
      << QStringList{"Idle", "Watching", "AskingForHelper", "WatchingThroughHelper"} << "正在监视" << QStringList{};
  QTest::newRow("helper ready, asked before the start")
      << "before" << "printf 'S\\t2\\t\\n'; read line"
      << QStringList{"Idle", "AskingForHelper", "WatchingThroughHelper"} << "正在监视" << QStringList{};
  QTest::newRow("helper exits at once, asked while watching")
      << "while" << "exit 1" << QStringList{"Idle", "Watching", "AskingForHelper", "FellBack"} << fallBack
      << QStringList{"无法显示进程：助手意外退出，已改用普通监视"};
  // With no own watch going, the fallback starts one.
  QTest::newRow("helper exits at once, asked before the start")
      << "before" << "exit 1" << QStringList{"Idle", "AskingForHelper", "FellBack"} << fallBack
      << QStringList{"无法显示进程：助手意外退出，已改用普通监视"};
  QTest::newRow("helper cannot be run, asked while watching")
      << "while" << "{missing}" << QStringList{"Idle", "Watching", "FellBack"} << fallBack
      << QStringList{"无法显示进程：无法启动助手：/nonexistent/dirmon-helper（找不到该程序），已改用普通监视"};
  QTest::newRow("helper cannot be run, asked before the start")
      << "before" << "{missing}" << QStringList{"Idle", "FellBack"} << fallBack
      << QStringList{"无法显示进程：无法启动助手：/nonexistent/dirmon-helper（找不到该程序），已改用普通监视"};
  QTest::newRow("helper leaves after its watch was ready")
      << "while" << "printf 'S\\t2\\t\\n'; " + waitForEnd + "exit 0"
      << QStringList{"Idle", "Watching", "AskingForHelper", "WatchingThroughHelper", "FellBack"} << fallBack
      << QStringList{"无法显示进程：助手意外退出，已改用普通监视"};
  QTest::newRow("helper's watch ends after it was ready")
      << "while" << "printf 'S\\t2\\t\\n'; " + waitForEnd + "printf 'S\\t4\\tgone\\n'; read line"
      << QStringList{"Idle", "Watching", "AskingForHelper", "WatchingThroughHelper", "Idle"} << "监视已停止：gone"
      << QStringList{};
  // The window's own watch sees the same end and tells it; until then it
  // goes on, and the line shows it.
  QTest::newRow("helper's watch ends before it was ready, own watch going")
      << "while" << "printf 'S\\t4\\tgone\\n'; read line"
      << QStringList{"Idle", "Watching", "AskingForHelper", "Watching"} << "正在监视" << QStringList{};
  // Nothing else watches: the end is the helper's to tell.
  QTest::newRow("helper's watch ends before it was ready, nothing else watching")
      << "before" << "printf 'S\\t4\\tgone\\n'; read line" << QStringList{"Idle", "AskingForHelper", "Idle"}
      << "监视已停止：gone" << QStringList{};
  QTest::newRow("own fanotify watch") << "before" << QString() << QStringList{"Idle", "WatchingWithProcesses"}
                                      << "正在监视" << QStringList{};
}

void MonitorSessionTest::statesFollowTheSources() {
  QFETCH(QString, ask);
  QFETCH(QString, helper);
  QFETCH(QStringList, states);
  QFETCH(QString, status);
  QFETCH(QStringList, told);
  if (states.contains(QStringLiteral("WatchingWithProcesses")) && !FanotifyAvailable()) {
    QSKIP("the window's own fanotify watch needs root on Linux 5.17 or later");
  }
  QTemporaryDir watched;
  QTemporaryDir own;
  MonitorSession session;
  StateTrail trail(&session);
  if (helper == QStringLiteral("{missing}")) {
    dirmon::testing::UseHelperCommand({"/nonexistent/dirmon-helper"});
  } else if (!helper.isEmpty()) {
    trail.endFile = own.filePath(QStringLiteral("end"));
    helper.replace(QStringLiteral("{end}"), trail.endFile);
    dirmon::testing::UseHelperCommand({"/bin/sh", "-c", helper.toStdString(), "sh"});
  }

  if (ask == QStringLiteral("before")) session.SetProcessShown(true);
  QVERIFY(session.Start(watched.path()));
  if (ask == QStringLiteral("while")) {
    QTRY_COMPARE_WITH_TIMEOUT(session.StatusText(), QStringLiteral("正在监视"), kWaitMs);
    session.SetProcessShown(true);
  }
  QTRY_COMPARE_WITH_TIMEOUT(trail.states, states, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(session.StatusText(), status, kWaitMs);
  QCOMPARE(trail.told, told);
  // A fallback leaves the process no longer asked for.
  QCOMPARE(session.ProcessShown(), ask != QStringLiteral("never") && !states.contains(QStringLiteral("FellBack")));

  session.Stop();
  QCOMPARE(session.Current(), State::Idle);
  QCOMPARE(session.StatusText(), states.last() == QStringLiteral("Idle") ? status : QStringLiteral("取消监视"));
  QCOMPARE(DirHandle, 0);
}

void MonitorSessionTest::processNoLongerShownGoesBackToTheOwnWatch() {
  QTemporaryDir watched;
  MonitorSession session;
  StateTrail trail(&session);
  dirmon::testing::UseHelperCommand({"/bin/sh", "-c", "printf 'S\\t2\\t\\n'; read line", "sh"});
  session.SetProcessShown(true);
  QVERIFY(session.Start(watched.path()));
  QTRY_COMPARE_WITH_TIMEOUT(session.Current(), State::WatchingThroughHelper, kWaitMs);

  session.SetProcessShown(false);
  QCOMPARE(session.Current(), State::Watching);
  QVERIFY(!session.ProcessShown());
  QTRY_COMPARE_WITH_TIMEOUT(session.StatusText(), QStringLiteral("正在监视"), kWaitMs);
  // The own watch is the one that reports now: its end is told.
  QVERIFY(QDir(watched.path()).removeRecursively());
  QTRY_COMPARE_WITH_TIMEOUT(session.Current(), State::Idle, kWaitMs);
  QVERIFY(session.StatusText().startsWith(QStringLiteral("监视已停止：")));
  QCOMPARE(trail.states, (QStringList{"Idle", "AskingForHelper", "WatchingThroughHelper", "Watching", "Idle"}));
  QVERIFY(trail.told.isEmpty());
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::MonitorSessionTest)
#include "monitor_session_test.moc"
