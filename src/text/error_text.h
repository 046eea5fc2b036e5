// How an errno reads for the person, worded once for every part of the
// program, and the result that crosses a module's edge when a step may fail.
// The texts are UTF-8 Chinese; each is also the key of its English wording
// in translations/dirmon_en.ts, which the windows and dirmon-log look up.
#pragma once

#include <string>
#include <utility>

namespace dirmon {

// What was being done when the error came. Most errors read the same in
// every context; a few mean something else depending on it (ENOSPC from
// inotify_add_watch is the watch limit, not a full disk; EACCES is the
// right to read a directory, to read a file or to write one).
enum class ErrorContext {
  // Opening or watching the directory the person chose.
  kWatchDirectory,
  // Opening or watching a directory below it, which then stays unwatched.
  kWatchBelow,
  // Reading a file the person chose (an import).
  kReadFile,
  // Reading a data file whose name is there (list.edb): a name that is
  // there but cannot be found is a symbolic link to nothing.
  kReadDataFile,
  // Saving or creating a file, and any other use of a path to one.
  kWriteFile,
};

// The text for `error` in `context`. 0 stands for a name that is there but
// is not a regular file (a pipe, a device). An errno without a wording of
// its own gives the system's description.
std::string ErrorText(int error, ErrorContext context);

// The reason when the system's limit of inotify watches is reached: the
// setting to raise and the command that raises it.
std::string WatchLimitText();

// What a step at a module's edge gives back: success, or why it failed
// (the errno, when the system gave one, and its text for the person).
class [[nodiscard]] Outcome {
 public:
  // Success.
  Outcome() = default;
  static Outcome Failed(int error, ErrorContext context) { return Outcome(error, ErrorText(error, context)); }
  // A failure that no errno describes, with its own reason.
  static Outcome Failed(std::string reason) { return Outcome(0, std::move(reason)); }

  bool Ok() const { return !m_failed; }
  explicit operator bool() const { return Ok(); }
  // The errno, 0 on success or when none applies.
  int Error() const { return m_error; }
  // Why it failed (UTF-8); empty on success.
  const std::string& Reason() const { return m_reason; }

 private:
  Outcome(int error, std::string reason) : m_failed(true), m_error(error), m_reason(std::move(reason)) {}

  bool m_failed = false;
  int m_error = 0;
  std::string m_reason;
};

}  // namespace dirmon
