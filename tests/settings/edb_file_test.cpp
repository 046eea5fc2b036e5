/*
 * Tests the record store behind list.edb: a header holding a record count and a next id, field
 * descriptors, then fixed-length records whose first four bytes are a signed id that is negative
 * once the record is marked deleted. RecordStoreTest builds store files byte by byte with the
 * settings_test helpers and opens them with OpenStore. GoFirstRecord, SkipRecord and GoToRecord
 * move one current record, and ReadField and WriteField act on that record. The tests pin down the
 * file layout, how the cursor is clamped, appending and purging, the refusal of damaged or
 * non-regular files, and the state a store is in after a process is killed at a named write step.
 * Forked children talking over pipes play second copies of the program, so the tests can check
 * that TakeStoreForChanges refuses changes with kStoreBusyMessage while another copy holds the
 * store, or after a rewrite this copy has not yet refreshed.
 */
#include "settings/edb_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "settings/data_files.h"
#include "settings/filter_store.h"
#include "settings_test_support.h"

using namespace dirmon;

namespace {

using settings_test::BuildStore;
using settings_test::FieldShape;
using settings_test::FilterRecord;
using settings_test::GetLe32;
using settings_test::kShield;
using settings_test::PutLe32;
using settings_test::ReadBytes;
using settings_test::StoreShape;
using settings_test::WriteBytes;

// Offset of the first record in a default store: a 116-byte header plus one 72-byte field
// descriptor. The two-field store below starts its data at 116 + 2 * 72 = 260.
constexpr std::size_t kDataStart = 188;
// A default record is a 4-byte little-endian id followed by the 512-byte text field, so 4 + 512 =
// 516.
constexpr std::size_t kRecordLength = 516;

// TearDown closes every store. A store left open by a failed test would make the next OpenStore of
// the same file fail, because a file can be open only once at a time.
class RecordStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllStores(); }

  // A store file holding these entries as records 1..n with ids 50, 51, ...
  std::string MakeStore(const std::vector<std::string>& entries, const std::string& name = "list.edb") {
    // Record i gets id 50 + i, so three entries carry ids 50, 51 and 52, and the header's next id
    // is 53.
    std::vector<std::string> records;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      records.push_back(FilterRecord(static_cast<int32_t>(50 + i), entries[i]));
    }
    StoreShape shape;
    shape.nextId = static_cast<int32_t>(50 + entries.size());
    std::string path = m_dir.File(name);
    WriteBytes(path, BuildStore(shape, records));
    return path;
  }

  // Reads RecordCount records from the first one on, so the count is taken once before the walk.
  // The cursor is left on the position after the last record.
  static std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    GoFirstRecord();
    for (int32_t i = RecordCount(); i > 0; --i) {
      entries.push_back(ReadField(kShield));
      SkipRecord();
    }
    return entries;
  }

  // The entries of the store at `path` as a fresh open sees them.
  static std::vector<std::string> EntriesAfterReopen(const std::string& path) {
    // Every store is closed first, since opening a file that is still open is refused even under
    // another spelling of its path.
    CloseAllStores();
    EXPECT_TRUE(OpenStore(path));
    std::vector<std::string> entries = Entries();
    CloseStore();
    return entries;
  }

  settings_test::TempDir m_dir;
};

