// What the settings window does to the filter store: list its entries, add
// one, remove some or all. Each works on the current store (the window holds
// "list.edb" open and current while it is shown) through the RecordStore
// operations, and fails without effect when no store is current.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirmon {

// One entry as the filter list shows it: the field "屏蔽" and the number of
// the record that holds it.
struct FilterEntry {
  std::string text;
  int32_t number = 0;
};

// One walk over every record, in store order: GoFirstRecord, RecordCount,
// then for each record ReadField("屏蔽"), RecordNumber, SkipRecord. Each
// record is appended to `entries`, and its text followed by "⊙" to
// `filterText` (FilterText's form of the store), for each that is given.
// Leaves the position after the last record.
void ReadFilterEntries(std::vector<FilterEntry>* entries, std::string* filterText);

// The entry box's "添加": AddBlankRecord, then WriteField("屏蔽", text);
// the new record stays current. The text is stored as given, cut to the
// field's 512 bytes. False when the store did not take it.
bool AddFilterRecord(std::string_view text);

// True when `text` (code page 936) is an entry the store and FilterText can
// both hold exactly: every character is one that code page 936 defines, so
// it names the same path once converted to UTF-8. Anything else would be
// stored as one name and match another.
bool StoresExactly(std::string_view text);

// What one imported line became in the store.
struct AddedRecord {
  int32_t number = 0;   // the new record's number; 0 when none was added
  bool stored = false;  // the record holds the text (cut to 512 bytes)
};

// An import's line: AddBlankRecord, RecordNumber, WriteField("屏蔽", text),
// SkipRecord, so the position stays after the last record.
AddedRecord AppendFilterRecord(std::string_view text);

// Removes the records of these entries: GoToRecord(number) and MarkDeleted
// for each, then one PurgeDeleted when any was marked. Marking does not
// renumber, so every number names its record until the purge. An entry
// whose number names no record, or a record that does not hold the entry's
// text (as the store keeps it, cut to 512 bytes), removes nothing rather
// than someone else's entry. True when any record was removed.
bool RemoveFilterRecords(const std::vector<FilterEntry>& entries);

// Removes every record. Each is marked and the store then purged once:
// a purge rewrites the whole store, and once per record would make the
// clearing of a large store take hours instead of seconds.
void RemoveAllFilterRecords();

}  // namespace dirmon
