#include "ui/file_manager_stand_in.h"

namespace ui_test {

bool FileManagerStandIn::Start() {
  if (!SpawnChild({DIRMON_FILE_MANAGER_STAND_IN}, &m_process)) return false;
  // It writes "ready" once it owns the service name.
  QByteArray line;
  return ReadLine(&m_process, &line, 10000) && line == "ready";
}

QList<QStringList> FileManagerStandIn::Calls() {
  QByteArray line;
  while (ReadLine(&m_process, &line, 0)) m_calls.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
  return m_calls;
}

}  // namespace ui_test