// Each case writes into a fresh store whose single record holds a longer placeholder. The zero
// check on the raw field then proves that the old text was wiped and not just overwritten at its
// start.
TEST_F(RecordStoreTest, EntriesAreStoredWithTheFieldLayout) {
  struct Case {
    const char* what;
    std::string text;
    std::string readBack;
  };
  const std::string chinese = settings_test::Gbk("中文目录/");
  const Case cases[] = {
      {"empty entry", "", ""},
      {"short entry", "/home/a/", "/home/a/"},
      {"code page 936 entry", chinese, chinese},
      {"511 bytes keep their zero byte", std::string(511, 'a'), std::string(511, 'a')},
      {"512 bytes fill the field", std::string(512, 'b'), std::string(512, 'b')},
      {"600 bytes are cut to 512", std::string(600, 'c'), std::string(512, 'c')},
      {"a zero byte ends the text", std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The placeholder is longer than the short cases, so bytes left over from it would show up in
    // the field compare below.
    std::string path = MakeStore({"placeholder that is longer than the others"});
    ASSERT_TRUE(OpenStore(path));
    ASSERT_TRUE(WriteField(kShield, c.text));
    EXPECT_EQ(ReadField(kShield), c.readBack);
    CloseStore();

    std::string file = ReadBytes(path);
    ASSERT_EQ(file.size(), kDataStart + kRecordLength);
    // The text field begins 4 bytes into the first record, right after the id.
    std::string field = file.substr(kDataStart + 4, 512);
    // Example: "/home/a/" is 8 bytes, followed by 504 zero bytes that fill the 512-byte field.
    std::string expected = c.readBack + std::string(512 - c.readBack.size(), '\0');
    EXPECT_EQ(field, expected) << "the rest of the field is zero, the old text gone";
    EXPECT_EQ(GetLe32(file, kDataStart), 50u) << "the id stays";
    EXPECT_EQ(EntriesAfterReopen(path), std::vector<std::string>{c.readBack});
  }
}

// Field name lookup folds ASCII case, but 0xC6 is a lead byte, so the 0x41 after it is the second
// byte of one double-byte character. Folding it to 0x61 would name a different field, so that
// lookup reads empty and writes fail.
TEST_F(RecordStoreTest, FieldNamesIgnoreAsciiCaseButNotDoubleByteTrailBytes) {
  StoreShape shape;
  // Two 16-byte text fields, at offsets 4 and 20, placed after the 4-byte id: 36 bytes per record.
  shape.recordLength = 4 + 16 + 16;
  shape.fields = {FieldShape{"Path", 10, 4, 16}, FieldShape{"\xC6\x41", 10, 20, 16}};
  std::string record(36, '\0');
  PutLe32(record, 0, 1);
  record.replace(4, 3, "abc");
  record.replace(20, 3, "xyz");
  std::string path = m_dir.File("named.edb");
  WriteBytes(path, BuildStore(shape, {record}));
  ASSERT_TRUE(OpenStore(path));
  EXPECT_EQ(ReadField("Path"), "abc");
  EXPECT_EQ(ReadField("pATH"), "abc");
  EXPECT_EQ(ReadField("\xC6\x41"), "xyz");
  // Only the name with the exact trail byte matches. A lookup that fails reads as empty text and
  // is not an error.
  EXPECT_EQ(ReadField("\xC6\x61"), "") << "0x41 here is the second byte of a character";
  EXPECT_FALSE(WriteField("\xC6\x61", "no"));
  EXPECT_EQ(ReadField("missing"), "");
  EXPECT_FALSE(WriteField("missing", "no"));
}

// An empty store still has one position, record 1, the place after the last record. Every move
// clamps to it, and a purge with no marks succeeds without touching the file.
TEST_F(RecordStoreTest, EmptyStoreHasOnlyThePositionAfterTheLastRecord) {
  std::string path = MakeStore({});
  const std::string before = ReadBytes(path);
  ASSERT_TRUE(OpenStore(path));
  EXPECT_EQ(RecordCount(), 0);
  EXPECT_EQ(RecordNumber(), 1);
  EXPECT_FALSE(SkipRecord());
  GoToRecord(5);
  EXPECT_EQ(RecordNumber(), 1);
  GoToRecord(-5);
  EXPECT_EQ(RecordNumber(), 1);
  EXPECT_EQ(ReadField(kShield), "");
  EXPECT_FALSE(WriteField(kShield, "x"));
  EXPECT_FALSE(MarkDeleted());
  EXPECT_TRUE(PurgeDeleted());
  EXPECT_EQ(RecordNumber(), 1);
  CloseStore();
  EXPECT_EQ(ReadBytes(path), before);
}

// GoToRecord clamps to the range 1..RecordCount. Values below 1, INT32_MIN included, land on 1,
// and values above the count, INT32_MAX included, land on the last record, without overflowing.
TEST_F(RecordStoreTest, GoToRecordKeepsWithinTheRecords) {
  ASSERT_TRUE(OpenStore(MakeStore({"A", "B", "C"})));
  const struct {
    int32_t n;
    int32_t current;
  } cases[] = {{0, 1}, {-7, 1}, {INT32_MIN, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {3 + 5, 3}, {INT32_MAX, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    GoToRecord(c.n);
    EXPECT_EQ(RecordNumber(), c.current);
    // The text of record n is the letter 'A' + n - 1, so the text read back shows where the cursor
    // ended up.
    EXPECT_EQ(ReadField(kShield), std::string(1, static_cast<char>('A' + c.current - 1)));
  }
}

// SkipRecord can move once past the last record, to count + 1, and reports false from there on.
// That position reads as empty and refuses writes and marks.
TEST_F(RecordStoreTest, SkipRecordStopsAfterTheLastRecord) {
  ASSERT_TRUE(OpenStore(MakeStore({"A", "B"})));
  EXPECT_EQ(RecordNumber(), 1);
  EXPECT_TRUE(SkipRecord());
  EXPECT_EQ(RecordNumber(), 2);
  EXPECT_TRUE(SkipRecord());
  EXPECT_EQ(RecordNumber(), 3);
  EXPECT_EQ(ReadField(kShield), "");
  EXPECT_FALSE(SkipRecord());
  EXPECT_EQ(RecordNumber(), 3);
  EXPECT_FALSE(WriteField(kShield, "x"));
  EXPECT_FALSE(MarkDeleted());
  GoFirstRecord();
  EXPECT_EQ(ReadField(kShield), "A");
}

// AddBlankRecord appends a record with the header's next id and makes it current. Called from the
// position after the last record, it fills that position, so the record number stays 3.
TEST_F(RecordStoreTest, AddBlankRecordAppendsWithTheNextId) {
  std::string path = MakeStore({"A"});
  ASSERT_TRUE(OpenStore(path));
  ASSERT_TRUE(AddBlankRecord());
  EXPECT_EQ(RecordCount(), 2);
  EXPECT_EQ(RecordNumber(), 2);
  EXPECT_EQ(ReadField(kShield), "");
  ASSERT_TRUE(WriteField(kShield, "/tmp/x/"));
  EXPECT_TRUE(SkipRecord());
  EXPECT_EQ(RecordNumber(), 3);
  EXPECT_EQ(ReadField(kShield), "");
  ASSERT_TRUE(AddBlankRecord());
  EXPECT_EQ(RecordNumber(), 3);
  CloseStore();

  std::string file = ReadBytes(path);
  ASSERT_EQ(file.size(), kDataStart + 3 * kRecordLength);
  // The header keeps the record count at offset 16 and the next id at offset 20. The next id is 53
  // here: one made record (50) plus two appended ones (51, 52).
  EXPECT_EQ(GetLe32(file, 16), 3u) << "count";
  EXPECT_EQ(GetLe32(file, 20), 53u) << "next id";
  EXPECT_EQ(GetLe32(file, kDataStart + kRecordLength), 51u);
  EXPECT_EQ(GetLe32(file, kDataStart + 2 * kRecordLength), 52u);
  // The blank record appended last has a zero-filled text field.
  EXPECT_EQ(file.substr(kDataStart + 2 * kRecordLength + 4), std::string(512, '\0'));
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "/tmp/x/", ""}));
}

// MarkDeleted only marks a record in memory. PurgeDeleted rewrites the store without the marked
// records, then moves the cursor back to record 1.
TEST_F(RecordStoreTest, PurgeRemovesTheMarkedMiddleRecord) {
  std::string path = MakeStore({"A", "B", "C"});
  ASSERT_TRUE(OpenStore(path));
  GoToRecord(2);
  ASSERT_TRUE(MarkDeleted());
  EXPECT_EQ(RecordCount(), 3);
  EXPECT_EQ(RecordNumber(), 2);
  EXPECT_EQ(ReadField(kShield), "B") << "a marked record reads normally";
  EXPECT_EQ(GetLe32(ReadBytes(path), kDataStart + kRecordLength), 51u)
      << "the mark reaches the file with the purge, so a delete cut short in between changes nothing";
  // After the purge the store reopens the rewritten file, so the write to record 2 below must
  // reach the new file and not the replaced one.
  ASSERT_TRUE(PurgeDeleted());
  EXPECT_EQ(RecordCount(), 2);
  EXPECT_EQ(RecordNumber(), 1);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A", "C"}));
  // The reopened descriptor writes to the new file.
  GoToRecord(2);
  ASSERT_TRUE(WriteField(kShield, "C2"));
  CloseStore();

  std::string file = ReadBytes(path);
  ASSERT_EQ(file.size(), kDataStart + 2 * kRecordLength);
  EXPECT_EQ(GetLe32(file, 16), 2u);
  // The purge keeps the next id at 53 instead of lowering it, so the removed id 51 is never handed
  // out again.
  EXPECT_EQ(GetLe32(file, 20), 53u) << "ids are not given again";
  EXPECT_EQ(GetLe32(file, kDataStart), 50u);
  // The surviving records keep their ids: C stays 52 after moving into slot 2.
  EXPECT_EQ(GetLe32(file, kDataStart + kRecordLength), 52u);
  EXPECT_EQ(file.substr(8, 8), "\x3F\xE9\x93\x7E\xB9\xA2\xE3\x40");
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "C2"}));
  // The purge builds the new store in a temporary file in the same directory and renames it over
  // list.edb. Nothing of it may remain.
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"list.edb"}) << "no temporary file is left";
}

