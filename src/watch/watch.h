// Watching one directory tree: start, stop, and the event routine's contract.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/events.h"
#include "base/globals.h"
#include "watch/watch_backend.h"

namespace dirmon {

enum class WatchPhase {
  Idle,    // no watch
  Adding,  // watches for the tree are being added; events are read meanwhile
  Ready,   // every directory of the tree is watched
  Failed,  // the watch stopped on an error (reason says which)
  Ended,   // the watched directory or one of its parents was deleted, moved or unmounted
};

// A directory of the tree that has no watch: its path (UTF-8, the watched
// path as given followed by the names below it) and why.
struct UnwatchedPath {
  std::string path;
  std::string reason;
  bool operator==(const UnwatchedPath&) const = default;
};

struct WatchStatus {
  WatchPhase phase = WatchPhase::Idle;
  uint64_t directories = 0;  // directories watched so far
  std::string reason;        // UTF-8, for Failed and Ended
  // Directories of the tree that could not be watched (no permission, ...):
  // how many there are now, and the first few of them. Each is watched as
  // soon as it can be read; Ready means every other directory is watched.
  uint64_t unwatched = 0;
  std::vector<UnwatchedPath> firstUnwatched;
  // Those found unwatchable since the previous call of the status routine,
  // in the order found (each is named once).
  std::vector<UnwatchedPath> newlyUnwatched;
  // A standing word about the watch for the user (UTF-8), empty when there
  // is none; every status from the first one that has it carries it.
  std::string notice;
  // The one that runs (never Auto). Under fanotify one mark covers every
  // directory, and `directories` stays 0.
  WatchBackend backend = WatchBackend::Inotify;
};

// How many unwatched directories a status names.
constexpr size_t kNamedUnwatched = 5;

// Called on the watch thread whenever the phase changes, while Adding every
// few hundred directories, and whenever the unwatched directories change.
// Must not wait for the thread that calls StopWatch.
using StatusRoutine = std::function<void(const WatchStatus&)>;

// Stops any running watch, then watches `path` (its bytes exactly) and every
// directory below it on the same filesystem, calling `eventRoutine` for each
// event. Returns promptly: watches for the tree below are added on the watch
// thread. False, with the reason in LastWatchError, when the directory itself
// cannot be watched; a path that names a file, or anything else that is not
// a directory, is refused ("不是目录"). A symbolic link to a directory is
// followed; the rows keep the path as given.
bool StartWatch(const std::string& path, EventRoutine eventRoutine,
                StatusRoutine statusRoutine = {});

// As StartWatch, with fanotify (the backend selected must be Fanotify or
// Auto), for the directory open as `directoryFd` (O_PATH will do; it stays
// the caller's): exactly that directory is watched, wherever `path` leads by
// now, and the rows name it `path`.
bool StartWatchOfOpened(int directoryFd, const std::string& path, EventRoutine eventRoutine,
                        StatusRoutine statusRoutine = {});

// Ends the current watch, if any: events already read are still reported,
// then both threads are joined. Returns without waiting for any change in the
// directory. The event routine must not wait for the calling thread.
void StopWatch();

// Why the last StartWatch returned false (UTF-8); empty after a success.
std::string LastWatchError();

// The latest status of the current (or last) watch.
WatchStatus CurrentWatchStatus();

// UTF-16LE bytes of a notification name back to the name's bytes (see
// text/utf8.h: bytes that are not UTF-8 travel as lone surrogates).
std::string WideNameToText(const uint8_t* bytes, size_t length);

}  // namespace dirmon
