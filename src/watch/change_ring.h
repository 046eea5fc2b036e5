// The notification ring of one run: the source's side packs change records
// into its slots, the dispatcher takes them in order and calls the event
// routine for each change.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/notify_ring.h"
#include "watch/change_out.h"
#include "watch/slot_codec.h"
#include "watch/slot_events.h"

namespace dirmon {

// The source's side runs on one thread (the watch thread), the dispatcher on
// another. The source packs the records of one read into free slots and hands
// them all over at the end of the read (or sooner, when the ring is full); it
// never refills a slot the dispatcher has not taken yet, it waits instead.
// What does not fit in a slot (a chain longer than a slot, the processes
// behind a slot's records) travels in side arrays of this class, indexed by
// the slot.
class ChangeRing : public ChangeOut {
 public:
  // `slots`: kRingSlots slots, used by this ring alone while it runs.
  // `root`: put before every relative name (ends in "/"). `routine` is
  // called for each change under EventLock; it must outlive the ring.
  ChangeRing(NotifySlot* slots, std::string root, const EventRoutine& routine);
  ChangeRing(const ChangeRing&) = delete;
  ChangeRing& operator=(const ChangeRing&) = delete;

  // The source's side. A record's process is copied into the side array of
  // its slot.
  void Record(int32_t action, std::string_view relative, const ChangeProcess* process = nullptr) override;
  void Rename(std::string_view oldRelative, std::string_view newRelative, int32_t flags = 0,
              const ChangeProcess* process = nullptr) override;
  void EventsLost() override;
  // The read is complete: every slot it filled, the last one too, goes to
  // the dispatcher at once.
  void EndOfRead();
  // Nothing more comes: the dispatcher reports what was handed over and
  // returns. EndOfRead first.
  void ProducerDone();

  // The dispatcher's thread: takes every published slot at once (private
  // copies, so the source is never held up by the event routine), gives
  // them all back, then reports their changes. Returns after ProducerDone
  // once everything is reported.
  void Dispatch();

 private:
  using Group = std::initializer_list<std::pair<int32_t, std::u16string_view>>;

  // A rename's two records always share a slot.
  void Add(Group group, const ChangeProcess* process);
  // Puts the packed slot (or the large chain) into the next free slot,
  // waiting for one when the ring is full.
  void Stage(bool large);
  // Hands every staged slot to the dispatcher.
  void PublishStaged();
  // A name's UTF-16 units into `units`, reusing its room.
  static void Units(std::string_view name, std::u16string& units);

  NotifySlot* const m_slots;
  const std::string m_root;
  const EventRoutine& m_routine;

  // The hand-over, a batch at a time. The source owns the slots from
  // m_published to m_taken + kRingSlots (exclusive, modulo kRingSlots); the
  // dispatcher owns those from m_taken to m_published.
  std::mutex m_mutex;
  std::condition_variable m_slotsPublished;  // the dispatcher waits on it
  std::condition_variable m_slotsTaken;      // the source waits on it
  uint64_t m_published = 0;     // guarded by m_mutex
  uint64_t m_taken = 0;         // guarded by m_mutex
  bool m_producerDone = false;  // guarded by m_mutex
  // A slot's chain when it is longer than the slot; empty otherwise.
  std::array<std::vector<uint8_t>, kRingSlots> m_large;
  // The processes behind a slot's records, where the source knows them.
  std::array<std::vector<SlotProcess>, kRingSlots> m_processes;

  // The source's side alone.
  alignas(4) uint8_t m_stage[sizeof(NotifySlot)] = {};
  SlotPacker m_packer{m_stage, sizeof m_stage};
  std::vector<uint8_t> m_stageLarge;
  // The processes of the records in the staged slot and in a large one.
  std::vector<SlotProcess> m_stageProcesses;
  std::vector<SlotProcess> m_largeProcesses;
  bool m_haveLast = false;
  int32_t m_lastAction = 0;
  std::u16string m_lastName;
  std::u16string m_name;  // buffers for the names being recorded
  std::u16string m_name2;
  // Slots from `m_sourcePublished` on: `m_staged` of them are filled and not
  // yet published, and `m_free` (as last seen) may be filled at all.
  uint64_t m_sourcePublished = 0;
  size_t m_staged = 0;
  size_t m_free = 0;
};

}  // namespace dirmon