// Marks that are not purged are written at CloseStore as the negated id, so record 3's id 52
// becomes -52. A reopened store still reads such a record, and a purge from that open removes it.
TEST_F(RecordStoreTest, MarksNotPurgedReachTheFileAtTheClose) {
  std::string path = MakeStore({"A", "B", "C"});
  ASSERT_TRUE(OpenStore(path));
  GoToRecord(3);
  ASSERT_TRUE(MarkDeleted());
  ASSERT_TRUE(MarkDeleted()) << "marking twice is harmless";
  CloseStore();
  EXPECT_EQ(static_cast<int32_t>(GetLe32(ReadBytes(path), kDataStart + 2 * kRecordLength)), -52);
  ASSERT_TRUE(OpenStore(path));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A", "B", "C"})) << "marked records read normally";
  ASSERT_TRUE(PurgeDeleted());
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "B"}));
}

// With nothing marked, a purge only moves the cursor to record 1. The file stays byte for byte as
// it was.
TEST_F(RecordStoreTest, PurgeWithoutMarksOnlyGoesToTheFirstRecord) {
  std::string path = MakeStore({"A", "B"});
  const std::string before = ReadBytes(path);
  ASSERT_TRUE(OpenStore(path));
  GoToRecord(2);
  ASSERT_TRUE(PurgeDeleted());
  EXPECT_EQ(RecordNumber(), 1);
  EXPECT_EQ(RecordCount(), 2);
  CloseStore();
  EXPECT_EQ(ReadBytes(path), before);
}

// Each pass marks and purges the current first record. The SkipRecord after the purge moves on
// from record 1, and the next pass's GoFirstRecord brings the cursor back. Four passes leave a
// header-only file of 188 bytes with next id 54 (50 + 4).
TEST_F(RecordStoreTest, RemovingTheFirstRecordEachTimeEmptiesTheStore) {
  std::string path = MakeStore({"A", "B", "C", "D"});
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(OpenStore(path));
  for (int32_t n = RecordCount(); n > 0; --n) {
    GoFirstRecord();
    ASSERT_TRUE(MarkDeleted());
    ASSERT_TRUE(PurgeDeleted());
    SkipRecord();
  }
  EXPECT_EQ(RecordCount(), 0);
  CloseStore();
  std::string file = ReadBytes(path);
  EXPECT_EQ(file.size(), kDataStart);
  EXPECT_EQ(GetLe32(file, 16), 0u);
  EXPECT_EQ(GetLe32(file, 20), 54u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The purge's rewrite gives the new file the old file's permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the rewritten store keeps its permissions";
}

// The purge renames its temporary file over the link's target, so the link stays a link and
// real.edb loses record 1.
TEST_F(RecordStoreTest, PurgeThroughASymbolicLinkReplacesTheTarget) {
  std::string target = MakeStore({"A", "B"}, "real.edb");
  std::string link = m_dir.File("list.edb");
  ASSERT_EQ(::symlink("real.edb", link.c_str()), 0);
  ASSERT_TRUE(OpenStore(link));
  ASSERT_TRUE(MarkDeleted());
  ASSERT_TRUE(PurgeDeleted());
  CloseStore();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(EntriesAfterReopen(target), std::vector<std::string>{"B"});
}

// 3000 records of 516 bytes each, about 1.5 MB, are enough for several read-ahead pieces. The
// write to record 1500 must show on a later read even though an earlier walk had already read that
// piece.
TEST_F(RecordStoreTest, AWalkOverManyRecordsSeesEveryWrite) {
  // Records are read ahead in large pieces during a walk; what the store
  // writes meanwhile must show at once, and a new walk sees what another
  // process wrote into the file.
  std::vector<std::string> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back("entry" + std::to_string(i));
  const std::string path = MakeStore(entries);
  ASSERT_TRUE(OpenStore(path));
  ASSERT_EQ(Entries(), entries);

  GoToRecord(1500);
  ASSERT_TRUE(WriteField(kShield, "changed"));
  GoToRecord(1499);
  EXPECT_EQ(ReadField(kShield), "entry1498");
  GoToRecord(1500);
  EXPECT_EQ(ReadField(kShield), "changed");
  entries[1499] = "changed";

  ASSERT_TRUE(AddBlankRecord());
  ASSERT_TRUE(WriteField(kShield, "appended"));
  entries.push_back("appended");
  EXPECT_EQ(Entries(), entries);

  // Every third record marked in one walk, then purged.
  GoFirstRecord();
  // RecordCount is read on every pass, but marking does not change it, so the loop visits all 3001
  // records. It marks records 3, 6, ... 3000: 1000 records.
  for (int32_t n = 1; n <= RecordCount(); ++n) {
    if (n % 3 == 0) {
      ASSERT_TRUE(MarkDeleted());
    }
    SkipRecord();
  }
  ASSERT_TRUE(PurgeDeleted());
  std::vector<std::string> kept;
  // Index i holds record i + 1, so the entries kept are those whose record number is not a
  // multiple of 3.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((i + 1) % 3 != 0) kept.push_back(entries[i]);
  }
  EXPECT_EQ(Entries(), kept);

  // Another writer changes record 2's text behind the store's back.
  std::string bytes = ReadBytes(path);
  // Record 2's text starts at kDataStart + 516 + 4. After the purge record 2 holds "entry1", and
  // replacing its first five bytes gives "other1".
  bytes.replace(kDataStart + kRecordLength + 4, 5, "other");
  WriteBytes(path, bytes);
  // GoFirstRecord starts a new walk, which rereads the file instead of trusting what was read
  // ahead before the outside write.
  GoFirstRecord();
  SkipRecord();
  EXPECT_EQ(ReadField(kShield), "other1");
  kept[1] = "other1";
  EXPECT_EQ(EntriesAfterReopen(path), kept);
}

