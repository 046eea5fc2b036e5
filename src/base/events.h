// What a watch reports: the action codes and the routine it calls once per
// event. Shared by the watcher that produces events and every layer that
// receives them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// The event routine a watch calls once per event: (action, path1, path2),
// paths as UTF-8 bytes exactly as the names are on disk. Called on the watch's dispatcher thread while it
// holds EventLock; the texts belong to the caller.
using EventRoutine = std::function<void(int32_t action, const std::string& path1,
                                        const std::string& path2)>;

}  // namespace dirmon
