// What the window tests share: the main function of a test program, a
// private session bus, message boxes and opened addresses caught instead of
// shown, a fresh window on fresh data files, and small file and text
// helpers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "support/child_process.h"
#include "ui/main_window.h"

class QAction;
class QMenu;

namespace dirmon {
class ReportList;
}  // namespace dirmon

namespace ui_test {

// Generous bounds for anything that waits on the watch: sanitizer builds
// are many times slower.
inline constexpr int kWaitMs = 20000;

// Programs the tests start (the bus, the file manager, an independent
// reader of saved files) run as children with bounded waits.
using dirmon::test_support::ChildOptions;
using dirmon::test_support::ChildProcess;

// A session bus of our own (dbus-daemon with a minimal configuration), so
// no test ever reaches the desktop's real file manager or tray. Started
// before the application object; DBUS_SESSION_BUS_ADDRESS points at it.
class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // False, with the reason on stderr, when the daemon cannot be started.
  bool Start();
  QString Address() const { return m_address; }

 private:
  QTemporaryDir m_dir;
  std::optional<ChildProcess> m_daemon;
  QString m_address;
};

// The main function of a window test program: starts a private session
// bus, the application and the program, runs the test class that `makeTest`
// makes with Qt Test's command-line options, and ends the program. Returns
// the process's exit status.
int RunWindowTest(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& makeTest);

// Catches every message box while it lives.
class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  // (title, text) of each box, in order.
  QList<QPair<QString, QString>> boxes;
};

// Catches every address the program opens with the desktop's handler for
// the given schemes, while it lives.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  explicit UrlCatcher(QStringList schemes);
  ~UrlCatcher() override;
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url);

 private:
  QStringList m_schemes;
};

// Code page 936 bytes to a QString and back.
QString FromUtf8(std::string_view text);
std::string ToGbk(const QString& text);

// Writes (or appends) UTF-8 text to a file.
bool WriteFile(const QString& path, const QByteArray& content, bool append = false);

// The action of `menu` (or of one of its submenus) with exactly this text.
QAction* FindAction(QMenu* menu, const QString& text);
// The menu's items in order: texts, "-" for a separator, and the items of a
// submenu after it, each prefixed with ">".
QStringList MenuLayout(QMenu* menu);

// Each row of the list as "kind|path" with `root` written as "R".
QStringList RowLines(dirmon::ReportList* list, const QString& root);

// True when `needles` occur in `haystack` in this order (others may lie
// between them).
bool InOrder(const QStringList& haystack, const QStringList& needles);

// Right-clicks a row (or, for -1, the empty space below the rows) and opens
// the record menu as a person's right click does.
void RightClick(dirmon::ReportList* list, int row);
// Left-clicks a row.
void Click(dirmon::ReportList* list, int row);

// Loads the data files of the data directory set for testing, as the
// program's main does before it makes the window; returns what was found
// wrong, for the window to tell.
std::string LoadWindowDataFiles();
// A main window made as the program makes it: the data files loaded first,
// and what that found wrong handed to the window, which tells it in a box.
std::unique_ptr<dirmon::MainWindow> MakeMainWindow();

// A main window on its own fresh data directory, shown, with message boxes
// caught. Closing it stops any watch and empties the record list.
class WindowUnderTest {
 public:
  // `prepare` may put files into the data directory before the window
  // is made.
  explicit WindowUnderTest(const std::function<void(const QString& dataDir)>& prepare = {});
  ~WindowUnderTest();

  dirmon::MainWindow* window() const { return m_window.get(); }
  QString DataDir() const { return m_data.path(); }
  MessageLog& messages() { return m_messages; }

  template <typename T>
  T* Child(const char* name) const {
    return m_window->findChild<T*>(QString::fromUtf8(name));
  }
  dirmon::ReportList* List() const;

  // Types `path` into the path box and clicks the start button.
  void StartOn(const QString& path);

 private:
  QTemporaryDir m_data;
  MessageLog m_messages;
  std::unique_ptr<dirmon::MainWindow> m_window;
};

}  // namespace ui_test

// The main function of a test program that runs `TestClass` (one per test
// file, as QTEST_MAIN, but on a bus and a program of its own).
#define DIRMON_UI_TEST_MAIN(TestClass)                                                                  \
  int main(int argc, char** argv) {                                                                    \
    return ::ui_test::RunWindowTest(argc, argv, [] { return std::unique_ptr<QObject>(new TestClass); }); \
  }