// A store is known by its file, not by the text of its path. The same path, a path with "/./" in
// it and a symlink to the file are all refused while the file is open.
TEST_F(RecordStoreTest, AStoreCanBeOpenOnlyOnceAtATime) {
  std::string path = MakeStore({"A"});
  std::string other = MakeStore({"Z"}, "other.edb");
  ASSERT_EQ(::symlink("list.edb", m_dir.File("alias.edb").c_str()), 0);
  ASSERT_TRUE(OpenStore(path));
  EXPECT_FALSE(OpenStore(path));
  EXPECT_FALSE(OpenStore(m_dir.path() + "/./list.edb"));
  EXPECT_FALSE(OpenStore(m_dir.File("alias.edb")));
  EXPECT_EQ(ReadField(kShield), "A") << "a refused open leaves the current store current";

  ASSERT_TRUE(OpenStore(other));
  EXPECT_EQ(ReadField(kShield), "Z");
  CloseStore();
  // CloseStore closes only the current store. list.edb stays open but is no longer current, so
  // counts and the record number read 0 until another store is opened.
  EXPECT_EQ(RecordCount(), 0) << "closing leaves no store current";
  EXPECT_EQ(RecordNumber(), 0);
  EXPECT_FALSE(OpenStore(path)) << "the first store is still open";
  EXPECT_TRUE(OpenStore(other));
  CloseAllStores();
  // CloseAllStores also closes the store that was not current, so list.edb can be opened again.
  EXPECT_TRUE(OpenStore(path));
}

// With no store open, every query returns 0 or empty, and every change returns false.
TEST_F(RecordStoreTest, WithoutAStoreEveryOperationFailsHarmlessly) {
  CloseStore();
  GoFirstRecord();
  GoToRecord(3);
  EXPECT_EQ(RecordCount(), 0);
  EXPECT_EQ(RecordNumber(), 0);
  EXPECT_FALSE(SkipRecord());
  EXPECT_FALSE(AddBlankRecord());
  EXPECT_EQ(ReadField(kShield), "");
  EXPECT_FALSE(WriteField(kShield, "x"));
  EXPECT_FALSE(MarkDeleted());
  EXPECT_FALSE(PurgeDeleted());
  EXPECT_FALSE(OpenStore(m_dir.File("missing.edb")));
  // Opening a missing file must not create it.
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{}) << "a failed open creates nothing";
}

// The header counts three records but the file holds only two whole records plus 100 bytes. The
// open counts the whole records only, 2, and writes nothing.
TEST_F(RecordStoreTest, ShortFileOpensWithItsWholeRecords) {
  std::string path = MakeStore({"A", "B", "C"});
  std::string file = ReadBytes(path);
  file.resize(kDataStart + 2 * kRecordLength + 100);
  WriteBytes(path, file);
  ASSERT_TRUE(OpenStore(path));
  EXPECT_EQ(RecordCount(), 2);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ReadBytes(path), file) << "opening writes nothing";
  // The next record goes where the cut one was, and the header follows.
  ASSERT_TRUE(AddBlankRecord());
  ASSERT_TRUE(WriteField(kShield, "N"));
  CloseStore();
  // The appended record replaces the 100 cut bytes, so the file is exactly three records long: 188
  // + 3 * 516 = 1736 bytes.
  EXPECT_EQ(ReadBytes(path).size(), kDataStart + 3 * kRecordLength);
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "B", "N"}));
}

TEST_F(RecordStoreTest, RecordWrittenButNotYetCountedIsIgnored) {
  // What an interrupted AddBlankRecord leaves: the record is in the file, the
  // header does not count it yet.
  std::string path = MakeStore({"A", "B"});
  // The extra record sits after the counted ones with the next id, 52. It is invisible, and the
  // next AddBlankRecord writes over it, so the file does not grow to four records.
  std::string file = ReadBytes(path) + FilterRecord(52, "");
  WriteBytes(path, file);
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(OpenStore(path));
  ASSERT_TRUE(AddBlankRecord());
  ASSERT_TRUE(WriteField(kShield, "C"));
  CloseStore();
  EXPECT_EQ(ReadBytes(path).size(), kDataStart + 3 * kRecordLength);
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "B", "C"}));
}

// Only regular files open. The pipe case also checks that the open does not block waiting for a
// writer, which would hang the test.
TEST_F(RecordStoreTest, OnlyRegularFilesOpen) {
  std::string dir = m_dir.File("dir.edb");
  std::string fifo = m_dir.File("fifo.edb");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(OpenStore(dir));
  EXPECT_FALSE(OpenStore(fifo)) << "and the open of a pipe does not wait for a writer";
  EXPECT_EQ(RecordCount(), 0);
}

