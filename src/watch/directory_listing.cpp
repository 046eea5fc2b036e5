/*
 * Holds the entries of one directory by name, with each entry's inode, size, times and type.
 * Entries sit in a vector and their names in one char buffer, found by offset and length. Once
 * there are more than kLinearEntries, an open-addressing index is built. Each of its values holds
 * an entry number under kNumberMask and a tag from the name's hash in the other bits. Without the
 * index, a lookup scans the entries. Erase moves the last entry into the freed place and repairs
 * the probe chain by shifting entries back, and name bytes are compacted once more than half the
 * buffer is dead.
 */
#include "watch/directory_listing.h"

#include <functional>

namespace dirmon {

namespace {
size_t HashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
}  // namespace

size_t DirectoryListing::SlotOf(std::string_view name, size_t hash) const {
  // The index size is a power of two (Grow doubles from 32), so the mask wraps probes around.
  const size_t mask = m_index.size() - 1;
  const uint32_t tag = Tag(hash);
  // Linear probing ends at the first empty slot, which is returned for insertion, or at the slot
  // holding the name. Put keeps the load at three quarters or less, so an empty slot always
  // exists.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = m_index[slot];
    if (held == kEmpty) return slot;
    // The tag check comes first and skips most string comparisons.
    if ((held & ~kNumberMask) == tag && NameOf(m_entries[held & kNumberMask]) == name) return slot;
  }
}

uint32_t DirectoryListing::EntryOf(std::string_view name) const {
  if (!m_index.empty()) {
    const uint32_t held = m_index[SlotOf(name, HashOf(name))];
    return held == kEmpty ? kEmpty : held & kNumberMask;
  }
  // Below the threshold there is no index, and the entries are scanned.
  for (uint32_t entry = 0; entry < m_entries.size(); ++entry) {
    if (NameOf(m_entries[entry]) == name) return entry;
  }
  return kEmpty;
}

std::optional<EntryFacts> DirectoryListing::Find(std::string_view name) const {
  const uint32_t entry = EntryOf(name);
  if (entry == kEmpty) return std::nullopt;
  return FactsOf(m_entries[entry]);
}

void DirectoryListing::SetFacts(Entry& entry, const EntryFacts& facts) {
  entry.inode = facts.inode;
  entry.size = facts.size;
  entry.modifiedNs = facts.modifiedNs;
  entry.changedNs = facts.changedNs;
  entry.type = facts.type;
}

void DirectoryListing::Grow() {
  // For example, with 30 entries, 31 × 4 = 124 is more than 96, so the size becomes 64, where 124
  // is not more than 192.
  size_t size = 32;
  while ((m_entries.size() + 1) * 4 > size * 3) size *= 2;
  m_index.assign(size, kEmpty);
  const size_t mask = size - 1;
  for (uint32_t entry = 0; entry < m_entries.size(); ++entry) {
    const size_t hash = HashOf(NameOf(m_entries[entry]));
    size_t slot = hash & mask;
    while (m_index[slot] != kEmpty) slot = (slot + 1) & mask;  // names are distinct
    m_index[slot] = Tag(hash) | entry;
  }
}

void DirectoryListing::Put(std::string_view name, const EntryFacts& facts) {
  size_t slot = 0;
  size_t hash = 0;
  if (m_index.empty()) {
    for (Entry& entry : m_entries) {
      if (NameOf(entry) == name) {
        SetFacts(entry, facts);
        return;
      }
    }
  } else {
    // Grown first, so that the slot found stays the slot to fill.
    if ((m_entries.size() + 1) * 4 > m_index.size() * 3) Grow();
    hash = HashOf(name);
    slot = SlotOf(name, hash);
    // An occupied slot means the name is there already, so only its facts change.
    if (m_index[slot] != kEmpty) {
      SetFacts(m_entries[m_index[slot] & kNumberMask], facts);
      return;
    }
  }
  // With kMaxEntries - 1 entries, new names are dropped without a sign, while existing ones are
  // still updated above.
  if (m_entries.size() + 1 >= kMaxEntries) return;
  Entry entry{};
  SetFacts(entry, facts);
  entry.nameAt = static_cast<uint32_t>(m_names.size());
  entry.nameLength = static_cast<uint16_t>(name.size());
  m_names.insert(m_names.end(), name.begin(), name.end());
  const auto number = static_cast<uint32_t>(m_entries.size());
  m_entries.push_back(entry);
  if (!m_index.empty()) {
    // The slot found before push_back is still empty, because any growing happened before the
    // search.
    m_index[slot] = Tag(hash) | number;
  } else if (m_entries.size() > kLinearEntries) {
    // Crossing kLinearEntries builds the index over all entries, the new one included.
    Grow();
  }
}

