/*
 * Runs the file manager helper program as a child and reads its stdout: Start waits for its ready
 * line, Calls gathers tab-split lines into m_calls, and the destructor calls CloseOutput, then
 * Stop with a five-second limit.
 */
#include "ui/file_manager_stand_in.h"

#include <chrono>
#include <string>

namespace ui_test {

FileManagerStandIn::~FileManagerStandIn() {
  if (m_process) {
    m_process->CloseOutput();
    m_process->Stop(std::chrono::seconds(5));
  }
}

bool FileManagerStandIn::Start() {
  m_process.emplace(std::vector<std::string>{DIRMON_FILE_MANAGER_STAND_IN});
  if (!m_process->Started()) {
    qCritical("file manager stand-in: %s", m_process->StartError().c_str());
    return false;
  }
  // It writes "ready" once it owns the service name.
  std::string line;
  return m_process->ReadLine(&line, std::chrono::seconds(10)) && line == "ready";
}

QList<QStringList> FileManagerStandIn::Calls() {
  std::string line;
  // A zero timeout drains only lines already there; m_calls keeps earlier ones.
  while (m_process && m_process->ReadLine(&line, std::chrono::milliseconds(0))) {
    m_calls.append(QString::fromStdString(line).split(QLatin1Char('\t')));
  }
  return m_calls;
}

}  // namespace ui_test
