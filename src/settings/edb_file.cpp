#include "settings/edb_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "settings/file_io.h"
#include "settings/name_compare.h"

namespace dirmon {

namespace {

using dirmon::CreateSiblingTemp;
using dirmon::RemoveStaleTemporaries;
using dirmon::WriteAt;
using dirmon::WriteStep;

constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kCountOffset = 16;
constexpr std::size_t kNextIdOffset = 20;
constexpr std::size_t kRecordLengthOffset = 24;
constexpr std::size_t kFieldCountOffset = kStoreHeaderSize;
constexpr std::size_t kDescriptorsOffset = kStoreHeaderSize + 4;
constexpr std::size_t kFieldNameSize = 20;
constexpr std::size_t kFieldNameMaxTerminator = 17;  // the zero lies within these bytes
constexpr std::size_t kFieldTypeOffset = 20;
constexpr std::size_t kFieldOffsetOffset = 24;
constexpr std::size_t kFieldWidthOffset = 28;
constexpr int32_t kRecordIdSize = 4;

int32_t GetInt32(const unsigned char* bytes) {
  uint32_t value = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                   (uint32_t{bytes[3]} << 24);
  return static_cast<int32_t>(value);
}

void PutInt32(unsigned char* bytes, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

struct Field {
  std::string name;
  int32_t type = 0;
  int32_t offset = 0;
  int32_t width = 0;
};

struct Store {
  std::string path;  // canonical
  int fd = -1;
  dev_t device = 0;  // of the file open as fd
  ino_t inode = 0;
  // Header and descriptors as read, the source of a rewritten file.
  std::vector<unsigned char> prefix;
  std::vector<Field> fields;
  int32_t count = 0;  // in memory: counts a pending record
  int32_t nextId = 0;
  int32_t recordLength = 0;
  int32_t current = 1;
  // This process holds the store's lock (flock on the open file) and is the
  // one writer of the store until it closes it.
  bool locked = false;
  // The file could be opened for reading only: the store is read and never
  // changed. writeError is the errno of the open for writing.
  bool readOnly = false;
  int writeError = 0;
  // The last record was added but the header in the file does not count it
  // yet: it becomes part of the store when its field is written (or at the
  // next change or the close), so an interruption in between never leaves a
  // blank entry behind.
  bool pendingAdd = false;
  // Records marked for deletion by this process and not yet purged. The
  // marks reach the file with the purge that removes the records (or at the
  // close), so a delete cut short between its marks and its purge leaves
  // the file as it was, instead of marks that a later purge would act on.
  std::set<int32_t> pendingMarks;

  ~Store() {
    if (fd >= 0) ::close(fd);
  }
  int64_t DataStart() const { return static_cast<int64_t>(prefix.size()); }
  int64_t RecordOffset(int32_t number) const {
    return DataStart() + int64_t{number - 1} * recordLength;
  }
  bool AtRecord() const { return current >= 1 && current <= count; }

  // Read-ahead over the records: a walk reads them one after another (the
  // filter list's refresh reads every entry), and one system call per record
  // made a store of a million entries take seconds. Our own writes go
  // through it; it is dropped when a walk starts over, so what other
  // processes wrote meanwhile is seen from then on.
  std::vector<unsigned char> readAhead;
  int64_t readAheadStart = -1;

  bool Read(void* buffer, std::size_t size, int64_t offset) {
    if (readAheadStart < 0 || offset < readAheadStart ||
        offset + static_cast<int64_t>(size) > readAheadStart + static_cast<int64_t>(readAhead.size())) {
      FillReadAhead(offset, size);
    }
    if (readAheadStart >= 0 && offset >= readAheadStart &&
        offset + static_cast<int64_t>(size) <= readAheadStart + static_cast<int64_t>(readAhead.size())) {
      std::memcpy(buffer, readAhead.data() + (offset - readAheadStart), size);
      return true;
    }
    return dirmon::ReadAt(fd, buffer, size, offset);
  }

  bool Write(const void* buffer, std::size_t size, int64_t offset) {
    if (!dirmon::WriteAt(fd, buffer, size, offset)) {
      DropReadAhead();
      return false;
    }
    // Keep the overlapping part of the read-ahead equal to the file.
    const int64_t end = offset + static_cast<int64_t>(size);
    const int64_t aheadEnd = readAheadStart + static_cast<int64_t>(readAhead.size());
    if (readAheadStart >= 0 && offset < aheadEnd && end > readAheadStart) {
      const int64_t from = std::max(offset, readAheadStart);
      const int64_t to = std::min(end, aheadEnd);
      std::memcpy(readAhead.data() + (from - readAheadStart),
                  static_cast<const unsigned char*>(buffer) + (from - offset),
                  static_cast<std::size_t>(to - from));
    }
    return true;
  }

  void DropReadAhead() {
    readAheadStart = -1;
    readAhead.clear();
  }

 private:
  static constexpr std::size_t kReadAheadBytes = 256 * 1024;

  void FillReadAhead(int64_t offset, std::size_t size) {
    DropReadAhead();
    if (offset < DataStart() || recordLength <= 0) return;
    // From the start of the record that holds `offset`, whole records only.
    const int64_t start = offset - (offset - DataStart()) % recordLength;
    const int64_t records = std::max<int64_t>(1, static_cast<int64_t>(kReadAheadBytes) / recordLength);
    const std::size_t want = std::max<std::size_t>(static_cast<std::size_t>(records * recordLength),
                                                   static_cast<std::size_t>(offset - start) + size);
    readAhead.resize(want);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, readAhead.data() + got, want - got, start + static_cast<int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    readAhead.resize(got);
    readAheadStart = start;
  }

 public:
  const Field* FindTextField(std::string_view name) const {
    for (const Field& field : fields) {
      if (dirmon::SameName(field.name, name)) {
        return field.type == kFieldTypeText ? &field : nullptr;
      }
    }
    return nullptr;
  }
};

// Window thread only (see the header).
std::vector<std::unique_ptr<Store>> g_stores;
Store* g_current = nullptr;
int g_openError = 0;

// What keeps a file from being opened for writing while it may still be
// read: its permissions, a read-only file system.
bool ReadableAnyway(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY; }

// Opens the store's file for reading and writing, or for reading only when
// writing is refused (then `*writeError` holds why). -1 with errno set.
int OpenStoreFile(const std::string& path, bool readOnly, int* writeError) {
  // O_NONBLOCK: a pipe under the store's name must not block the open; the
  // layout check then refuses it as not a regular file.
  constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = readOnly ? -1 : ::open(path.c_str(), O_RDWR | kFlags);
  if (fd >= 0 || (!readOnly && !ReadableAnyway(errno))) return fd;
  const int refused = readOnly ? *writeError : errno;
  fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd >= 0) *writeError = refused;
  return fd;
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Reads and checks the header and descriptors of an open file. Nothing is
// written, and nothing is allocated beyond what the file size and the limits
// allow.
std::unique_ptr<Store> ReadLayout(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int64_t fileSize = info.st_size;
  if (fileSize < static_cast<int64_t>(kDescriptorsOffset)) return nullptr;

  unsigned char header[kDescriptorsOffset];
  if (!dirmon::ReadAt(fd, header, sizeof header, 0)) return nullptr;
  if (std::memcmp(header, kStoreMagic.data(), kStoreMagic.size()) != 0) return nullptr;
  if (static_cast<uint32_t>(GetInt32(header + kVersionOffset)) > kStoreVersion) return nullptr;

  auto store = std::make_unique<Store>();
  store->count = GetInt32(header + kCountOffset);
  store->nextId = GetInt32(header + kNextIdOffset);
  store->recordLength = GetInt32(header + kRecordLengthOffset);
  const int32_t fieldCount = GetInt32(header + kFieldCountOffset);
  if (store->count < 0 || store->nextId <= 0) return nullptr;
  if (store->recordLength < kRecordIdSize || store->recordLength > kStoreMaxRecordLength) {
    return nullptr;
  }
  if (fieldCount <= 0 || fieldCount > kStoreMaxFields) return nullptr;
  const int64_t dataStart =
      static_cast<int64_t>(kDescriptorsOffset) + int64_t{fieldCount} * kFieldDescriptorSize;
  if (dataStart > fileSize) return nullptr;

  store->prefix.resize(static_cast<std::size_t>(dataStart));
  std::memcpy(store->prefix.data(), header, sizeof header);
  if (!dirmon::ReadAt(fd, store->prefix.data() + kDescriptorsOffset,
                      store->prefix.size() - kDescriptorsOffset, kDescriptorsOffset)) {
    return nullptr;
  }
  for (int32_t i = 0; i < fieldCount; ++i) {
    const unsigned char* d = store->prefix.data() + kDescriptorsOffset + i * kFieldDescriptorSize;
    const void* zero = std::memchr(d, 0, kFieldNameMaxTerminator);
    if (zero == nullptr) return nullptr;
    Field field;
    field.name.assign(reinterpret_cast<const char*>(d),
                      static_cast<const unsigned char*>(zero) - d);
    field.type = GetInt32(d + kFieldTypeOffset);
    field.offset = GetInt32(d + kFieldOffsetOffset);
    field.width = GetInt32(d + kFieldWidthOffset);
    // A field must lie inside the record and after its id, or a write to it
    // would change the id or the next record.
    if (field.offset < kRecordIdSize || field.width < 0) return nullptr;
    if (field.type == kFieldTypeText && field.width == 0) return nullptr;
    if (int64_t{field.offset} + field.width > store->recordLength) return nullptr;
    store->fields.push_back(std::move(field));
  }
  static_assert(kFieldNameSize >= kFieldNameMaxTerminator);

  const int64_t wholeRecords = (fileSize - dataStart) / store->recordLength;
  if (wholeRecords < store->count) store->count = static_cast<int32_t>(wholeRecords);
  store->device = info.st_dev;
  store->inode = info.st_ino;
  return store;
}

// Takes over the file, fields and counts of `fresh`, a new reading of the
// store's file; the path, the position and the lock state stay.
void Adopt(Store& store, std::unique_ptr<Store> fresh, int fd) {
  if (store.fd >= 0 && store.fd != fd) ::close(store.fd);
  store.fd = fd;
  store.device = fresh->device;
  store.inode = fresh->inode;
  store.prefix = std::move(fresh->prefix);
  store.fields = std::move(fresh->fields);
  store.count = fresh->count;
  store.nextId = fresh->nextId;
  store.recordLength = fresh->recordLength;
  store.DropReadAhead();
  store.current = std::clamp(store.current, 1, store.count + 1);
}

// True when the name still leads to the file this store has open.
bool StillThere(const Store& store) {
  struct stat info {};
  return ::stat(store.path.c_str(), &info) == 0 && info.st_dev == store.device &&
         info.st_ino == store.inode;
}

// Brings the store up to what its file holds now: another process may have
// added records, or replaced the file (its removals are written as a new
// file renamed over the old one). For a store this process does not write.
void Resync(Store& store) {
  if (!StillThere(store)) {
    int writeError = store.writeError;
    int fd = OpenStoreFile(store.path, store.readOnly, &writeError);
    if (fd < 0) return;
    std::unique_ptr<Store> fresh = ReadLayout(fd);
    if (!fresh) {
      ::close(fd);
      return;
    }
    Adopt(store, std::move(fresh), fd);
    return;
  }
  std::unique_ptr<Store> fresh = ReadLayout(store.fd);
  if (fresh) Adopt(store, std::move(fresh), store.fd);
}

// Writes the count and the next id into the header, one write of their 8
// adjacent bytes.
bool WriteCounts(Store& store, int32_t count, int32_t nextId) {
  unsigned char bytes[8];
  PutInt32(bytes, count);
  PutInt32(bytes + 4, nextId);
  static_assert(kNextIdOffset == kCountOffset + 4);
  return store.Write(bytes, sizeof bytes, kCountOffset);
}

bool ReadRecordId(Store& store, int32_t number, int32_t* id) {
  unsigned char bytes[kRecordIdSize];
  if (!store.Read(bytes, sizeof bytes, store.RecordOffset(number))) return false;
  *id = GetInt32(bytes);
  return true;
}

// Makes the store this process's to change. The lock is an flock on the
// open file, held until the store is closed; a rewrite locks its new file
// before renaming it into place, so the lock passes on with the name.
// Refused when another process holds it, and when the name now leads to
// another file than the one read (another process rewrote the store since):
// the records this process knows by number may then be other records.
bool Claim(Store& store) {
  if (store.locked) return true;
  if (store.readOnly) return false;
  if (::flock(store.fd, LOCK_EX | LOCK_NB) != 0) return false;
  if (!StillThere(store)) {
    ::flock(store.fd, LOCK_UN);
    return false;
  }
  // Records added by another process since the last reading count as well;
  // appending never renumbers, so every number known here still holds.
  std::unique_ptr<Store> fresh = ReadLayout(store.fd);
  if (!fresh) {
    ::flock(store.fd, LOCK_UN);
    return false;
  }
  Adopt(store, std::move(fresh), store.fd);
  store.locked = true;
  return true;
}

// Writes the header's count for a pending record: from here on it is part
// of the store.
bool CommitPending(Store& store) {
  if (!store.pendingAdd) return true;
  if (!WriteCounts(store, store.count, store.nextId)) return false;
  store.pendingAdd = false;
  WriteStep("store:added");
  return true;
}

// Writes the store anew beside itself, leaving out the marked records when
// `dropMarked`, with `edit` applied to the bytes of record `editNumber`
// (none when 0), and renames it over the store. Whatever happens before the
// rename leaves the old file whole, and the rename replaces it in one step.
template <typename Edit>
bool Rewrite(Store& store, bool dropMarked, int32_t editNumber, Edit edit) {
  struct stat info {};
  if (::fstat(store.fd, &info) != 0) return false;
  std::string tempPath;
  int fd = CreateSiblingTemp(store.path, info.st_mode & 07777, &tempPath);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, info.st_mode & 07777) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  int32_t kept = 0;
  std::vector<unsigned char> record(static_cast<std::size_t>(store.recordLength));
  // The kept records are gathered and written a large piece at a time.
  std::vector<unsigned char> out;
  int64_t outStart = store.RecordOffset(1);
  constexpr std::size_t kWriteBytes = 1024 * 1024;
  for (int32_t number = 1; ok && number <= store.count; ++number) {
    ok = store.Read(record.data(), record.size(), store.RecordOffset(number));
    if (!ok || (dropMarked && (GetInt32(record.data()) < 0 || store.pendingMarks.count(number) != 0))) {
      continue;
    }
    if (number == editNumber) edit(record.data());
    ++kept;
    out.insert(out.end(), record.begin(), record.end());
    if (out.size() >= kWriteBytes) {
      ok = WriteAt(fd, out.data(), out.size(), outStart);
      outStart += static_cast<int64_t>(out.size());
      out.clear();
    }
  }
  if (ok && !out.empty()) ok = WriteAt(fd, out.data(), out.size(), outStart);
  std::vector<unsigned char> prefix = store.prefix;
  PutInt32(prefix.data() + kCountOffset, kept);
  PutInt32(prefix.data() + kNextIdOffset, store.nextId);
  if (ok) ok = WriteAt(fd, prefix.data(), prefix.size(), 0);
  if (ok) ok = ::fdatasync(fd) == 0;
  struct stat written {};
  if (ok) ok = ::fstat(fd, &written) == 0;
  if (ok) WriteStep("store:rewrite-synced");
  if (ok) ok = ::rename(tempPath.c_str(), store.path.c_str()) == 0;
  if (!ok) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    return false;
  }
  WriteStep("store:rewrite-renamed");
  ::close(store.fd);  // releases the lock on the old file
  store.fd = fd;
  store.device = written.st_dev;
  store.inode = written.st_ino;
  store.DropReadAhead();
  store.prefix = std::move(prefix);
  store.count = kept;
  return true;
}

// Whether a change may go ahead: the store is this process's and an added
// record is no longer pending.
bool ReadyToChange(Store* store) {
  return store != nullptr && Claim(*store) && CommitPending(*store);
}

}  // namespace

