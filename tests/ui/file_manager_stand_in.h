// A stand-in for the desktop's file manager on the private session bus:
// org.freedesktop.FileManager1 at /org/freedesktop/FileManager1, recording
// every ShowItems call.
//
// It runs as a process of its own (this test program started with
// --file-manager-stand-in), as a real file manager would: the window under
// test then talks to it only through the bus, and nothing of it is torn
// down inside the test process while the bus connection's thread may still
// look at it.
#pragma once

#include <QList>
#include <QStringList>

#include "ui/ui_test_support.h"

namespace ui_test {

inline constexpr char kStandInOption[] = "--file-manager-stand-in";

// The stand-in process's main: registers the service, says "ready", then
// writes each call's URIs as one line, separated by tabs.
int RunFileManagerStandIn(int argc, char** argv);

class FileManagerStandIn {
 public:
  FileManagerStandIn() = default;
  ~FileManagerStandIn() { EndChild(&m_process); }
  FileManagerStandIn(const FileManagerStandIn&) = delete;
  FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

  // Starts it and waits until it owns the service name.
  bool Start();
  // The URIs of each ShowItems call that has arrived so far.
  QList<QStringList> Calls();

 private:
  ChildProcess m_process;
  QList<QStringList> m_calls;
};

}  // namespace ui_test
