// The state the subsystems share. Each global names the thread that writes it
// and how readers on other threads stay safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/event_lock.h"
#include "base/events.h"
#include "text/shared_text.h"

namespace dirmon {

struct NotifySlot;  // base/notify_ring.h

// Window thread: StartWatch writes both while no watch thread runs (the
// previous watch is joined first); the dispatcher reads them.
extern std::string WatchedDir;        // ends in "/" once a watch was started
extern EventRoutine EventCallback;

// Window thread only: the inotify descriptor of the current watch, 0 when no
// watch runs, -1 after a failed start until the next StopWatch.
extern int DirHandle;

// The 1024 slots that carry notifications from the watch thread to the
// dispatcher, built once by InitGlobals. Access is ordered by the ring's
// producer/consumer counters (base/notify_ring.h).
extern NotifySlot* NotifyRing;

// What the watch thread has read from the kernel so far; it alone writes.
struct ReadRecord {
  std::atomic<uint64_t> reads{0};
  std::atomic<uint64_t> bytes{0};
};
extern ReadRecord* ReadOverlapped;

extern 许可证类* EventLock;

// Every filter entry followed by "⊙"; replaced as a whole by the window thread.
extern SharedText* FilterText;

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
// Releases what InitGlobals built and the global texts. Safe to call more
// than once. No watch may be running: its threads use the ring and the lock
// (EndProgram in app/program.h stops the watch first).
void FreeGlobals();

}  // namespace dirmon
