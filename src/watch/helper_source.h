// The process helper's pipe as a change source: dirmon-watch-helper writes
// its watch's status and changes as lines (helper_lines.h) to its standard
// output and why it refused or failed to its standard error. The source
// reads both, hands each whole line on, and ends when the output closes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "watch/change_source.h"
#include "base/events.h"

namespace dirmon {

// Where the helper's lines go, on the loop's thread.
class HelperLinesOut {
 public:
  virtual ~HelperLinesOut() = default;
  // A change with the process behind it, where the helper knew it.
  virtual void Changed(const Change& change) = 0;
  virtual void Status(WatchPhase phase, const std::string& reason) = 0;
};

class HelperSource : public ChangeSource {
 public:
  // `out` and `err` stay the caller's.
  HelperSource(int out, int err, HelperLinesOut& lines);

  size_t Polled(pollfd* fds) const override;
  int Timeout() override { return -1; }
  bool Serve(const pollfd* fds, SourceHost& host) override;
  // Lines not read yet are dropped.
  void Drain(SourceHost&) override {}
  // Ended once the helper closed its output; Failed at a line that is not
  // one of the helper's (lines lost or run together).
  TreeState State() const override { return m_state; }
  const std::string& Reason() const override { return m_reason; }

  // What the helper wrote to its standard error so far (its first few
  // kilobytes), and whether that is still open.
  const std::string& ErrorText() const { return m_errText; }
  bool ErrorOpen() const { return m_errOpen; }
  // Reads the standard error for up to `milliseconds` more, until it closes.
  void ReadErrorUntilClosed(int milliseconds);

 private:
  ssize_t ReadError();

  int m_out;
  int m_err;
  HelperLinesOut& m_lines;
  bool m_errOpen = true;
  std::string m_pending;  // the start of a line not yet whole
  std::string m_errText;
  TreeState m_state = TreeState::Running;
  std::string m_reason;
};

}  // namespace dirmon
