// The dispatcher's work on one slot, apart from the ring's hand-over: the
// slot's records become events for the event routine.
#pragma once

#include <cstdint>
#include <span>

namespace dirmon {

// Decodes the chain of records of one slot into events and calls
// EventCallback for each, with WatchedDir before every name, holding
// EventLock for each call.
void ReportSlotEvents(std::span<const uint8_t> chain);

}  // namespace dirmon
