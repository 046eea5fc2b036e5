/*
 * Maps the settings window's filter list onto the current record store: ReadFilterEntries walks
 * every record, AddFilterRecord and AppendFilterRecord add one, and the two removals mark records
 * and then purge once. Each relies on the store position that the record calls move.
 */
#include "settings/filter_list.h"

#include "settings/filter_store.h"
#include "settings/edb_file.h"
#include "text/cp936.h"

namespace dirmon {

void ReadFilterEntries(std::vector<FilterEntry>* entries, std::string* filterText) {
  GoFirstRecord();
  const int32_t count = RecordCount();
  if (entries != nullptr) entries->reserve(entries->size() + static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    std::string text = ReadField(kFilterField);
    // The store keeps code page 936; FilterText is UTF-8 like every path.
    if (filterText != nullptr) filterText->append(Cp936ToUtf8(text)).append(kFilterSeparator);
    const int32_t number = RecordNumber();
    if (entries != nullptr) entries->push_back({std::move(text), number});
    SkipRecord();
  }
}

bool AddFilterRecord(std::string_view text) { return AddBlankRecord() && WriteField(kFilterField, text); }

// Pure ASCII passes at once; any other text must survive the round trip to UTF-8 and back byte for
// byte.
bool StoresExactly(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return true;
  std::string back;
  return Utf8ToCp936Exact(Cp936ToUtf8(text), &back) && back == text;
}

AddedRecord AppendFilterRecord(std::string_view text) {
  AddedRecord added;
  if (!AddBlankRecord()) return added;
  // The number is taken before the write, so a failed write still reports its record.
  added.number = RecordNumber();
  added.stored = WriteField(kFilterField, text);
  SkipRecord();
  return added;
}

bool RemoveFilterRecords(const std::vector<FilterEntry>& entries) {
  bool marked = false;
  for (const FilterEntry& entry : entries) {
    if (entry.number < 1 || entry.number > RecordCount()) continue;
    GoToRecord(entry.number);
    // Only the first 512 bytes are stored, so the entry's text is cut the same way before
    // comparing.
    if (ReadField(kFilterField) != std::string_view(entry.text).substr(0, kFilterEntryWidth)) continue;
    // MarkDeleted comes first so that a record marked earlier cannot short-circuit it away.
    marked = MarkDeleted() || marked;
  }
  return marked && PurgeDeleted();
}

void RemoveAllFilterRecords() {
  GoFirstRecord();
  const int32_t count = RecordCount();
  for (int32_t i = 0; i < count; ++i) {
    MarkDeleted();
    SkipRecord();
  }
  if (count > 0) PurgeDeleted();
}

}  // namespace dirmon
