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

#include "watch/watch.h"
#include "watch/watch_backend.h"

namespace dirmon {

// A status line, ending in "\n".
std::string StatusLine(const WatchStatus& status);
// An event line, ending in "\n"; `process` may be null.
std::string EventLine(int32_t action, const ChangeProcess* process, std::string_view path1, std::string_view path2);

struct HelperLine {
  bool isStatus = false;
  // A status line.
  WatchPhase phase = WatchPhase::Adding;
  std::string reason;
  // An event line.
  int32_t action = 0;
  int32_t pid = 0;
  std::string comm, exe, path1, path2;
};

// One line without its line end; nullopt for anything that is not a whole
// status or event line.
std::optional<HelperLine> ParseHelperLine(std::string_view line);

}  // namespace dirmon