bool OpenStore(const std::string& path) {
  g_openError = 0;
  std::string canonical = CanonicalPath(path);
  if (canonical.empty()) {
    g_openError = errno != 0 ? errno : ENOENT;
    return false;
  }
  for (const auto& store : g_stores) {
    if (store->path == canonical) {
      g_openError = EBUSY;
      return false;
    }
  }
  // What killed processes left of their rewrites goes first.
  RemoveStaleTemporaries(canonical);
  int writeError = 0;
  int fd = OpenStoreFile(canonical, false, &writeError);
  if (fd < 0) {
    g_openError = errno;
    return false;
  }
  std::unique_ptr<Store> store = ReadLayout(fd);
  if (!store) {
    ::close(fd);
    g_openError = kStoreLayoutRefused;
    return false;
  }
  store->fd = fd;
  store->path = std::move(canonical);
  store->current = 1;
  store->readOnly = writeError != 0;
  store->writeError = writeError;
  g_current = store.get();
  g_stores.push_back(std::move(store));
  return true;
}

int LastOpenStoreError() { return g_openError; }

bool StoreReadOnly() { return g_current != nullptr && g_current->readOnly; }

int StoreWriteError() { return g_current != nullptr ? g_current->writeError : 0; }

// Writes the marks still pending into the file, as MarkDeleted promises.
void WriteMarks(Store& store) {
  for (int32_t number : store.pendingMarks) {
    int32_t id = 0;
    if (!ReadRecordId(store, number, &id) || id <= 0) continue;
    unsigned char bytes[kRecordIdSize];
    PutInt32(bytes, -id);
    store.Write(bytes, sizeof bytes, store.RecordOffset(number));
  }
  store.pendingMarks.clear();
}

