// What a watch reports: one change as a value (its action code, its paths,
// the process behind it where the source knows it) and the routine it calls
// once per change. Shared by the sources that produce changes and every
// layer that receives them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dirmon {

// Action codes passed to the event routine.
constexpr int32_t kActionAdded = 1;       // created, or moved in from outside the tree
constexpr int32_t kActionRemoved = 2;     // deleted, or moved out of the tree
constexpr int32_t kActionModified = 3;    // content or metadata changed
constexpr int32_t kActionRenamed = 4;     // renamed within the tree: path1 old, path2 new
constexpr int32_t kActionRenamedNew = 5;  // new-name record; never reaches the routine alone
// The kernel's event queue overflowed and events were lost; both paths are
// the watched directory.
constexpr int32_t kActionEventsLost = 0x100;
// Or'd into 1 to 4: a change found by comparing the tree with what it held
// before events were lost, not one the kernel reported.
constexpr int32_t kActionReconstructed = 0x200;

// The process that made a change, read from /proc when the event was read.
// comm and exe are empty when the process had ended by then (its pid may
// already belong to another process, so nothing is read for it).
struct ChangeProcess {
  int32_t pid = 0;
  std::string comm;  // the command name, at most 15 bytes
  std::string exe;   // the executable's path
  bool operator==(const ChangeProcess&) const = default;
};

// One change, as a source tells it. The texts and the process belong to the
// caller and are valid for the routine's call only; a routine that keeps
// them copies them.
struct Change {
  // kActionAdded to kActionRenamed, possibly with kActionReconstructed, or
  // kActionEventsLost.
  int32_t action = 0;
  // UTF-8 bytes exactly as the names are on disk: the changed path (path2
  // is the same), the old and the new path of a rename, the watched
  // directory for lost events.
  std::string_view path1;
  std::string_view path2;
  // The process behind the change; null when the source cannot tell
  // (inotify, and lost events).
  const ChangeProcess* process = nullptr;
  // Further facts a source may know about a change go here, each with a
  // value that means "not known" (the attributes before and after, whether
  // it was found at start rather than told live).

  bool Reconstructed() const { return (action & kActionReconstructed) != 0; }
};

// The event routine a watch calls once per change. Called on the watch's
// dispatcher thread while it holds EventLock.
using EventRoutine = std::function<void(const Change& change)>;

}  // namespace dirmon
