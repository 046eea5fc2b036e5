/*
 * Packs change records into a chain in a caller's buffer and reads such chains back. Each record
 * is a head of three 32-bit words (the byte distance to the next record, 0 on the last; the
 * action; the name's byte length), followed by the name as little-endian UTF-16 units.
 * SlotPacker::Append links each new record from the one before it. ForEachRecord follows those
 * links, and ForEachEvent turns the records into events, pairing an old-name record with the
 * new-name record right after it.
 */
#include "watch/slot_codec.h"

#include <algorithm>
#include <cstring>

#include "watch/watch.h"

namespace dirmon {
namespace {

uint32_t ReadU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void WriteU32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }

bool SameRecord(int32_t actionA, std::span<const uint8_t> nameA, int32_t actionB,
                std::span<const uint8_t> nameB) {
  return actionA == actionB && nameA.size() == nameB.size() &&
         std::equal(nameA.begin(), nameA.end(), nameB.begin());
}

}  // namespace

// Gives the buffer's end after appending records with these name lengths in code units. For
// example, from m_end 0 with names of 3 and 5 units, the first record ends at RecordBytes(3), and
// the second ends kRecordHeadBytes + 10 bytes after that.
size_t SlotPacker::BytesAfter(std::initializer_list<size_t> nameUnits) const {
  size_t end = m_end;
  size_t lastStart = m_end;
  for (size_t units : nameUnits) {
    lastStart = end;
    end += RecordBytes(units);
  }
  // The last record needs no padding after its name.
  if (nameUnits.size() > 0) end = lastStart + kRecordHeadBytes + *(nameUnits.end() - 1) * 2;
  return end;
}

void SlotPacker::Append(int32_t action, std::u16string_view name) {
  const size_t start = m_end;
  // The previous record's link is written only now, as the distance from it to this record; until
  // then its 0 marked it as the chain's end.
  if (m_count > 0) WriteU32(m_buffer + m_last, static_cast<uint32_t>(start - m_last));
  const uint32_t nameBytes = static_cast<uint32_t>(name.size() * 2);
  // 0 marks this record as the last until another is appended.
  WriteU32(m_buffer + start, 0);
  WriteU32(m_buffer + start + 4, static_cast<uint32_t>(action));
  WriteU32(m_buffer + start + 8, nameBytes);
  uint8_t* out = m_buffer + start + kRecordHeadBytes;
  // Low byte first, whatever the host's byte order.
  for (char16_t unit : name) {
    *out++ = static_cast<uint8_t>(unit & 0xFF);
    *out++ = static_cast<uint8_t>(unit >> 8);
  }
  m_last = start;
  m_end = RecordBytes(name.size()) + start;
  ++m_count;
}

void ForEachRecord(std::span<const uint8_t> chain,
                   const std::function<void(int32_t, std::span<const uint8_t>)>& record) {
  size_t offset = 0;
  // Stops once not even a head fits, so a cut-off chain ends quietly; the name length is clamped
  // to the bytes that are left.
  while (offset + kRecordHeadBytes <= chain.size()) {
    const uint8_t* head = chain.data() + offset;
    const uint32_t next = ReadU32(head);
    const int32_t action = static_cast<int32_t>(ReadU32(head + 4));
    const size_t nameStart = offset + kRecordHeadBytes;
    const size_t nameLength = std::min<size_t>(ReadU32(head + 8), chain.size() - nameStart);
    record(action, chain.subspan(nameStart, nameLength));
    if (next < kRecordHeadBytes) break;  // the last record, or a broken link
    offset += next;
  }
}

void ForEachEvent(std::span<const uint8_t> chain,
                  const std::function<void(int32_t, std::span<const uint8_t>,
                                           std::span<const uint8_t>)>& event) {
  int32_t lastAction = 0;
  std::span<const uint8_t> lastName;
  bool haveLast = false;
  // An old-name record waits here for the new-name record that follows it.
  bool oldPending = false;
  std::span<const uint8_t> oldName;
  int32_t oldFlag = 0;

  ForEachRecord(chain, [&](int32_t action, std::span<const uint8_t> name) {
    // A record equal to the one just before it is dropped before any pairing, so a repeated
    // old-name record leaves the rename pair intact.
    if (haveLast && SameRecord(action, name, lastAction, lastName)) return;
    haveLast = true;
    lastAction = action;
    lastName = name;

    // A reconstructed record carries its flag into the event it makes.
    const int32_t flag = action & kActionReconstructed;
    const int32_t kind = action & ~kActionReconstructed;
    // Only a new-name record with the same reconstructed flag completes the rename. Old "a" then
    // new "b" gives one renamed event (a, b), while old "a" then modified "c" gives removed "a",
    // then modified "c".
    if (oldPending) {
      oldPending = false;
      if (kind == kActionRenamedNew && flag == oldFlag) {
        event(kActionRenamed | flag, oldName, name);
        return;
      }
      event(kActionRemoved | oldFlag, oldName, oldName);
    }
    if (kind == kActionRenamed) {
      oldPending = true;
      oldName = name;
      oldFlag = flag;
    } else if (kind == kActionRenamedNew) {
      event(kActionAdded | flag, name, name);
    } else {
      event(action, name, name);
    }
  });
  // An old-name record that ends the chain becomes a removal.
  if (oldPending) event(kActionRemoved | oldFlag, oldName, oldName);
}

}  // namespace dirmon
