// A stand-in for the desktop's file manager on the private session bus:
// org.freedesktop.FileManager1 at /org/freedesktop/FileManager1, recording
// every ShowItems call.
//
// It is a program of its own (file_manager_stand_in_main.cpp), as a real
// file manager would be: the window under test then talks to it only
// through the bus, and nothing of it is torn down inside the test process
// while the bus connection's thread may still look at it.
#pragma once

#include <optional>

#include <QList>
#include <QStringList>

#include "ui/ui_test_support.h"

namespace ui_test {

class FileManagerStandIn {
 public:
  FileManagerStandIn() = default;
  ~FileManagerStandIn();
  FileManagerStandIn(const FileManagerStandIn&) = delete;
  FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

  // Starts it and waits until it owns the service name.
  bool Start();
  // The URIs of each ShowItems call that has arrived so far.
  QList<QStringList> Calls();

 private:
  std::optional<ChildProcess> m_process;
  QList<QStringList> m_calls;
};

}  // namespace ui_test
