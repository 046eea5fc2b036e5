/*
 * Tests the filter-list operations against store files that the test support helpers build byte by
 * byte: reading entries with their record numbers, adding, appending, removing named entries and
 * clearing. Each case writes a fresh store with OpenWith and calls one operation on the open
 * store. It then checks the open store's current record and also what a fresh open of the file
 * reads through OnDisk. The expectations also pin down that stored text is cut to 512 bytes and
 * that record numbers count from 1.
 */
#include "settings/filter_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/filter_store.h"
#include "settings/edb_file.h"
#include "filter_text_cases.h"
#include "settings_test_support.h"

using namespace dirmon;

namespace {

using dirmon::FilterEntry;
using settings_test::BuildStore;
using settings_test::FilterRecord;
using settings_test::kDot;
using settings_test::kShield;
using settings_test::ReadBytes;
using settings_test::StoreShape;
using settings_test::WriteBytes;

// The settings window's operations on the open filter store, checked by
// reading the store back through a fresh open of the file.
class FilterListTest : public ::testing::Test {
 protected:
  // CloseAllStores runs even when an assertion fails mid-case, so a store left open by one test
  // cannot leak into the next.
  void TearDown() override { CloseAllStores(); }

  // Writes a store holding `entries` and opens it.
  void OpenWith(const std::vector<std::string>& entries) {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The ids written into the file start at 50, apart from the 1-based record numbers the
      // operations report, so a test that confused the two would fail.
      records.push_back(FilterRecord(static_cast<int32_t>(50 + i), entries[i]));
    }
    StoreShape shape;
    // nextId is one past the last id used; for example, three entries get ids 50, 51 and 52, so
    // nextId is 53.
    shape.nextId = static_cast<int32_t>(50 + entries.size());
    WriteBytes(Path(), BuildStore(shape, records));
    // A failed ASSERT in this void helper returns only from the helper; the calling test goes on,
    // and its later expectations then fail against an unopened store.
    ASSERT_TRUE(OpenStore(Path()));
  }

  // The records as a fresh open of the file sees them (the store is closed).
  std::vector<std::string> OnDisk() {
    // The open store is closed first so the read sees what reached the file rather than what the
    // open store holds; the caller is left with no store open.
    CloseStore();
    std::vector<std::string> records;
    // A file that will not open comes back as one sentinel record, so the caller's EXPECT_EQ fails
    // with a readable value.
    if (!OpenStore(Path())) return {"<does not open>"};
    GoFirstRecord();
    // The count is read once before the walk, and each step reads the kShield field and then skips
    // to the next record.
    for (int32_t i = RecordCount(); i > 0; --i) {
      records.push_back(ReadField(kShield));
      SkipRecord();
    }
    CloseStore();
    return records;
  }

  std::string Path() const { return m_dir.File("list.edb"); }

  settings_test::TempDir m_dir;
};

std::vector<std::string> Texts(const std::vector<FilterEntry>& entries) {
  std::vector<std::string> texts;
  for (const FilterEntry& entry : entries) texts.push_back(entry.text);
  return texts;
}

std::vector<int32_t> Numbers(const std::vector<FilterEntry>& entries) {
  std::vector<int32_t> numbers;
  for (const FilterEntry& entry : entries) numbers.push_back(entry.number);
  return numbers;
}

// The walk begins at record 2, and both outputs already hold content. The expectations show that
// ReadFilterEntries starts from the first record wherever the store stands, appends to what the
// outputs hold, and leaves the position one past the last record.
TEST_F(FilterListTest, ReadFilterEntriesGivesEveryRecordWithItsNumberInOneWalk) {
  for (const settings_test::FilterTextCase& c : settings_test::FilterTextCases()) {
    SCOPED_TRACE(c.what);
    OpenWith(c.entries);
    GoToRecord(2);
    std::vector<FilterEntry> entries = {{"kept", 99}};
    std::string text = "kept" + kDot;
    dirmon::ReadFilterEntries(&entries, &text);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(Texts(entries), expected);
    std::vector<int32_t> numbers = {99};
    // The expected numbers are record positions 1..n, not the ids 50.. that OpenWith wrote.
    for (int32_t n = 1; n <= static_cast<int32_t>(c.entries.size()); ++n) numbers.push_back(n);
    EXPECT_EQ(Numbers(entries), numbers);
    EXPECT_EQ(text, "kept" + kDot + c.text);
    EXPECT_EQ(RecordNumber(), RecordCount() + 1) << "after the last record";

    // Either half alone gives the same.
    std::vector<FilterEntry> only;
    // The position is now past the end, yet every entry comes back, so each call walks from the
    // first record; a null output is skipped while the other is still filled.
    dirmon::ReadFilterEntries(&only, nullptr);
    EXPECT_EQ(Texts(only), c.entries);
    std::string onlyText;
    dirmon::ReadFilterEntries(nullptr, &onlyText);
    EXPECT_EQ(onlyText, c.text);
    CloseStore();
  }
  // CloseStore ended the last case, so here no store is open and both outputs stay empty.
  std::vector<FilterEntry> none;
  std::string noText;
  dirmon::ReadFilterEntries(&none, &noText);
  EXPECT_TRUE(none.empty()) << "without a store";
  EXPECT_EQ(noText, "");
}