void CloseStore() {
  if (g_current == nullptr) return;
  CommitPending(*g_current);
  WriteMarks(*g_current);
  std::erase_if(g_stores, [](const auto& store) { return store.get() == g_current; });
  g_current = nullptr;
}

void CloseAllStores() {
  for (const auto& store : g_stores) {
    CommitPending(*store);
    WriteMarks(*store);
  }
  g_current = nullptr;
  g_stores.clear();
}

bool LockStoreForChanges() { return g_current != nullptr && Claim(*g_current); }

void GoFirstRecord() {
  if (g_current == nullptr) return;
  g_current->current = 1;
  g_current->DropReadAhead();
  // A walk from the start shows what the file holds now, when another
  // process may be writing it.
  if (!g_current->locked) Resync(*g_current);
}

int32_t RecordCount() { return g_current != nullptr ? g_current->count : 0; }

int32_t RecordNumber() { return g_current != nullptr ? g_current->current : 0; }

bool SkipRecord() {
  if (g_current == nullptr || !g_current->AtRecord()) return false;
  ++g_current->current;
  return true;
}

void GoToRecord(int32_t n) {
  if (g_current == nullptr) return;
  g_current->current = std::clamp(n, 1, std::max(g_current->count, 1));
}

bool AddBlankRecord() {
  if (!ReadyToChange(g_current)) return false;
  Store& store = *g_current;
  if (store.count == INT32_MAX || store.nextId == INT32_MAX) return false;
  std::vector<unsigned char> record(static_cast<std::size_t>(store.recordLength), 0);
  PutInt32(record.data(), store.nextId);
  const int32_t number = store.count + 1;
  // Only the record now; the header counts it once its field is written.
  // Until then it lies beyond the count, where every reader ignores it.
  if (!store.Write(record.data(), record.size(), store.RecordOffset(number))) {
    return false;
  }
  store.count = number;
  store.nextId += 1;
  store.current = number;
  store.pendingAdd = true;
  WriteStep("store:blank-written");
  return true;
}

