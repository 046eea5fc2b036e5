#include "ui/ui_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
#include "eventlog/record_sink.h"
#include "settings/data_directory.h"
#include "text/cp936.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/report_list.h"
#include "ui/run_window.h"
#include "watch/watch.h"

using namespace dirmon;

namespace ui_test {

// ---- child processes ----

bool SpawnChild(const QList<QByteArray>& args, ChildProcess* child) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    qCritical("spawn: pipe: %s", std::strerror(errno));
    return false;
  }
  std::vector<char*> argv;
  for (const QByteArray& arg : args) argv.push_back(const_cast<char*>(arg.constData()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = ::posix_spawn(&child->pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    child->pid = -1;
    ::close(out[0]);
    qCritical("spawn: %s does not start: %s", argv[0], std::strerror(spawned));
    return false;
  }
  child->out = out[0];
  return true;
}

bool ReadLine(ChildProcess* child, QByteArray* line, int timeoutMs) {
  for (;;) {
    const qsizetype end = child->buffer.indexOf('\n');
    if (end >= 0) {
      *line = child->buffer.left(end);
      child->buffer.remove(0, end + 1);
      return true;
    }
    pollfd readable{child->out, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) != 1) return false;
    char bytes[4096];
    const ssize_t n = ::read(child->out, bytes, sizeof bytes);
    if (n <= 0) return false;
    child->buffer.append(bytes, n);
  }
}

void EndChild(ChildProcess* child) {
  if (child->out >= 0) ::close(child->out);
  child->out = -1;
  if (child->pid <= 0) return;
  ::kill(child->pid, SIGTERM);
  int status = 0;
  // Both children leave at once on SIGTERM; should one not, it is killed
  // after a bounded wait rather than left behind.
  for (int tries = 0; tries < 500; ++tries) {
    if (::waitpid(child->pid, &status, WNOHANG) == child->pid) {
      child->pid = -1;
      return;
    }
    ::usleep(10000);
  }
  ::kill(child->pid, SIGKILL);
  ::waitpid(child->pid, &status, 0);
  child->pid = -1;
}

// ---- PrivateSessionBus ----

PrivateSessionBus::~PrivateSessionBus() { EndChild(&m_daemon); }

bool PrivateSessionBus::Start() {
  if (!m_dir.isValid()) {
    qCritical("private bus: no temporary directory");
    return false;
  }
  const QString config = m_dir.filePath(QStringLiteral("session.conf"));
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
  if (!SpawnChild({DIRMON_DBUS_DAEMON, "--config-file=" + config.toUtf8(), "--nofork", "--nopidfile",
                   "--print-address=1"},
                  &m_daemon)) {
    return false;
  }
  // The daemon writes its address as one line once it listens.
  QByteArray line;
  if (!ReadLine(&m_daemon, &line, 10000)) {
    qCritical("private bus: no address from dbus-daemon");
    return false;
  }
  m_address = QString::fromUtf8(line.trimmed());
  qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
  return true;
}

// ---- RunWindowTest ----

int RunWindowTest(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& makeTest) {
  // The bus comes first: Qt reads its address when it first needs it.
  PrivateSessionBus bus;
  if (!bus.Start()) return 1;

  QApplication app(argc, argv);
  // As the program prepares it: Chinese dialogs, titles as set.
  dirmon::PrepareWindowApplication(app);
  dirmon::StartProgram();
  int failed = 0;
  {
    std::unique_ptr<QObject> test = makeTest();
    failed = QTest::qExec(test.get(), argc, argv);
  }
  dirmon::EndProgram();
  return failed == 0 ? 0 : 1;
}

// ---- MessageLog, UrlCatcher ----

MessageLog::MessageLog() {
  dirmon::testing::AnswerMessages([this](const QString& title, const QString& text) { boxes.append({title, text}); });
}

MessageLog::~MessageLog() { dirmon::testing::AnswerMessages({}); }

UrlCatcher::UrlCatcher(QStringList schemes) : m_schemes(std::move(schemes)) {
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
  if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(content) == content.size();
}

QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu() != nullptr) {
      if (QAction* inner = FindAction(action->menu(), text)) return inner;
    }
  }
  return nullptr;
}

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
    path.replace(root, QStringLiteral("R"));
    lines.append(FromUtf8(list->GetCellText(row, dirmon::kKindColumn)) + QLatin1Char('|') + path);
  }
  return lines;
}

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
  if (row < 0) {
    // Below the last row, inside the viewport.
    return QPoint(10, list->viewport()->height() - 3);
  }
  list->scrollTo(list->model()->index(row, 0));
  return list->visualRect(list->model()->index(row, 1)).center();
}
}  // namespace

void RightClick(dirmon::ReportList* list, int row) {
  const QPoint point = RowPoint(list, row);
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
  if (prepare) prepare(m_data.path());
  dirmon::SetDataDirectoryForTesting(m_data.path().toStdString());
  m_window = MakeMainWindow();
  m_window->show();
  (void)QTest::qWaitForWindowExposed(m_window.get());
}

WindowUnderTest::~WindowUnderTest() {
  m_window->close();
  m_window.reset();
  StopWatch();
  dirmon::RecordList().Clear();
  dirmon::SetDataDirectoryForTesting({});
  FilterText->Store({});
  ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 0;
}

dirmon::ReportList* WindowUnderTest::List() const { return Child<dirmon::ReportList>("超级列表框1"); }

void WindowUnderTest::StartOn(const QString& path) {
  auto* pathBox = Child<QLineEdit>("编辑框1");
  pathBox->setText(path);
  QTest::mouseClick(Child<QPushButton>("开始监控"), Qt::LeftButton);
}

}  // namespace ui_test
