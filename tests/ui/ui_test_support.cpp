/*
 * Runs each window test program against a private dbus-daemon, which is started before the
 * QApplication, and wraps QTest::qExec between the program's start and end. MessageLog and
 * UrlCatcher divert message boxes and desktop URL opening into lists while they live, and their
 * destructors clear those hooks. WindowUnderTest points the program at a fresh temporary data
 * directory, then builds and shows the main window. On destruction it closes the window, stops the
 * watch and resets the shared globals, so the next test starts clean. The other helpers find menu
 * actions, flatten menus and rows into comparable strings, and click rows at computed points.
 */
#include "ui/ui_test_support.h"

#include <chrono>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "base/globals.h"
#include "app/program.h"
#include "eventlog/row_sink.h"
#include "settings/data_directory.h"
#include "text/cp936.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/report_list.h"
#include "ui/run_window.h"
#include "watch/watch.h"

using namespace dirmon;

namespace ui_test {

// ---- PrivateSessionBus ----

PrivateSessionBus::~PrivateSessionBus() {
  // Only a daemon that was started is stopped, and the wait is bounded at five seconds.
  if (m_daemon) {
    m_daemon->CloseOutput();
    m_daemon->Stop(std::chrono::seconds(5));
  }
}

bool PrivateSessionBus::Start() {
  if (!m_dir.isValid()) {
    qCritical("private bus: no temporary directory");
    return false;
  }
  const QString config = m_dir.filePath(QStringLiteral("session.conf"));
  // The daemon listens on a Unix socket inside the temporary directory and authenticates with
  // EXTERNAL. Its policy lets any connection own any name and send to any destination.
  const QByteArray text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" + m_dir.path().toUtf8() + "</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  if (!WriteFile(config, text)) {
    qCritical("private bus: cannot write %s", qPrintable(config));
    return false;
  }
  // --nofork keeps the daemon as this child so Stop can end it. --print-address=1 writes the bus
  // address to standard output, where ReadLine picks it up.
  m_daemon.emplace(std::vector<std::string>{DIRMON_DBUS_DAEMON, "--config-file=" + config.toStdString(), "--nofork",
                                            "--nopidfile", "--print-address=1"});
  if (!m_daemon->Started()) {
    qCritical("private bus: %s", m_daemon->StartError().c_str());
    return false;
  }
  // The daemon writes its address as one line once it listens.
  std::string line;
  if (!m_daemon->ReadLine(&line, std::chrono::seconds(10))) {
    qCritical("private bus: no address from dbus-daemon");
    return false;
  }
  // trimmed drops the line end. The environment variable must be set before anything in the
  // process first connects to the session bus.
  m_address = QString::fromStdString(line).trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
  return true;
}

// ---- RunWindowTest ----

int RunWindowTest(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& makeTest) {
  // The bus comes first: Qt reads its address when it first needs it.
  PrivateSessionBus bus;
  // A failed bus ends the run with status 1 before any QApplication exists.
  if (!bus.Start()) return 1;

  QApplication app(argc, argv);
  // As the program prepares it: Chinese dialogs, titles as set.
  dirmon::PrepareWindowApplication(app);
  dirmon::StartProgram();
  int failed = 0;
  {
    // The test object is destroyed at the end of this block, before EndProgram, so its members are
    // released while the program is still running.
    std::unique_ptr<QObject> test = makeTest();
    failed = QTest::qExec(test.get(), argc, argv);
  }
  dirmon::EndProgram();
  // Any failure count from qExec, for example 3, becomes exit status 1.
  return failed == 0 ? 0 : 1;
}

// ---- MessageLog, UrlCatcher ----

MessageLog::MessageLog() {
  // Each box the program would show is answered by appending its title and text. The destructor
  // passes an empty function to remove the hook.
  dirmon::testing::AnswerMessages([this](const QString& title, const QString& text) { boxes.append({title, text}); });
}

MessageLog::~MessageLog() { dirmon::testing::AnswerMessages({}); }

UrlCatcher::UrlCatcher(QStringList schemes) : m_schemes(std::move(schemes)) {
  // Qt opens a URL with a registered scheme by invoking the slot named "Open" on this object, so
  // the slot must keep that name.
  for (const QString& scheme : m_schemes) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

UrlCatcher::~UrlCatcher() {
  for (const QString& scheme : m_schemes) QDesktopServices::unsetUrlHandler(scheme);
}

void UrlCatcher::Open(const QUrl& url) { urls.append(url); }

// ---- texts, files, menus, rows ----

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string ToGbk(const QString& text) { return dirmon::Utf8ToCp936(text.toStdString()); }

bool WriteFile(const QString& path, const QByteArray& content, bool append) {
  QFile file(path);
  // Without append, the file is truncated. A short write counts as failure.
  if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(content) == content.size();
}

// The search is depth-first, so a top-level action is tried before the items of its submenu, and
// the first match wins.
QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu() != nullptr) {
      if (QAction* inner = FindAction(action->menu(), text)) return inner;
    }
  }
  return nullptr;
}

