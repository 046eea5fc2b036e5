// The lines dirmon-watch-helper writes to the window over a pipe, and their
// reading back: one line each, fields separated by tabs, with "\\", tab and
// line end inside a field written as "\\\\", "\\t" and "\\n":
//   S <phase> <reason>                               the watch's status
//   E <action> <pid> <comm> <exe> <path1> <path2>    one event; pid 0 when unknown
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.h"
#include "watch/watch.h"

namespace dirmon {

// A status line, ending in "\n".
std::string StatusLine(const WatchStatus& status);
// An event line, ending in "\n".
std::string EventLine(const Change& change);

struct HelperLine {
  bool isStatus = false;
  // A status line.
  WatchPhase phase = WatchPhase::Adding;
  std::string reason;
  // An event line: the change's fields; pid 0 when the process is not known.
  int32_t action = 0;
  ChangeProcess process;
  std::string path1, path2;
};

// One line without its line end; nullopt for anything that is not a whole
// status or event line.
std::optional<HelperLine> ParseHelperLine(std::string_view line);

}  // namespace dirmon