// A store from another writer, with a second field before the text, another
// record length and a marked record: our reader follows the descriptors.
TEST_F(RecordStoreTest, ReadsAndWritesAStoreOfAnotherShape) {
  StoreShape shape;
  shape.version = 0x00008000;  // older versions open
  shape.nextId = 7;
  // 120 bytes per record: id, the 4-byte Flags field, the 100-byte text field and a 12-byte tail
  // that no field covers.
  shape.recordLength = 4 + 4 + 100 + 12;
  shape.fields = {FieldShape{"Flags", 3, 4, 4}, FieldShape{kShield, 10, 8, 100}};
  // Builds one raw record of this shape. Bytes that are not given stay zero, which is also what an
  // appended blank record should look like.
  auto record = [&](int32_t id, uint32_t flags, std::string text, std::string tail) {
    std::string bytes(static_cast<std::size_t>(shape.recordLength), '\0');
    PutLe32(bytes, 0, static_cast<uint32_t>(id));
    PutLe32(bytes, 4, flags);
    bytes.replace(8, text.size(), text);
    bytes.replace(8 + 100, tail.size(), tail);
    return bytes;
  };
  std::string afterZero = std::string("kept") + '\0' + "junk after the zero";
  // The first text fills all 100 bytes with no zero byte. The second record has a negative id, so
  // it is marked in the file. The third has bytes after its zero byte that a rewrite must carry
  // along unchanged.
  std::vector<std::string> records = {
      record(3, 0xAABBCCDD, std::string(100, 'w'), "trailing"),
      record(-5, 1, "marked", ""),
      record(6, 2, afterZero, ""),
  };
  std::string path = m_dir.File("foreign.edb");
  std::string original = BuildStore(shape, records);
  original.replace(28, 4, "\x01\x02\x03\x04");  // bytes we do not read are kept
  WriteBytes(path, original);

  ASSERT_TRUE(OpenStore(path));
  EXPECT_EQ(RecordCount(), 3);
  EXPECT_EQ(Entries(), (std::vector<std::string>{std::string(100, 'w'), "marked", "kept"}));
  // Flags has type 3, not the text type 10, so it reads empty and refuses writes.
  EXPECT_EQ(ReadField("Flags"), "") << "not a text field";
  EXPECT_FALSE(WriteField("Flags", "x"));
  ASSERT_TRUE(AddBlankRecord());
  ASSERT_TRUE(WriteField(kShield, "new"));
  GoToRecord(1);
  ASSERT_TRUE(WriteField(kShield, "first"));
  // The purge drops record -5, which was marked in the file before this open. The count becomes 3
  // - 1 + 1 appended = 3, and the next id becomes 8 after record 7 was added.
  ASSERT_TRUE(PurgeDeleted());
  CloseStore();

  std::string file = ReadBytes(path);
  // Two descriptors of 72 bytes each after the 116-byte header: data starts at 260.
  const std::size_t dataStart = 116 + 2 * 72;
  const std::size_t length = static_cast<std::size_t>(shape.recordLength);
  ASSERT_EQ(file.size(), dataStart + 3 * length);
  // The header is carried over, apart from the count at 16 and the next id at 20.
  EXPECT_EQ(file.substr(0, 16), original.substr(0, 16));
  EXPECT_EQ(GetLe32(file, 16), 3u);
  EXPECT_EQ(GetLe32(file, 20), 8u);
  EXPECT_EQ(file.substr(24, dataStart - 24), original.substr(24, dataStart - 24));
  std::string first = record(3, 0xAABBCCDD, "first", "trailing");
  EXPECT_EQ(file.substr(dataStart, length), first) << "the other field and the tail stay";
  // The third original record survives byte for byte, including the junk after its zero byte.
  EXPECT_EQ(file.substr(dataStart + length, length), records[2]);
  EXPECT_EQ(file.substr(dataStart + 2 * length, length), record(7, 0, "new", ""));
}

// Damaged files: every one is refused and left exactly as it was.
TEST_F(RecordStoreTest, DamagedStoresAreRefusedUnchanged) {
  const std::string good = BuildStore(StoreShape{}, {FilterRecord(50, "A"), FilterRecord(51, "B")});
  const std::string empty = BuildStore(StoreShape{});
  auto with32 = [](std::string bytes, std::size_t offset, uint32_t value) {
    PutLe32(bytes, offset, value);
    return bytes;
  };
  std::string longName = good;
  // Overwrites the name and the byte after it, so the 17 name bytes have no zero byte to end them.
  longName.replace(116, 17, std::string(17, 'n'));
  std::string twoFields = empty;
  // Claims two descriptors while the file holds only one plus no records.
  PutLe32(twoFields, 112, 2);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"three bytes", "WED"},
      {"header cut", good.substr(0, 111)},
      {"field count cut", good.substr(0, 115)},
      {"descriptor missing", good.substr(0, 116)},
      {"descriptor cut", good.substr(0, 187)},
      {"magic", with32(good, 0, 0x43444557)},
      {"text file", std::string("[a]\r\nb=1\r\n") + std::string(300, ' ')},
      {"newer version", with32(good, 4, 0x00010001)},
      {"version with the top bit", with32(good, 4, 0xFFFFFFFF)},
      {"negative count", with32(good, 16, 0xFFFFFFFF)},
      {"most negative count", with32(good, 16, 0x80000000)},
      {"next id zero", with32(good, 20, 0)},
      {"next id negative", with32(good, 20, 0xFFFFFFF0)},
      {"record length zero", with32(good, 24, 0)},
      {"record length negative", with32(good, 24, 0xFFFFFDFC)},
      {"record shorter than its id", with32(good, 24, 3)},
      {"record shorter than the field", with32(good, 24, 515)},
      {"record length beyond any file", with32(good, 24, 0x7FFFFFFF)},
      {"field count zero", with32(good, 112, 0)},
      {"field count negative", with32(good, 112, 0xFFFFFFFF)},
      {"field count huge", with32(good, 112, 0x7FFFFFFF)},
      {"more descriptors than the file holds", twoFields},
      {"field name not terminated", longName},
      {"field offset negative", with32(good, 116 + 24, 0xFFFFFFFF)},
      {"field over the record id", with32(good, 116 + 24, 0)},
      {"field partly over the id", with32(good, 116 + 24, 3)},
      {"field past the record end", with32(good, 116 + 24, 5)},
      {"field offset overflows", with32(good, 116 + 24, 0x7FFFFFFF)},
      {"text width zero", with32(good, 116 + 28, 0)},
      {"width negative", with32(good, 116 + 28, 0xFFFFFFFF)},
      {"width past the record end", with32(good, 116 + 28, 513)},
      {"width overflows", with32(good, 116 + 28, 0x7FFFFFFF)},
  };
  // After a refused open no store is current, and the damaged bytes are still on disk as they
  // were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = m_dir.File("damaged.edb");
    WriteBytes(path, c.bytes);
    EXPECT_FALSE(OpenStore(path));
    EXPECT_EQ(RecordCount(), 0);
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
  // The limits themselves still open.
  std::string sixteenChars = good;
  sixteenChars.replace(116, 16, std::string(16, 'n'));
  sixteenChars[116 + 16] = '\0';
  const Case opening[] = {
      {"sixteen-byte field name", sixteenChars},
      {"current version", good},
      {"version zero", with32(good, 4, 0)},
      {"count larger than the file", with32(good, 16, 0x7FFFFFFF)},
  };
  for (const Case& c : opening) {
    SCOPED_TRACE(c.what);
    std::string path = m_dir.File("fine.edb");
    WriteBytes(path, c.bytes);
    EXPECT_TRUE(OpenStore(path));
    // A count of 0x7FFFFFFF opens too, limited to the two whole records the file holds.
    EXPECT_EQ(RecordCount(), 2);
    CloseStore();
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

// Random damage to a good store: opening never crashes and never changes
// the file, and a store that does open stays usable: what is added to it is
// there after a reopen, next to what it held.
TEST_F(RecordStoreTest, RandomlyDamagedStoresNeverCrashOrChange) {
  const std::string good = BuildStore(
      StoreShape{}, {FilterRecord(50, "A"), FilterRecord(-51, "B"), FilterRecord(52, "C")});
  std::mt19937 random(20240531);
  const std::string path = m_dir.File("fuzz.edb");
  int opened = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) {
      // Mostly in the header and the descriptor, where the decisions are.
      std::size_t limit = (random() % 4 == 0) ? bytes.size() : 190;
      std::size_t at = random() % limit;
      bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
    }
    // One round in five also truncates the file to a random length from 0 up to its full size.
    if (random() % 5 == 0) bytes.resize(random() % (bytes.size() + 1));
    WriteBytes(path, bytes);
    SCOPED_TRACE(round);
    if (!OpenStore(path)) {
      ASSERT_EQ(ReadBytes(path), bytes);
      continue;
    }
    ++opened;
    const int32_t count = RecordCount();
    ASSERT_GE(count, 0);
    std::vector<std::string> before = Entries();
    // GoToRecord with extreme values must leave a valid cursor. The reads, one of them with a
    // field name that names no field, must not crash.
    for (int32_t n : {INT32_MIN, -1, 0, 1, 2, count, count + 1, INT32_MAX}) {
      GoToRecord(n);
      ASSERT_GE(RecordNumber(), 1);
      ReadField(kShield);
      ReadField("\xC6\xC1");
    }
    // Moving and reading must not write, so the file still matches the damaged bytes.
    ASSERT_EQ(ReadBytes(path), bytes);
    if (AddBlankRecord()) {
      WriteField(kShield, "added");
      // What is read back is kept, not "added", because a damaged field width may store less than
      // the whole word.
      before.push_back(ReadField(kShield));
    }
    CloseStore();
    ASSERT_TRUE(OpenStore(path));
    ASSERT_EQ(Entries(), before);
    GoFirstRecord();
    MarkDeleted();
    PurgeDeleted();
    CloseStore();
    ASSERT_TRUE(OpenStore(path));
    CloseStore();
  }
  EXPECT_GT(opened, 0) << "some damage is harmless and must still open";
}

