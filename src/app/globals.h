// The state the subsystems share. Each global names the thread that writes it
// and how readers on other threads stay safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/event_lock.h"
#include "text/shared_text.h"

struct NotifySlot;  // watch/notify_ring.h

// The event routine a watch calls once per event: (action, path1, path2),
// paths in code page 936. Called on the watch's dispatcher thread while it
// holds EventLock; the texts belong to the caller.
using EventRoutine = std::function<void(int32_t action, const std::string& path1,
                                        const std::string& path2)>;

// Window thread: StartWatch writes both while no watch thread runs (the
// previous watch is joined first); the dispatcher reads them.
extern std::string WatchedDir;        // ends in "/" once a watch was started
extern EventRoutine EventCallback;

// Window thread only: the inotify descriptor of the current watch, 0 when no
// watch runs, -1 after a failed start until the next StopWatch.
extern int DirHandle;

// The 1024 slots that carry notifications from the watch thread to the
// dispatcher, built once by InitGlobals. Access is ordered by the ring's
// producer/consumer counters (watch/notify_ring.h).
extern NotifySlot* NotifyRing;

// What the watch thread has read from the kernel so far; it alone writes.
struct ReadRecord {
  std::atomic<uint64_t> reads{0};
  std::atomic<uint64_t> bytes{0};
};
extern ReadRecord* ReadOverlapped;

extern 许可证类* EventLock;

// Every filter entry followed by "⊙"; replaced as a whole by the window thread.
extern dirmon::SharedText* FilterText;

// Event-kind switches: a kind is shown only when its switch holds exactly 1.
// Written by the window thread, read by the dispatcher.
extern std::atomic<int32_t> ShowCreated;
extern std::atomic<int32_t> ShowDeleted;
extern std::atomic<int32_t> ShowModified;
extern std::atomic<int32_t> ShowRenamed;

// The record list row the next event writes; equals the number of rows.
extern std::atomic<int32_t> RowCursor;

// Window thread only: the row last inserted into the settings window's list.
extern int32_t LastFilterRow;

// Builds NotifyRing, ReadOverlapped, EventLock and FilterText.
void InitGlobals();
// Stops any watch (joining its threads) and then releases what InitGlobals
// built and the global texts. Safe to call more than once.
void FreeGlobals();

namespace dirmon {
// The watch module registers how FreeGlobals ends a running watch (the
// program shell cannot call into the watcher directly: the watcher builds on
// the shell).
void SetWatchStopper(void (*stopper)());
}  // namespace dirmon
