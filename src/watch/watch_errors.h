// Reasons the watcher gives for a watch that cannot start or cannot go on,
// in the words of text/error_text.h.
#pragma once

#include <string>

namespace dirmon {

// UTF-8 text for an errno from opening or watching a directory.
std::string WatchErrorReason(int error);
// The reason when the system's limit of inotify watches is reached: the
// setting to raise and the command that raises it.
std::string WatchLimitReason();
// The reason when the path names a file or anything else that is not a
// directory.
std::string NotDirectoryReason();
// UTF-8 text for an errno from opening or watching a directory below the
// root, which then stays unwatched.
std::string UnwatchedReason(int error);

}  // namespace dirmon