// A process killed at any moment while it adds, marks and purges records
// leaves a store that opens, holds every entry it had before and no blank
// entry. (The moments named in the writes are each hit exactly by
// KilledChangesLandWholeOrNotAtAll; this one kills wherever the child is.)
TEST_F(RecordStoreTest, StoreSurvivesAKillAtAnyStep) {
  const std::vector<std::string> kept = {"/keep/a/", "/keep/b/", "/keep/c/"};
  const std::string path = MakeStore(kept);
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // The child writes one byte after its first loop, so the parent kills it only after at least
    // one loop has ended.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      if (!OpenStore(path)) ::_exit(2);
      for (bool first = true;; first = false) {
        AddBlankRecord();
        WriteField(kShield, "/temporary/");
        AddBlankRecord();
        WriteField(kShield, "/temporary/");
        MarkDeleted();
        PurgeDeleted();
        if (first && ::write(ready[1], "r", 1) != 1) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child went through its loop once";
    ::close(ready[0]);
    // Then it is killed somewhere in its later rounds.
    ::usleep(random() % 5000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran its loop until killed";

    ASSERT_TRUE(OpenStore(path));
    std::vector<std::string> entries = Entries();
    // The three starting entries must come first. Anything after them must be a whole
    // "/temporary/", never a blank record half added.
    ASSERT_GE(entries.size(), kept.size());
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 3), kept);
    for (std::size_t i = 3; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i], "/temporary/") << "never a blank entry";
    }
    // Back to the three kept entries for the next round.
    for (int32_t n = RecordCount(); n > 3; --n) {
      GoToRecord(n);
      MarkDeleted();
    }
    ASSERT_TRUE(PurgeDeleted());
    CloseStore();
  }
  // Each child's first loop alone uses two ids, so twelve rounds move the next id past 53 + 24. A
  // purge never lowers it.
  EXPECT_GE(GetLe32(ReadBytes(path), 20), 53u + 2 * 12) << "next id: every child added records";
}

}  // namespace

