// Reasons the watcher gives for a watch that cannot start or cannot go on.
#pragma once

#include <string>

namespace dirmon {

// UTF-8 text for an errno from opening or watching a directory.
std::string WatchErrorReason(int error);
// The reason when the system's limit of inotify watches is reached.
std::string WatchLimitReason();

}  // namespace dirmon
