/*
 * Keeps the hand-over between a watch source's thread and a dispatcher thread. On the source's
 * side each record's name becomes UTF-16 and records are packed into a staging slot. A full slot,
 * or a group too long for any slot, is copied into the next free ring slot, and its processes and
 * any long chain go into the side arrays at the same index. EndOfRead publishes the staged slots
 * under the mutex. Dispatch copies every published slot and swaps out its side vectors, marks them
 * taken so the source may refill them, and only then calls the routine. After ProducerDone,
 * Dispatch returns once everything published is taken.
 */
#include "watch/change_ring.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "text/utf8.h"

namespace dirmon {

ChangeRing::ChangeRing(NotifySlot* slots, std::string root, const EventRoutine& routine)
    : m_slots(slots), m_root(std::move(root)), m_routine(routine) {}

void ChangeRing::Record(int32_t action, std::string_view relative, const ChangeProcess* process) {
  Units(relative, m_name);
  // Only a repeat of the record just before it is dropped. Rename, EventsLost and EndOfRead clear
  // m_haveLast, so two equal records are never folded across one of those.
  if (m_haveLast && action == m_lastAction && m_name == m_lastName) return;
  Add({{action, m_name}}, process);
  m_haveLast = true;
  m_lastAction = action;
  // Swapping keeps the name for the next comparison and hands m_name the old buffer to reuse.
  m_lastName.swap(m_name);
}

void ChangeRing::Rename(std::string_view oldRelative, std::string_view newRelative, int32_t flags,
                        const ChangeProcess* process) {
  Units(oldRelative, m_name);
  Units(newRelative, m_name2);
  Add({{kActionRenamed | flags, m_name}, {kActionRenamedNew | flags, m_name2}}, process);
  m_haveLast = false;
}

void ChangeRing::EventsLost() {
  Add({{kActionEventsLost, u""}}, nullptr);
  m_haveLast = false;
}

void ChangeRing::EndOfRead() {
  if (!m_packer.Empty()) Stage(false);
  PublishStaged();
  m_haveLast = false;
}

void ChangeRing::ProducerDone() {
  {
    std::lock_guard lock(m_mutex);
    m_producerDone = true;
  }
  m_slotsPublished.notify_one();
}

void ChangeRing::Add(Group group, const ChangeProcess* process) {
  const size_t one = group.begin()->second.size();
  const size_t two = group.size() > 1 ? (group.begin() + 1)->second.size() : 0;
  auto fits = [&](const SlotPacker& packer) {
    return group.size() == 1 ? packer.Fits({one}) : packer.Fits({one, two});
  };
  // When the group does not fit beside what is packed, the packed slot is staged first, so the
  // second check tests an empty packer. Only a group too long even for an empty slot goes the
  // large way, after everything packed before it, so order is kept.
  if (!fits(m_packer) && !m_packer.Empty()) Stage(false);
  if (fits(m_packer)) {
    // The packer's byte count, taken before the group is appended, ties the process to the records
    // that follow.
    if (process != nullptr) m_stageProcesses.push_back({static_cast<uint32_t>(m_packer.BytesAfter({})), *process});
    for (const auto& [action, name] : group) m_packer.Append(action, name);
    return;
  }
  // Longer than a slot holds (very deep paths): the slot carries its chain
  // in the side array for that slot.
  SlotPacker sizing(nullptr, 0);
  const size_t bytes = group.size() == 1 ? sizing.BytesAfter({one}) : sizing.BytesAfter({one, two});
  // At least one slot long, since Stage copies sizeof(NotifySlot) bytes from it into the ring
  // slot.
  m_stageLarge.assign(std::max(bytes, sizeof(NotifySlot)), 0);
  SlotPacker large(m_stageLarge.data(), m_stageLarge.size());
  for (const auto& [action, name] : group) large.Append(action, name);
  m_largeProcesses.clear();
  if (process != nullptr) m_largeProcesses.push_back({0, *process});
  Stage(true);
}

void ChangeRing::Stage(bool large) {
  // m_free starts at 0, so the first Stage always comes through here and learns how much room
  // there is.
  if (m_staged == m_free) {
    // Never refill a slot the dispatcher has not taken yet: publish what is
    // staged and wait for room.
    std::unique_lock lock(m_mutex);
    m_published += m_staged;
    if (m_staged > 0) m_slotsPublished.notify_one();
    m_staged = 0;
    // m_published - m_taken counts the slots the dispatcher still holds; the source waits until
    // one is free.
    m_slotsTaken.wait(lock, [&] { return m_published - m_taken < kRingSlots; });
    m_sourcePublished = m_published;
    m_free = kRingSlots - static_cast<size_t>(m_published - m_taken);
  }
  const size_t index = (m_sourcePublished + m_staged) % kRingSlots;
  NotifySlot& slot = m_slots[index];
  if (large) {
    std::memcpy(&slot, m_stageLarge.data(), sizeof slot);
    // The ring slot gets only the first slot-sized bytes; the dispatcher reads the whole chain
    // from m_large.
    m_large[index] = m_stageLarge;
    // Swapping hands the vector over without copying. Dispatch swaps back emptied vectors, so
    // their capacity is used again.
    m_processes[index].swap(m_largeProcesses);
    m_largeProcesses.clear();
  } else {
    std::memcpy(&slot, m_stage, sizeof slot);
    m_large[index].clear();
    m_processes[index].swap(m_stageProcesses);
    m_stageProcesses.clear();
    // Only the packed path resets the packer; the large path never wrote into it.
    m_packer.Reset();
  }
  ++m_staged;
}

void ChangeRing::PublishStaged() {
  if (m_staged == 0) return;
  {
    std::lock_guard lock(m_mutex);
    m_published += m_staged;
    m_sourcePublished = m_published;
    m_free = kRingSlots - static_cast<size_t>(m_published - m_taken);
  }
  m_staged = 0;
  m_slotsPublished.notify_one();
}

void ChangeRing::Units(std::string_view name, std::u16string& units) {
  // ASCII names (the usual ones) without a detour.
  units.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x80) {
      // On the first byte of 0x80 or above, the whole name is converted again, and the units
      // written so far are discarded.
      units = NameToUtf16(name);
      return;
    }
    // An ASCII byte is also its own UTF-16 unit.
    units[i] = byte;
  }
}

