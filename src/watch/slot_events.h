// The dispatcher's work on one slot, apart from the ring's hand-over: the
// slot's records become events for the event routine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"

namespace dirmon {

// The process behind the record group that starts `offset` bytes into a
// slot's chain.
struct SlotProcess {
  uint32_t offset;
  ChangeProcess process;
};

// Decodes the chain of records of one slot into changes and calls `routine`
// (when set) for each, with `root` before every name, holding EventLock over
// the slot's calls. `processes` (ordered by offset) gives each change its process.
void ReportSlotEvents(std::span<const uint8_t> chain, std::span<const SlotProcess> processes, std::string_view root,
                      const EventRoutine& routine);

// Appends the name's bytes given as UTF-16LE (see WideNameToText).
void AppendWideName(std::string& out, const uint8_t* bytes, size_t length);

}  // namespace dirmon
