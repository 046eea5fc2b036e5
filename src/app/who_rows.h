// The process behind each record row, for a front end that shows it.
//
// Rows carry no process, so the front end is started with Routine() as its
// event routine instead of ReportEvent: each row is made as ReportEvent makes
// it and, just before it enters the record list, the process behind its
// event (CurrentEventProcess) is queued here. The consumer takes the rows
// with RecordList().TakeNew() and then as many processes with Take: they
// pair up in order, because each process is queued before its row.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/events.h"
#include "eventlog/record_sink.h"
#include "watch/watch_backend.h"

namespace dirmon {

class WhoRows {
 public:
  WhoRows();
  // The event routine to start the watch with; runs on the dispatcher thread.
  EventRoutine Routine();
  // The processes of the next `count` rows (nullopt: not known), oldest first.
  std::vector<std::optional<ChangeProcess>> Take(size_t count);

 private:
  void Report(int32_t action, const std::string& path1, const std::string& path2);

  RecordSink m_staging;  // the dispatcher thread alone appends to it and takes from it
  std::mutex m_mutex;
  std::deque<std::optional<ChangeProcess>> m_processes;  // guarded by m_mutex
};

// What dirmon-log appends to a plain line: ",PID,COMM,EXE" with the names as
// rows show them (escapes for what could break the line); nothing when the
// process is not known.
std::string WhoLineText(const std::optional<ChangeProcess>& process);

// The same for a JSON row, as further members (",\"pid\":..,\"comm\":..,
// \"exe\":.."; null values when not known), to go before its closing brace.
std::string WhoJsonMembers(const std::optional<ChangeProcess>& process);

}  // namespace dirmon