namespace {

// Reads the lines a child wrote to `fd` until it closes its end.
std::vector<std::string> ReadLines(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A short write ends the child with exit code 9, which the parent sees as a failed exit, not as a
// success.
void Report(int fd, const std::string& line) {
  std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(9);
}

// Adds one entry the way the settings window does; true when it was stored.
bool AddEntry(const std::string& text) { return AddBlankRecord() && WriteField(kShield, text); }

}  // namespace

// A copy of the program killed in the middle of a change: the store opens,
// holds every entry reported as added, holds no blank entry, and the next
// open removes the temporary file the kill left. The kill comes at a named
// step of the write, so every case hits exactly its moment.
TEST_F(RecordStoreTest, KilledChangesLandWholeOrNotAtAll) {
  enum class Op { kAdd, kChange, kMark, kPurge };
  struct Case {
    const char* what;
    Op op;
    const char* step;
    bool landed;  // the change is in the file when the kill comes
  };
  const Case cases[] = {
      {"add: blank record written", Op::kAdd, "store:blank-written", false},
      {"add: field written, not counted", Op::kAdd, "store:field-written", false},
      {"add: counted", Op::kAdd, "store:added", true},
      {"change: new store synced", Op::kChange, "store:rewrite-synced", false},
      {"change: new store renamed", Op::kChange, "store:rewrite-renamed", true},
      {"delete: marked, not purged", Op::kMark, "store:marked", false},
      {"purge: new store synced", Op::kPurge, "store:rewrite-synced", false},
      {"purge: new store renamed", Op::kPurge, "store:rewrite-renamed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeStore({"A", "B"});
    CloseAllStores();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child first adds r1, r2 and r3 and reports each one, so the parent knows that adds
    // completed before the kill must survive.
    const pid_t child = settings_test::ForkChild([&] {
      ::close(pipeFds[0]);
      if (!OpenStore(path)) return 2;
      for (const char* entry : {"r1", "r2", "r3"}) {
        if (!AddEntry(entry)) return 3;
        Report(pipeFds[1], entry);
      }
      settings_test::DieAtStep(c.step);
      switch (c.op) {
        case Op::kAdd:
          AddEntry("new");
          break;
        case Op::kChange:
          GoToRecord(2);
          WriteField(kShield, "B2");
          break;
        case Op::kMark:
          GoToRecord(2);
          MarkDeleted();
          break;
        case Op::kPurge:
          GoToRecord(2);
          MarkDeleted();
          PurgeDeleted();
          break;
      }
      // Returning 4 means the named step was never reached. The parent rejects this, since it
      // accepts only a SIGKILL.
      return 4;  // not killed: the step was never reached
    });
    ASSERT_GT(child, 0);
    ::close(pipeFds[1]);
    // Reading to end of file before waiting returns once the child is dead, because its write end
    // closes then.
    const std::vector<std::string> reported = ReadLines(pipeFds[0]);
    ::close(pipeFds[0]);
    const int status = settings_test::WaitChild(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    ASSERT_EQ(reported, (std::vector<std::string>{"r1", "r2", "r3"}));

    std::vector<std::string> expected = {"A", "B", "r1", "r2", "r3"};
    // An add counts only once the header counts it. A change or purge counts only once the new
    // store has been renamed into place. A mark alone never lands.
    if (c.landed && c.op == Op::kAdd) expected.push_back("new");
    if (c.landed && c.op == Op::kChange) expected[1] = "B2";
    if (c.landed && c.op == Op::kPurge) expected.erase(expected.begin() + 1);
    ASSERT_TRUE(OpenStore(path));
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"list.edb"}) << "the open removed the temporary file";
    // The store goes on as usual, and a later purge removes nothing that
    // the interrupted change left marked.
    ASSERT_TRUE(AddEntry("after"));
    // The purge must not remove B even when the killed child had already written its mark to the
    // file, because expected still holds B here.
    ASSERT_TRUE(PurgeDeleted());
    expected.push_back("after");
    EXPECT_EQ(EntriesAfterReopen(path), expected);
    // The file is removed so that the next case's MakeStore writes a fresh store.
    CloseAllStores();
    std::filesystem::remove(path);
  }
}

// An open removes a file only if its name is the store's name plus ".tmp-", a process id, "-" and
// digits, the file is a regular file, and that process has ended. Every other name is kept: a
// missing or non-digit suffix, a doubled dash, a directory, or a live process.
TEST_F(RecordStoreTest, OnlyStaleTemporaryFilesOfTheStoreAreRemoved) {
  const std::string path = MakeStore({"A"});
  // A process that has ended: a child that exits at once.
  const pid_t gone = settings_test::ForkChild([] { return 0; });
  ASSERT_GT(gone, 0);
  settings_test::WaitChild(gone);
  const std::string alive = std::to_string(::getppid());  // runs as long as this test does
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> names = {
      "list.edb.tmp-" + dead + "-0",  "list.edb.tmp-" + dead + "-17", "list.edb.tmp-" + alive + "-0",
      "list.edb.tmp-" + dead + "-x",  "list.edb.tmp-" + dead,         "other.edb.tmp-" + dead + "-0",
      "list.edb.tmp--" + dead + "-0", "list.edbx.tmp-" + dead + "-0",
  };
  for (const std::string& name : names) WriteBytes(m_dir.File(name), "x");
  std::filesystem::create_directory(m_dir.File("list.edb.tmp-" + dead + "-5"));
  ASSERT_TRUE(OpenStore(path));
  std::vector<std::string> left = m_dir.Names();
  std::vector<std::string> expected = {"list.edb",
                                       "list.edb.tmp-" + alive + "-0",
                                       "list.edb.tmp-" + dead,
                                       "list.edb.tmp-" + dead + "-5",
                                       "list.edb.tmp-" + dead + "-x",
                                       "list.edb.tmp--" + dead + "-0",
                                       "list.edbx.tmp-" + dead + "-0",
                                       "other.edb.tmp-" + dead + "-0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// Two copies of the program on one store: while one holds it for its
// changes, the other reads it but every change there is refused with the
// message; the refused copy sees the other's changes after a refresh and
// may change the store once the other has closed it.
TEST_F(RecordStoreTest, SecondCopyIsRefusedUntilTheFirstClosesTheStore) {
  const std::string path = MakeStore({"A", "B"});
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  auto step = [](int fd) {
    char byte = 's';
    return ::write(fd, &byte, 1) == 1;
  };
  auto wait = [](int fd) {
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
  };
  const pid_t child = settings_test::ForkChild([&] {
    ::close(toChild[1]);
    ::close(toParent[0]);
    // First: holds the store with one entry added, purges B.
    if (!OpenStore(path) || !AddEntry("child1")) return 2;
    GoToRecord(2);
    if (!MarkDeleted() || !PurgeDeleted()) return 3;
    // Tells the parent the store is held, then waits for the parent to finish its refused
    // attempts.
    if (!step(toParent[1]) || !wait(toChild[0])) return 4;
    if (!AddEntry("child2")) return 5;
    CloseStore();
    if (!step(toParent[1])) return 6;
    return 0;
  });
  ASSERT_GT(child, 0);
  ::close(toChild[0]);
  ::close(toParent[1]);

  ASSERT_TRUE(OpenStore(path));
  ASSERT_TRUE(wait(toParent[0]));
  // The child holds the store.
  EXPECT_EQ(dirmon::TakeStoreForChanges().Reason(), dirmon::kStoreBusyMessage);
  EXPECT_FALSE(AddBlankRecord());
  EXPECT_FALSE(MarkDeleted());
  EXPECT_FALSE(PurgeDeleted());
  EXPECT_FALSE(WriteField(kShield, "x"));
  // Entries starts with GoFirstRecord, which rereads the store and so shows the child's rewrite: B
  // purged, child1 added.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A", "child1"})) << "a refresh shows what the store holds";
  ASSERT_TRUE(step(toChild[1]));
  ASSERT_TRUE(wait(toParent[0]));
  const int status = settings_test::WaitChild(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The child closed the store after adding child2: this copy may change it
  // now, and what it adds comes after what the child added.
  EXPECT_TRUE(dirmon::TakeStoreForChanges().Ok());
  ASSERT_TRUE(AddEntry("parent"));
  EXPECT_EQ(EntriesAfterReopen(path), (std::vector<std::string>{"A", "child1", "child2", "parent"}));
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"list.edb"});
}

// The other copy has released the store, yet this copy is still refused, because its record
// numbers predate the other copy's rewrite. The refusal lasts until a refresh rereads the file.
TEST_F(RecordStoreTest, ACopyThatMissedARewriteIsRefusedUntilItRefreshes) {
  const std::string path = MakeStore({"A", "B", "C"});
  ASSERT_TRUE(OpenStore(path));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A", "B", "C"}));
  // Another copy removes B while this one only reads: record 2 is C now.
  const pid_t child = settings_test::ForkChild([&] {
    CloseAllStores();  // the parent's descriptor is not this copy's store
    if (!OpenStore(path)) return 2;
    GoToRecord(2);
    return MarkDeleted() && PurgeDeleted() ? 0 : 3;
  });
  ASSERT_GT(child, 0);
  const int status = settings_test::WaitChild(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Removing "record 2" now would remove C, which the person never chose.
  GoToRecord(2);
  EXPECT_EQ(dirmon::TakeStoreForChanges().Reason(), dirmon::kStoreBusyMessage);
  EXPECT_FALSE(MarkDeleted());
  // This walk is the refresh. After it the same request succeeds, and record 2 is now C.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A", "C"})) << "the refresh reads the new file";
  EXPECT_TRUE(dirmon::TakeStoreForChanges().Ok());
  GoToRecord(2);
  ASSERT_TRUE(MarkDeleted());
  ASSERT_TRUE(PurgeDeleted());
  EXPECT_EQ(EntriesAfterReopen(path), std::vector<std::string>{"A"});
}

// Two processes on one data directory, one adding entries while the other
// adds and purges its own: every add that reported success is in the store
// at the end, and every change that was not made was refused with the
// message. Once with each copy holding the store for the whole run (as a
// settings window left open does), once opening it for every change.
TEST_F(RecordStoreTest, TwoCopiesNeverLoseEachOthersEntries) {
  for (const bool openPerChange : {false, true}) {
    SCOPED_TRACE(openPerChange ? "open per change" : "open for the whole run");
    const std::string path = MakeStore({"keep"});
    CloseAllStores();
    constexpr int kRounds = 150;
    int adderPipe[2], purgerPipe[2];
    ASSERT_EQ(::pipe(adderPipe), 0);
    ASSERT_EQ(::pipe(purgerPipe), 0);

    // Each child reports "+entry" for an add that succeeded, "refused" for a
    // change refused with the message, "purged" for a purge made.
    auto run = [&](int out, bool adder) {
      if (!openPerChange && !OpenStore(path)) return 2;
      for (int round = 0; round < kRounds; ++round) {
        if (openPerChange && !OpenStore(path)) return 3;
        const std::string refusal = dirmon::TakeStoreForChanges().Reason();
        if (!refusal.empty()) {
          if (refusal != dirmon::kStoreBusyMessage) return 4;
          Report(out, "refused");
          // A refused copy only rereads the store through GoFirstRecord and tries again next
          // round. That round's entry is not added at all.
          GoFirstRecord();  // the refresh the message asks for
        } else if (adder) {
          const std::string entry = "add" + std::to_string(round);
          if (!AddEntry(entry)) return 5;
          Report(out, "+" + entry);
        } else {
          if (!AddEntry("junk") || !AddEntry("junk")) return 6;
          GoFirstRecord();
          // Marks every record that reads "junk" in one walk. Junk that was refused in earlier
          // rounds is never added, so the purge removes only this round's two records.
          for (int32_t n = RecordCount(); n > 0; --n) {
            if (ReadField(kShield) == "junk" && !MarkDeleted()) return 7;
            SkipRecord();
          }
          if (!PurgeDeleted()) return 8;
          Report(out, "purged");
        }
        if (openPerChange) CloseStore();
      }
      CloseAllStores();
      return 0;
    };
    const pid_t adder = settings_test::ForkChild([&] {
      ::close(adderPipe[0]);
      ::close(purgerPipe[0]);
      ::close(purgerPipe[1]);
      return run(adderPipe[1], true);
    });
    const pid_t purger = settings_test::ForkChild([&] {
      ::close(purgerPipe[0]);
      ::close(adderPipe[0]);
      ::close(adderPipe[1]);
      return run(purgerPipe[1], false);
    });
    ASSERT_GT(adder, 0);
    ASSERT_GT(purger, 0);
    ::close(adderPipe[1]);
    ::close(purgerPipe[1]);
    // Both pipes are read to their end before either child is waited for, so a child that blocks
    // on a full pipe cannot stall the wait.
    const std::vector<std::string> added = ReadLines(adderPipe[0]);
    const std::vector<std::string> purged = ReadLines(purgerPipe[0]);
    ::close(adderPipe[0]);
    ::close(purgerPipe[0]);
    const int adderStatus = settings_test::WaitChild(adder);
    const int purgerStatus = settings_test::WaitChild(purger);
    ASSERT_TRUE(WIFEXITED(adderStatus) && WEXITSTATUS(adderStatus) == 0) << adderStatus;
    ASSERT_TRUE(WIFEXITED(purgerStatus) && WEXITSTATUS(purgerStatus) == 0) << purgerStatus;
    ASSERT_EQ(added.size(), static_cast<std::size_t>(kRounds));
    ASSERT_EQ(purged.size(), static_cast<std::size_t>(kRounds));

    std::vector<std::string> expected = {"keep"};
    for (const std::string& line : added) {
      // Drops the refused rounds and the leading '+' of each add, so expected holds the adder's
      // entries in the order they were reported.
      if (line != "refused") expected.push_back(line.substr(1));
    }
    // The purger removes its own entries in the round it adds them.
    EXPECT_EQ(EntriesAfterReopen(path), expected);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"list.edb"});
    std::filesystem::remove(path);
  }
}
