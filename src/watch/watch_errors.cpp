/*
 * Each reason comes from text/error_text.h; the two errno forms differ only in the context passed,
 * the root or a directory below it.
 */
#include "watch/watch_errors.h"

#include "text/error_text.h"

namespace dirmon {

std::string WatchLimitReason() { return WatchLimitText(); }

std::string NotDirectoryReason() { return "不是目录"; }

std::string UnwatchedReason(int error) { return ErrorText(error, ErrorContext::kWatchBelow); }

std::string WatchErrorReason(int error) { return ErrorText(error, ErrorContext::kWatchDirectory); }

}  // namespace dirmon
