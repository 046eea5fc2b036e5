// Packing change records into notification slots and reading them back. Both
// directions are pure functions of bytes, so the decoder can be tested with
// hand-built slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/notify_ring.h"

namespace dirmon {

// Appends records to a chain in the slot layout: each record is a 12-byte
// head (NextEntryOffset, Action, FileNameLength) and its UTF-16LE name,
// starting at a multiple of 4 bytes; the previous record's NextEntryOffset
// is set when the next one is appended.
class SlotPacker {
 public:
  SlotPacker(uint8_t* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

  // Bytes a chain of records with names of these UTF-16 lengths needs when
  // appended to this packer.
  size_t BytesAfter(std::initializer_list<size_t> nameUnits) const;
  bool Fits(std::initializer_list<size_t> nameUnits) const {
    return BytesAfter(nameUnits) <= m_capacity;
  }
  // The caller checks Fits first.
  void Append(int32_t action, std::u16string_view name);

  bool Empty() const { return m_count == 0; }
  void Reset() { m_end = m_last = m_count = 0; }

  // Bytes one record with a name of this length takes, its padding included.
  static size_t RecordBytes(size_t nameUnits) { return (kRecordHeadBytes + nameUnits * 2 + 3) & ~size_t{3}; }

 private:
  uint8_t* m_buffer;
  size_t m_capacity;
  size_t m_end = 0;    // where the next record starts
  size_t m_last = 0;   // start of the last record
  size_t m_count = 0;
};

// Calls `record` for each record of a chain, in order: its action and the
// bytes of its name (UTF-16LE). A name never reaches beyond the chain's end,
// and a broken NextEntryOffset (pointing into the current record's head or
// beyond the end) ends the walk.
void ForEachRecord(std::span<const uint8_t> chain,
                   const std::function<void(int32_t action, std::span<const uint8_t> name)>& record);

// Turns the records of one slot into events, in order:
// - an old-name record (4) followed by its new-name record (5) is one rename
//   event (4, old, new);
// - a new-name record without an old name is a creation (1), an old-name
//   record without a new name a deletion (2);
// - a record identical to the one before it (same action, same name) adds
//   nothing, so a file written in many small steps gives one event per read;
// - every other record is one event with name2 equal to name.
void ForEachEvent(std::span<const uint8_t> chain,
                  const std::function<void(int32_t action, std::span<const uint8_t> name,
                                           std::span<const uint8_t> name2)>& event);

}  // namespace dirmon
