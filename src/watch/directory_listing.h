// What one directory held when last seen: for each entry its name and what
// tells a change apart (inode, type, size, modification and change time).
// The watch keeps one per directory of the tree, so that after the kernel
// dropped events a fresh listing can be compared with it and the changes
// that were missed told as rows (TreeSnapshot::Compare).
//
// Compact on purpose, as a tree has millions of entries: 40 bytes an entry,
// the names packed into one buffer, and an index of 5 to 11 bytes an entry
// only in directories of more than kLinearEntries entries (most have
// fewer, and a scan of those is as fast).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirmon {

// "." and "..", which a directory's entries hold and a listing leaves out.
inline bool IsSelfOrParent(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

enum class EntryType : uint8_t { File, Directory, Other };

struct EntryFacts {
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // mtime, nanoseconds since the epoch
  int64_t changedNs = 0;   // ctime
  EntryType type = EntryType::File;
  bool operator==(const EntryFacts&) const = default;
};

class DirectoryListing {
 public:
  // Adds the entry, or replaces what is known of it.
  void Put(std::string_view name, const EntryFacts& facts);
  // False when there was no such entry.
  bool Erase(std::string_view name);
  std::optional<EntryFacts> Find(std::string_view name) const;
  void Clear();
  // Gives back what the listing reserved for growth (after a whole directory
  // was read into it).
  void Trim();

  size_t Size() const { return m_entries.size(); }
  // A listing holds fewer entries than this (the tree's snapshot gives up
  // long before: they would take over a gigabyte); Put does nothing then.
  static constexpr size_t kMaxEntries = size_t{1} << 25;
  // The heap this listing holds.
  size_t MemoryBytes() const;

  // Calls visit(name, facts) for every entry, in no particular order. The
  // listing must not change meanwhile.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Entry& entry : m_entries) visit(NameOf(entry), FactsOf(entry));
  }
  // Calls visit(name, facts) for the entries from number `first` on, in the
  // order ForEach takes them, until visit returns false. Returns the number
  // of the entry it stopped at, or Size(). The order holds while no entry is
  // erased (an erase moves the last entry into the gap).
  template <typename Visit>
  size_t VisitFrom(size_t first, Visit&& visit) const {
    for (size_t i = first; i < m_entries.size(); ++i) {
      if (!visit(NameOf(m_entries[i]), FactsOf(m_entries[i]))) return i;
    }
    return m_entries.size();
  }

 private:
  struct Entry {
    uint64_t inode;
    int64_t size;
    int64_t modifiedNs;
    int64_t changedNs;
    uint32_t nameAt;
    uint16_t nameLength;  // a name has at most 255 bytes
    EntryType type;
  };
  static_assert(sizeof(Entry) == 40);
  // An index slot holds an entry's number in its low bits and seven bits of
  // its name's hash above them, so that a probe passes other names without
  // reading them.
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr int kNumberBits = 25;
  static constexpr uint32_t kNumberMask = (uint32_t{1} << kNumberBits) - 1;
  static constexpr size_t kLinearEntries = 16;
  static uint32_t Tag(size_t hash) { return static_cast<uint32_t>(hash >> (sizeof(size_t) * 8 - 7)) << kNumberBits; }

  std::string_view NameOf(const Entry& entry) const { return {m_names.data() + entry.nameAt, entry.nameLength}; }
  static EntryFacts FactsOf(const Entry& entry) {
    return {entry.inode, entry.size, entry.modifiedNs, entry.changedNs, entry.type};
  }
  static void SetFacts(Entry& entry, const EntryFacts& facts);
  // The entry named `name`, or kEmpty.
  uint32_t EntryOf(std::string_view name) const;
  // The index slot that holds `name` (whose hash is `hash`), or the empty
  // slot where it would go.
  size_t SlotOf(std::string_view name, size_t hash) const;
  void Unindex(uint32_t entry);
  void Grow();
  void CompactNames();

  std::vector<Entry> m_entries;
  // Empty, or open addressing with linear probing: entry numbers, kEmpty
  // where free; its size a power of two, at most three quarters full.
  std::vector<uint32_t> m_index;
  std::vector<char> m_names;
  size_t m_deadNameBytes = 0;  // of erased or replaced names, still in m_names
};

}  // namespace dirmon
