// Hooks that let tests reach states of a watch that are hard to make happen
// on demand: a full kernel queue, the watch limit, a snapshot too large.
// Nothing but tests calls them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dirmon::testing {
// Holds the watch thread away from the kernel queue while `paused`, so tests
// can make the queue overflow.
void PauseWatchReads(bool paused);
// Acts as if the system allowed only `count` inotify watches (0: no limit of
// our own), so tests can reach the limit without changing the system's.
void LimitWatches(size_t count);
// The fanotify backend leaves out the changes this process makes; tests that
// make their changes themselves turn that off.
void ReportOwnChanges(bool report);
// How often the inotify tree has caught up with looking at the entries that
// the walk listed or that changed since it last did (it does so while nothing
// else waits); once Ready, a tree with nothing to look at counts as caught up.
uint64_t LooksFinished();
// Keeps the inotify tree from its looks and late listings while `held`, so
// tests can meet the tree as it is right after the walk.
void HoldLooks(bool held);
// The limit of the tree snapshot for watches started from now on, in bytes
// (0: the built-in one).
void LimitSnapshot(size_t bytes);
}  // namespace dirmon::testing
