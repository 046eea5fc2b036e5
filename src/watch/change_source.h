// What a watch reads its changes from, and the one loop that runs it.
//
// A source is a kernel interface (the inotify tree, the fanotify mark) or
// another program's output (the process helper's pipe) that turns what it
// reads into change records. The loop waits on the source's descriptors and
// on a wake descriptor, lets the source read when something is there and do
// its idle work when it asked for a turn, and at a stop lets it take what
// was queued at that moment, no more. Everything that is the same for every
// source lives in the loop: the wait, pausing, stopping, the final drain and
// the phases a status tells.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>

#include "watch/change_out.h"
#include "watch/watch.h"

namespace dirmon {

class ChangeSource;

// The run a source belongs to: what the loop and the source need to know of
// it. Its routines are called on the loop's thread.
class SourceHost {
 public:
  virtual ~SourceHost() = default;
  // Written to (an eventfd) to make the loop look at the flags below.
  virtual int WakeFd() const = 0;
  virtual bool StopRequested() const = 0;
  // While true the loop leaves the source's descriptors alone; it tells
  // PauseSeen() each time it holds for that reason.
  virtual bool ReadsPaused() const { return false; }
  virtual void PauseSeen() {}
  // The records made so far go on to their reader.
  virtual void HandOver() = 0;
  // The phase of the run, with the source's own facts (Describe) to tell.
  virtual void Tell(WatchPhase phase, ChangeSource& source) = 0;
};

class ChangeSource {
 public:
  // Descriptors a source waits on at most.
  static constexpr size_t kMaxPolled = 3;

  virtual ~ChangeSource() = default;

  // Called once on the loop's thread before anything else.
  virtual void Begin() {}
  // The descriptors to wait on, with their poll events, into `fds`; how many.
  virtual size_t Polled(pollfd* fds) const = 0;
  // Called at the start of every turn: how long the source may wait for
  // input before it wants a turn anyway, in milliseconds (-1: no limit, 0:
  // at once).
  virtual int Timeout() = 0;
  // After the wait: `fds` as Polled filled them, with what came in their
  // revents (none when the wait ran out). Reads and translates what came, or
  // does the idle work that is due. True when it found input, so the next
  // turn reads again without waiting: more is likely there by then.
  virtual bool Serve(const pollfd* fds, SourceHost& host) = 0;
  // The run stops: what was queued at this moment is read and translated.
  virtual void Drain(SourceHost& host) = 0;

  virtual TreeState State() const = 0;
  virtual const std::string& Reason() const = 0;  // UTF-8, for Ended and Failed
  // True while the source is still setting up (adding the watches of a
  // tree); the run is Ready from the first turn it is false.
  virtual bool Adding() const { return false; }
  // Its own facts for a status: directories watched, those it cannot watch,
  // a standing notice. Those newly unwatched are told once.
  virtual void Describe(WatchStatus& status) { (void)status; }
  // Whether something Describe tells changed since it was last asked.
  virtual bool TakeNews() { return false; }
};

// Runs `source` until it ends or fails, or the host asks it to stop; then
// drains it, hands over the last records and tells a Failed or Ended phase.
// Several runs may go on at once, each on its own thread.
void RunSource(ChangeSource& source, SourceHost& host);

}  // namespace dirmon
