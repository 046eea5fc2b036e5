// The notification ring: fixed slots in the layout of a Windows change
// notification buffer, filled by the watch thread and taken in order by the
// dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dirmon {

constexpr int kRingSlots = 1024;
constexpr size_t kSlotNameBytes = 1024;

// One slot: the head of the first record and then, in FileName, its name
// (UTF-16LE, not terminated, relative to the watched directory, "/"
// separators) followed by the further records of the same read. Every record
// has the same 12-byte head and starts at a multiple of 4 bytes from the
// first; NextEntryOffset is the distance to the next record, 0 on the last.
struct NotifySlot {
  uint32_t NextEntryOffset;
  int32_t Action;
  uint32_t FileNameLength;
  uint8_t FileName[kSlotNameBytes];
};
static_assert(sizeof(NotifySlot) == 1036, "the slot layout is fixed");
static_assert(offsetof(NotifySlot, FileName) == 12, "the slot layout is fixed");

// Byte size of one record head (NextEntryOffset, Action, FileNameLength).
constexpr size_t kRecordHeadBytes = 12;

}  // namespace dirmon
