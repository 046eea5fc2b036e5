// RecordStore: the record file engine behind the filter store "list.edb".
//
// File layout (integers little-endian, signed 32-bit unless stated):
//   0    4   magic "WEDB"
//   4    4   format version, unsigned; files newer than kStoreVersion are refused
//   8    8   not used here (kept as found)
//   16   4   record count, not negative
//   20   4   id the next added record gets, greater than 0
//   24   4   record length in bytes, greater than 0
//   28   84  zero
//   112  4   field count, greater than 0
//   116  72 per field: name (zero-terminated within its first 17 of 20 bytes),
//            type (10 = text), offset in the record, width, 40 zero bytes
// Records follow the descriptors, each of the record length: a 4-byte id
// (positive; negated while the record is marked for deletion) and the field
// bytes. A text field holds the text, then zero bytes up to its width; a
// text as long as the width fills it without a zero byte.
//
// Records are numbered from 1. Besides records 1 to count there is the
// position after the last record (count + 1), which is also the only
// position of an empty store. Several stores may be open; the one opened
// last is current until it is closed, and every operation but OpenStore acts
// on the current store. A failed operation changes nothing.
//
// One writer per store file: the first process to change a store takes an
// advisory lock on it (flock) and keeps it until it closes the store. In
// every other process the store reads normally but refuses changes; a walk
// from the first record (GoFirstRecord) there shows what the file holds now.
// Changes land whole or not at all when the process is killed: an added
// record is counted only once its field is written, marks reach the file
// with their purge, and a change of a record the store holds and a purge
// write the store anew beside itself and rename it into place. The temporary files of processes killed meanwhile are removed
// by the next OpenStore.
//
// Window thread only: the open stores are not shared with other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dirmon {

inline constexpr std::string_view kStoreMagic = "WEDB";
inline constexpr uint32_t kStoreVersion = 0x00010000;
inline constexpr int32_t kFieldTypeText = 10;
inline constexpr std::size_t kStoreHeaderSize = 112;
inline constexpr std::size_t kFieldDescriptorSize = 72;

// Stores beyond these limits are refused, so no file can make the store
// allocate more than a few megabytes, whatever its header claims.
inline constexpr int32_t kStoreMaxFields = 4096;
inline constexpr int32_t kStoreMaxRecordLength = 16 * 1024 * 1024;

// Opens the store file at `path` for reading and writing (other processes
// may open it too) and makes it current, at record 1. Fails, leaving the
// file untouched, when a store with the same canonical path is already open,
// when the file cannot be opened or is not a regular file, or when it does
// not have the layout above: wrong magic, a newer version, a negative count,
// a next id or record length that is not positive, a record too short for its
// id, no fields, a field outside the record or overlapping the id, a text
// field of width 0, a field name not terminated within 17 bytes, descriptors
// cut short by the end of the file, or limits above exceeded. A file holding
// fewer whole records than its count says is opened with the count lowered to
// the whole records (the header is corrected by the next change).
//
// A file this process may read but not write (its permissions, a read-only
// file system) is opened for reading only: it reads as any store and refuses
// every change (StoreReadOnly).
bool OpenStore(const std::string& path);

// Why the last OpenStore failed: the errno of finding or opening the file
// (EBUSY: a store of that path is open already), kStoreLayoutRefused for a
// file that does not have the layout above; 0 after a success.
inline constexpr int kStoreLayoutRefused = -1;
int LastOpenStoreError();

// The current store was opened for reading only; StoreWriteError is the
// errno that refused writing. False and 0 without a current store.
bool StoreReadOnly();
int StoreWriteError();

// Closes the current store (and gives up its lock); afterwards no store is
// current. Without one: nothing.
void CloseStore();

// Closes every open store, current or not.
void CloseAllStores();

// Makes the current store this process's to change, as every change does
// first. False without a store, for a store opened for reading only, while
// another process holds the store's
// lock, and when the store's file was replaced by another process since it
// was last read here (GoFirstRecord reads it again).
bool LockStoreForChanges();

// Record 1 becomes current, also in an empty store. In a store this process
// does not hold for changes, records another process added and a file it
// rewrote are read from here on.
void GoFirstRecord();

// The record count, marked records included; 0 without a current store.
int32_t RecordCount();

// The current record's number (count + 1 after the last record); 0 without
// a current store.
int32_t RecordNumber();

// From record k to k + 1 (the position after the last record when k is the
// count). Fails in an empty store, after the last record and without a store.
bool SkipRecord();

// Record n becomes current, n limited to 1 ... count (1 in an empty store).
void GoToRecord(int32_t n);

// Appends a record with the next id and all field bytes zero, raises the
// count and the next id, and makes the new record current. The file's header
// counts the record once its field is written, or at the next change or the
// close: an interruption before that leaves the store as it was.
bool AddBlankRecord();

// The text of the named field (letter case aside) in the current record, up
// to its first zero byte or its whole width. The empty text at a position
// without a record, for a field the store lacks or that is not text, and
// without a store. Marked records read normally.
std::string ReadField(std::string_view fieldName);

// Stores `text` (up to its first zero byte, cut to the field's width) in the
// named field of the current record. Fails at a position without a record
// and for a field the store lacks or that is not text. In a record just
// added it is written in place; any other record changes by a rewrite of the
// whole store (see PurgeDeleted).
bool WriteField(std::string_view fieldName, std::string_view text);

// Marks the current record for deletion; the count and the position stay.
// Fails at a position without a record. The mark is kept in memory and
// reaches the file with the next PurgeDeleted (which removes the record) or
// at the close, so a delete interrupted between its marks and its purge
// leaves the file as it was.
bool MarkDeleted();

// Removes every marked record, closing up the record numbers, and makes
// record 1 current. The new content is written to a file beside the store
// and renamed over it, so an interruption leaves either the old or the new
// store, both complete. When nothing is marked the file is left alone.
bool PurgeDeleted();

}  // namespace dirmon
