/*
 * Each change goes through a private staging sink to become rows. For every row it makes, the
 * process is queued under m_mutex and then the row is appended to the record list, so Take pairs
 * the processes with the rows in order.
 */
#include "app/who_rows.h"

#include <utility>

#include "eventlog/event_log.h"
#include "eventlog/row_json.h"
#include "text/utf8.h"

namespace dirmon {

WhoRows::WhoRows() = default;

// The lambda captures this, so this WhoRows must outlive every watch started with the routine.
EventRoutine WhoRows::Routine() {
  return [this](int32_t action, const std::string& path1, const std::string& path2) {
    Report(action, path1, path2);
  };
}

void WhoRows::Report(int32_t action, const std::string& path1, const std::string& path2) {
  OnDirEvent(action, path1, path2, m_staging);
  std::vector<RecordRow> rows = m_staging.TakeNew();
  // A hidden or filtered change leaves no staged row, so no process is queued and the queue stays
  // in step with the rows.
  if (rows.empty()) return;
  const ChangeProcess* process = CurrentEventProcess();
  for (RecordRow& row : rows) {
    {
      std::lock_guard lock(m_mutex);
      // Every row of one event gets the same process, queued before its Append so a consumer that
      // sees the row already finds its process.
      m_processes.push_back(process != nullptr ? std::optional<ChangeProcess>(*process) : std::nullopt);
    }
    RecordList().Append(std::move(row));
  }
}

std::vector<std::optional<ChangeProcess>> WhoRows::Take(size_t count) {
  std::vector<std::optional<ChangeProcess>> taken;
  std::lock_guard lock(m_mutex);
  while (taken.size() < count && !m_processes.empty()) {
    taken.push_back(std::move(m_processes.front()));
    m_processes.pop_front();
  }
  // Pads with nullopt when fewer are queued: with three queued, Take(5) gives those three and then
  // two nullopt.
  taken.resize(count);
  return taken;
}

std::string WhoLineText(const std::optional<ChangeProcess>& process) {
  if (!process) return {};
  return "," + std::to_string(process->pid) + "," + DisplayName(process->comm) + "," + DisplayName(process->exe);
}

std::string WhoJsonMembers(const std::optional<ChangeProcess>& process) {
  if (!process) return ",\"pid\":null,\"comm\":null,\"exe\":null";
  auto text = [](const std::string& name) {
    // A name that is not well-formed UTF-8 goes through DisplayName first, so the JSON text stays
    // valid.
    return JsonString(IsWellFormedUtf8(name) ? name : DisplayName(name));
  };
  return ",\"pid\":" + std::to_string(process->pid) + ",\"comm\":" + text(process->comm) +
         ",\"exe\":" + text(process->exe);
}

}  // namespace dirmon
