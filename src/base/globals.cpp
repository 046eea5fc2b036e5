/*
 * InitGlobals allocates only the pointers that are still null, so a repeated call keeps the
 * objects it finds. FreeGlobals deletes them and sets each back to null, so a later InitGlobals
 * builds them again.
 */
#include "base/globals.h"

#include <new>

#include "base/notify_ring.h"

namespace dirmon {

std::string WatchedDir;
EventRoutine EventCallback;
int DirHandle = 0;
NotifySlot* NotifyRing = nullptr;
ReadRecord* ReadOverlapped = nullptr;
许可证类* EventLock = nullptr;
dirmon::SharedText* FilterText = nullptr;
std::atomic<int32_t> ShowCreated{0};
std::atomic<int32_t> ShowDeleted{0};
std::atomic<int32_t> ShowModified{0};
std::atomic<int32_t> ShowRenamed{0};
std::atomic<int32_t> RowCursor{0};
int32_t LastFilterRow = 0;

void InitGlobals() {
  if (NotifyRing == nullptr) {
    // Zero-filled slots, allocated once for the life of the program.
    NotifyRing = new NotifySlot[kRingSlots]();
  }
  if (ReadOverlapped == nullptr) ReadOverlapped = new ReadRecord();
  // Built before any watch starts, since the dispatcher takes it for every event.
  if (EventLock == nullptr) EventLock = new 许可证类();
  if (FilterText == nullptr) FilterText = new dirmon::SharedText();
}

void FreeGlobals() {
  WatchedDir.clear();
  WatchedDir.shrink_to_fit();
  // Dropping the routine also releases whatever its captures hold.
  EventCallback = nullptr;
  delete[] NotifyRing;
  NotifyRing = nullptr;
  delete ReadOverlapped;
  ReadOverlapped = nullptr;
  delete EventLock;
  EventLock = nullptr;
  delete FilterText;
  FilterText = nullptr;
}

}  // namespace dirmon