// A menu [A, separator, B with submenu [C]] gives A, -, B, >C. Each further level of nesting adds
// one more ">".
QStringList MenuLayout(QMenu* menu) {
  QStringList layout;
  for (QAction* action : menu->actions()) {
    layout.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    if (action->menu() != nullptr) {
      for (const QString& inner : MenuLayout(action->menu())) layout.append(QStringLiteral(">") + inner);
    }
  }
  return layout;
}

QStringList RowLines(dirmon::ReportList* list, const QString& root) {
  QStringList lines;
  for (int row = 0; row < list->RowCount(); ++row) {
    QString path = FromUtf8(list->GetCellText(row, dirmon::kPathColumn));
    // Every occurrence of root is replaced: with root "/tmp/x", "/tmp/x/f1" becomes "R/f1".
    path.replace(root, QStringLiteral("R"));
    lines.append(FromUtf8(list->GetCellText(row, dirmon::kKindColumn)) + QLatin1Char('|') + path);
  }
  return lines;
}

// Each needle is searched from one past the previous match, so repeats need separate occurrences.
// For haystack [a,b,a], needles [a,a] give true and [b,b] give false. An empty needle list gives
// true.
bool InOrder(const QStringList& haystack, const QStringList& needles) {
  qsizetype at = 0;
  for (const QString& needle : needles) {
    at = haystack.indexOf(needle, at);
    if (at < 0) return false;
    ++at;
  }
  return true;
}

namespace {
QPoint RowPoint(dirmon::ReportList* list, int row) {
  // For -1 the point is 10 pixels from the left and 3 above the viewport's bottom edge.
  if (row < 0) {
    // Below the last row, inside the viewport.
    return QPoint(10, list->viewport()->height() - 3);
  }
  // The row is scrolled into view first so that its visual rectangle lies inside the viewport.
  list->scrollTo(list->model()->index(row, 0));
  return list->visualRect(list->model()->index(row, 1)).center();
}
}  // namespace

void RightClick(dirmon::ReportList* list, int row) {
  const QPoint point = RowPoint(list, row);
  // The click moves the selection. The context menu event is then sent explicitly, at the same
  // point mapped to global coordinates.
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, point);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
  QApplication::sendEvent(list->viewport(), &menuEvent);
}

void Click(dirmon::ReportList* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, row));
}

// ---- MakeMainWindow, WindowUnderTest ----

std::string LoadWindowDataFiles() { return dirmon::LoadDataFiles(dirmon::FrontEnd::kWindow); }

std::unique_ptr<dirmon::MainWindow> MakeMainWindow() {
  return std::make_unique<dirmon::MainWindow>(LoadWindowDataFiles());
}

WindowUnderTest::WindowUnderTest(const std::function<void(const QString& dataDir)>& prepare) {
  // prepare runs before the data directory is set and the window is made, so any files it writes
  // are loaded by MakeMainWindow.
  if (prepare) prepare(m_data.path());
  dirmon::SetDataDirectory(m_data.path().toStdString());
  m_window = MakeMainWindow();
  m_window->show();
  (void)QTest::qWaitForWindowExposed(m_window.get());
}

WindowUnderTest::~WindowUnderTest() {
  // The window goes first. The watch and the shared state are then reset: no rows, no filter text,
  // all show flags at zero, and no data directory.
  m_window->close();
  m_window.reset();
  StopWatch();
  dirmon::ListRows().Clear();
  dirmon::SetDataDirectory({});
  FilterText->Store({});
  ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 0;
}

dirmon::ReportList* WindowUnderTest::List() const { return Child<dirmon::ReportList>("超级列表框1"); }

void WindowUnderTest::StartOn(const QString& path) {
  auto* pathBox = Child<QLineEdit>("编辑框1");
  pathBox->setText(path);
  // Nothing waits here, so callers must wait for the status label themselves.
  QTest::mouseClick(Child<QPushButton>("开始监控"), Qt::LeftButton);
}

}  // namespace ui_test