std::string ReadField(std::string_view fieldName) {
  if (g_current == nullptr || !g_current->AtRecord()) return {};
  const Field* field = g_current->FindTextField(fieldName);
  if (field == nullptr) return {};
  std::string bytes(static_cast<std::size_t>(field->width), '\0');
  if (!g_current->Read(bytes.data(), bytes.size(),
                       g_current->RecordOffset(g_current->current) + field->offset)) {
    return {};
  }
  std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

bool WriteField(std::string_view fieldName, std::string_view text) {
  if (g_current == nullptr || !g_current->AtRecord()) return false;
  if (g_current->FindTextField(fieldName) == nullptr || !Claim(*g_current)) return false;
  Store& store = *g_current;
  // Looked up after the claim, which reads the descriptors anew.
  const Field* field = store.FindTextField(fieldName);
  if (field == nullptr || !store.AtRecord()) return false;
  std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  std::string bytes(static_cast<std::size_t>(field->width), '\0');
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
  if (store.pendingAdd && store.current == store.count) {
    // The record just added, still beyond the header's count: written in
    // place, then counted.
    if (!store.Write(bytes.data(), bytes.size(), store.RecordOffset(store.current) + field->offset)) {
      return false;
    }
    WriteStep("store:field-written");
    return CommitPending(store);
  }
  // A record the store already holds: one write in place could be cut short
  // half-way by a kill, so the store is written anew with the change.
  if (!CommitPending(store)) return false;
  return Rewrite(store, false, store.current, [&](unsigned char* record) {
    std::memcpy(record + field->offset, bytes.data(), bytes.size());
  });
}

bool MarkDeleted() {
  if (g_current == nullptr || !g_current->AtRecord()) return false;
  if (!ReadyToChange(g_current)) return false;
  int32_t id = 0;
  if (!ReadRecordId(*g_current, g_current->current, &id)) return false;
  if (id < 0) return true;   // marked already
  if (id == 0) return false;  // no sign left to carry the mark
  g_current->pendingMarks.insert(g_current->current);
  WriteStep("store:marked");
  return true;
}

bool PurgeDeleted() {
  if (!ReadyToChange(g_current)) return false;
  Store& store = *g_current;
  bool anyMarked = !store.pendingMarks.empty();
  for (int32_t number = 1; number <= store.count && !anyMarked; ++number) {
    int32_t id = 0;
    if (!ReadRecordId(store, number, &id)) return false;
    anyMarked = id < 0;
  }
  if (anyMarked && !Rewrite(store, true, 0, [](unsigned char*) {})) return false;
  store.pendingMarks.clear();
  store.current = 1;
  return true;
}

}  // namespace dirmon
