// What every watch source turns its kernel events into: change records with
// paths relative to the watched directory ("/"-separated, in the file
// system's own bytes), and the process behind them where the source knows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/events.h"

namespace dirmon {

class ChangeOut {
 public:
  virtual ~ChangeOut() = default;
  // `action`: 1, 2 or 3, possibly with kActionReconstructed. `process`, when
  // given, need stay valid only for the call.
  virtual void Record(int32_t action, std::string_view relative, const ChangeProcess* process = nullptr) = 0;
  // `flags`: 0, or kActionReconstructed.
  virtual void Rename(std::string_view oldRelative, std::string_view newRelative, int32_t flags = 0,
                      const ChangeProcess* process = nullptr) = 0;
  virtual void EventsLost() = 0;
};

// Where a source stands: it runs, or it has ended (the watched directory or
// one of its parents went) or failed; its Reason() says why.
enum class TreeState { Running, Ended, Failed };

// A directory of the tree that has no watch, and why (UTF-8).
struct UnwatchedDirectory {
  std::string relative;
  std::string reason;
};

}  // namespace dirmon