TEST_F(FilterListTest, AddFilterRecordAppendsTheTextAsTheCurrentRecord) {
  struct Case {
    const char* what;
    std::string typed;
    std::string stored;
  };
  // A 511-byte text is stored whole and a 600-byte one is cut to its first 512 bytes. Surrounding
  // blanks are kept, and a text equal to an existing entry is added as another record.
  const Case cases[] = {
      {"directory", "C:\\temp\\", "C:\\temp\\"},
      {"spaces kept", "  /a b/  ", "  /a b/  "},
      {"an entry already present", "A", "A"},
      {"511 bytes", std::string(511, 'x'), std::string(511, 'x')},
      {"600 bytes", std::string(600, 'x'), std::string(512, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWith({"A", "B"});
    EXPECT_TRUE(dirmon::AddFilterRecord(c.typed));
    // In a two-record store the new record is number 3 and stays current, so ReadField sees it
    // before the file is reopened.
    EXPECT_EQ(RecordNumber(), 3) << "the new record is current";
    EXPECT_EQ(ReadField(kShield), c.stored);
    EXPECT_EQ(OnDisk(), (std::vector<std::string>{"A", "B", c.stored}));
  }
  // OnDisk left the store closed, so this call meets no open store.
  EXPECT_FALSE(dirmon::AddFilterRecord("x")) << "without a store";
}

TEST_F(FilterListTest, AppendFilterRecordNumbersTheRecordAndMovesPastIt) {
  OpenWith({"A"});
  const dirmon::AddedRecord first = dirmon::AppendFilterRecord("B");
  EXPECT_EQ(first.number, 2);
  EXPECT_TRUE(first.stored);
  // Unlike AddFilterRecord, this leaves the position past the new record, so ReadField there gives
  // an empty text.
  EXPECT_EQ(RecordNumber(), 3) << "after the last record";
  EXPECT_EQ(ReadField(kShield), "");
  // The 511 'a' bytes put the 512-byte cut between the two high bytes, so the first of them is
  // kept: the cut counts bytes, not characters.
  const std::string line = std::string(511, 'a') + "\xB1\xA8" + std::string(87, 'b');
  const dirmon::AddedRecord second = dirmon::AppendFilterRecord(line);
  EXPECT_EQ(second.number, 3);
  EXPECT_TRUE(second.stored);
  // An empty text still makes a record and takes the next number.
  const dirmon::AddedRecord empty = dirmon::AppendFilterRecord("");
  EXPECT_EQ(empty.number, 4);
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{"A", "B", line.substr(0, 512), ""}));

  // OnDisk closed the store, so no record is added and the number is 0.
  const dirmon::AddedRecord none = dirmon::AppendFilterRecord("C");
  EXPECT_EQ(none.number, 0) << "without a store";
  EXPECT_FALSE(none.stored);
}

TEST_F(FilterListTest, RemoveFilterRecordsRemovesExactlyTheNamedEntries) {
  struct Case {
    const char* what;
    std::vector<FilterEntry> remove;
    bool removed;
    std::vector<std::string> left;
  };
  const std::string longEntry = std::string(600, 'L');
  // Each row names a record by number and text, and it removes that record only when the two
  // agree. The 600-byte text still matches the stored 512 bytes. Removing D(4) and A(1) in either
  // order works, so the numbers refer to the store as it stood before any removal. The result is
  // true when any row removed a record.
  const Case cases[] = {
      {"B and D of A, B, C, D", {{"B", 2}, {"D", 4}}, true, {"A", "C", longEntry.substr(0, 512)}},
      {"in any order", {{"D", 4}, {"A", 1}}, true, {"B", "C", longEntry.substr(0, 512)}},
      {"none", {}, false, {"A", "B", "C", "D", longEntry.substr(0, 512)}},
      {"a long entry by its whole text", {{longEntry, 5}}, true, {"A", "B", "C", "D"}},
      // A row whose value no longer names its entry removes nothing rather
      // than the entry that now has that number.
      {"a number that holds another entry", {{"B", 3}}, false, {"A", "B", "C", "D", longEntry.substr(0, 512)}},
      {"number 0", {{"A", 0}}, false, {"A", "B", "C", "D", longEntry.substr(0, 512)}},
      {"beyond the last", {{"A", 6}, {"A", -1}}, false, {"A", "B", "C", "D", longEntry.substr(0, 512)}},
      {"one right, one wrong", {{"X", 1}, {"C", 3}}, true, {"A", "B", "D", longEntry.substr(0, 512)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWith({"A", "B", "C", "D", longEntry});
    EXPECT_EQ(dirmon::RemoveFilterRecords(c.remove), c.removed);
    EXPECT_EQ(OnDisk(), c.left);
  }
  // No store is open after OnDisk, so nothing can be removed.
  EXPECT_FALSE(dirmon::RemoveFilterRecords({{"A", 1}})) << "without a store";
}

TEST_F(FilterListTest, RemoveAllFilterRecordsEmptiesTheStore) {
  OpenWith({"A", "B", "C"});
  dirmon::RemoveAllFilterRecords();
  EXPECT_EQ(RecordCount(), 0);
  EXPECT_EQ(OnDisk(), std::vector<std::string>{});
  // 188 bytes is the size of a store with no records, so the removed records' bytes are gone from
  // the file.
  EXPECT_EQ(ReadBytes(Path()).size(), 188u) << "the file is shortened to its header";

  // An empty store stays as it is; afterwards records are added as before.
  ASSERT_TRUE(OpenStore(Path()));
  const std::string before = ReadBytes(Path());
  dirmon::RemoveAllFilterRecords();
  EXPECT_EQ(ReadBytes(Path()), before);
  EXPECT_TRUE(dirmon::AddFilterRecord("new"));
  EXPECT_EQ(OnDisk(), std::vector<std::string>{"new"});
}

}  // namespace
