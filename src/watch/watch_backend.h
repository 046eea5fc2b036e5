// Which kernel interface a watch runs on.
//
// inotify needs no privilege and is the default. fanotify (one mark on the
// watched directory's whole filesystem) needs CAP_SYS_ADMIN: it is ready at
// once for any tree size, has no watch limit, and names the process that made
// each change. Both fill the same notification ring with the same records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.h"

namespace dirmon {

enum class WatchBackend {
  Auto,      // fanotify when this process may use it and the kernel has it, else inotify
  Inotify,
  Fanotify,
};

// "auto", "inotify" or "fanotify".
std::string_view WatchBackendName(WatchBackend backend);
// The reverse; nullopt for any other text.
std::optional<WatchBackend> ParseWatchBackend(std::string_view name);

// The backend the following StartWatch calls use (window thread only).
// Inotify until set.
void SelectWatchBackend(WatchBackend backend);
WatchBackend SelectedWatchBackend();

// True when fanotify can run here: the kernel reports names and renames
// (5.17 or later) and this process has CAP_SYS_ADMIN.
bool FanotifyAvailable();
// Why not, for the person (UTF-8); empty when it can.
std::string FanotifyUnavailableReason();

}  // namespace dirmon