// Takes the entry's slot out of its probe chain: each later member of the
// chain that may not sit behind the hole moves into it (no tombstones, so
// lookups never slow down with age).
void DirectoryListing::Unindex(uint32_t entry) {
  const size_t mask = m_index.size() - 1;
  const std::string_view name = NameOf(m_entries[entry]);
  size_t hole = SlotOf(name, HashOf(name));
  for (size_t next = (hole + 1) & mask; m_index[next] != kEmpty; next = (next + 1) & mask) {
    const size_t home = HashOf(NameOf(m_entries[m_index[next] & kNumberMask])) & mask;
    // An entry may stay if its home slot lies cyclically in (hole, next]. For example, with mask
    // 7, hole 6 and next 1, home 7 stays, while home 5 moves into slot 6.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    m_index[hole] = m_index[next];
    hole = next;
  }
  m_index[hole] = kEmpty;
}

bool DirectoryListing::Erase(std::string_view name) {
  const uint32_t erased = EntryOf(name);
  if (erased == kEmpty) return false;
  // The erased name's bytes stay in the buffer, counted as dead.
  m_deadNameBytes += m_entries[erased].nameLength;
  const bool indexed = !m_index.empty();
  // This must happen before the last entry moves, since SlotOf compares against the names in
  // m_entries.
  if (indexed) Unindex(erased);
  // The last entry takes the erased one's place.
  const auto last = static_cast<uint32_t>(m_entries.size() - 1);
  if (erased != last) {
    if (indexed) {
      const std::string_view moved = NameOf(m_entries[last]);
      const size_t hash = HashOf(moved);
      // Only the entry number in the moved entry's index value changes; its tag stays.
      m_index[SlotOf(moved, hash)] = Tag(hash) | erased;
    }
    m_entries[erased] = m_entries[last];
  }
  m_entries.pop_back();
  if (m_entries.empty()) {
    // An empty listing frees everything, its index too, so the next Put starts with a scan again.
    Clear();
  } else if (m_deadNameBytes > m_names.size() / 2) {
    CompactNames();
  }
  return true;
}

void DirectoryListing::CompactNames() {
  std::vector<char> names;
  names.reserve(m_names.size() - m_deadNameBytes);
  // The index holds entry numbers, not name offsets, so only nameAt needs rewriting.
  for (Entry& entry : m_entries) {
    const std::string_view name = NameOf(entry);
    entry.nameAt = static_cast<uint32_t>(names.size());
    names.insert(names.end(), name.begin(), name.end());
  }
  m_names.swap(names);
  m_deadNameBytes = 0;
}

void DirectoryListing::Clear() {
  std::vector<Entry>().swap(m_entries);
  std::vector<uint32_t>().swap(m_index);
  std::vector<char>().swap(m_names);
  m_deadNameBytes = 0;
}

// Releases spare capacity in the entries and names; the index keeps its size.
void DirectoryListing::Trim() {
  if (m_deadNameBytes > 0) CompactNames();
  m_entries.shrink_to_fit();
  m_names.shrink_to_fit();
}

size_t DirectoryListing::MemoryBytes() const {
  return m_entries.capacity() * sizeof(Entry) + m_index.capacity() * sizeof(uint32_t) + m_names.capacity();
}

}  // namespace dirmon