void ChangeRing::Dispatch() {
  const auto copies = std::make_unique_for_overwrite<NotifySlot[]>(kRingSlots);
  std::vector<std::vector<uint8_t>> large(kRingSlots);
  std::vector<std::vector<SlotProcess>> processes(kRingSlots);
  for (;;) {
    uint64_t first;
    uint64_t end;
    {
      std::unique_lock lock(m_mutex);
      m_slotsPublished.wait(lock, [&] { return m_taken < m_published || m_producerDone; });
      // Woken with nothing to take only when the producer is done.
      if (m_taken == m_published) return;  // the source is done and all is reported
      first = m_taken;
      end = m_published;
    }
    const size_t count = static_cast<size_t>(end - first);
    for (size_t i = 0; i < count; ++i) {
      const size_t index = (first + i) % kRingSlots;
      // Copying first lets the source refill these slots while the routine runs on the copies.
      std::memcpy(&copies[i], &m_slots[index], sizeof(NotifySlot));
      // The source gets back the emptied vectors, with their room.
      large[i].swap(m_large[index]);
      processes[i].swap(m_processes[index]);
    }
    {
      std::lock_guard lock(m_mutex);
      // From here on the source may overwrite the slots from first to end.
      m_taken = end;
    }
    m_slotsTaken.notify_one();
    for (size_t i = 0; i < count; ++i) {
      // A non-empty side vector means the slot's chain is too long for the slot, so it is read
      // from there instead of from the copy.
      ReportSlotEvents(large[i].empty()
                           ? std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&copies[i]), sizeof(NotifySlot))
                           : std::span<const uint8_t>(large[i]),
                       processes[i], m_root, m_routine);
      large[i].clear();
      processes[i].clear();
    }
  }
}

}  // namespace dirmon
