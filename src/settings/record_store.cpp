#include "settings/record_store.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "settings/file_io.h"
#include "settings/name_compare.h"

namespace {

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
  // Header and descriptors as read, the source of a rewritten file.
  std::vector<unsigned char> prefix;
  std::vector<Field> fields;
  int32_t count = 0;
  int32_t nextId = 0;
  int32_t recordLength = 0;
  int32_t current = 1;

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
  return store;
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

}  // namespace

bool OpenStore(const std::string& path) {
  std::string canonical = CanonicalPath(path);
  if (canonical.empty()) return false;
  for (const auto& store : g_stores) {
    if (store->path == canonical) return false;
  }
  // O_NONBLOCK: a pipe under the store's name must not block the open; the
  // layout check then refuses it as not a regular file.
  int fd = ::open(canonical.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  std::unique_ptr<Store> store = ReadLayout(fd);
  if (!store) {
    ::close(fd);
    return false;
  }
  store->fd = fd;
  store->path = std::move(canonical);
  store->current = 1;
  g_current = store.get();
  g_stores.push_back(std::move(store));
  return true;
}

void CloseStore() {
  if (g_current == nullptr) return;
  std::erase_if(g_stores, [](const auto& store) { return store.get() == g_current; });
  g_current = nullptr;
}

void CloseAllStores() {
  g_current = nullptr;
  g_stores.clear();
}

void GoFirstRecord() {
  if (g_current == nullptr) return;
  g_current->current = 1;
  g_current->DropReadAhead();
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
  if (g_current == nullptr) return false;
  Store& store = *g_current;
  if (store.count == INT32_MAX || store.nextId == INT32_MAX) return false;
  std::vector<unsigned char> record(static_cast<std::size_t>(store.recordLength), 0);
  PutInt32(record.data(), store.nextId);
  const int32_t number = store.count + 1;
  // The record first, then the header that counts it: until the header is
  // written the new bytes lie beyond the count and every reader ignores them.
  if (!store.Write(record.data(), record.size(), store.RecordOffset(number))) {
    return false;
  }
  if (!WriteCounts(store, number, store.nextId + 1)) return false;
  store.count = number;
  store.nextId += 1;
  store.current = number;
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
  const Field* field = g_current->FindTextField(fieldName);
  if (field == nullptr) return false;
  std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  std::string bytes(static_cast<std::size_t>(field->width), '\0');
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
  return g_current->Write(bytes.data(), bytes.size(),
                          g_current->RecordOffset(g_current->current) + field->offset);
}

bool MarkDeleted() {
  if (g_current == nullptr || !g_current->AtRecord()) return false;
  int32_t id = 0;
  if (!ReadRecordId(*g_current, g_current->current, &id)) return false;
  if (id < 0) return true;   // marked already
  if (id == 0) return false;  // no sign left to carry the mark
  unsigned char bytes[kRecordIdSize];
  PutInt32(bytes, -id);
  return g_current->Write(bytes, sizeof bytes, g_current->RecordOffset(g_current->current));
}

bool PurgeDeleted() {
  if (g_current == nullptr) return false;
  Store& store = *g_current;
  std::vector<unsigned char> record(static_cast<std::size_t>(store.recordLength));

  bool anyMarked = false;
  for (int32_t number = 1; number <= store.count && !anyMarked; ++number) {
    int32_t id = 0;
    if (!ReadRecordId(store, number, &id)) return false;
    anyMarked = id < 0;
  }
  if (!anyMarked) {
    store.current = 1;
    return true;
  }

  // The store is rebuilt beside itself and renamed into place: whatever
  // happens before the rename leaves the old file whole, and the rename
  // replaces it in one step.
  struct stat info {};
  if (::fstat(store.fd, &info) != 0) return false;
  std::string tempPath;
  int fd = dirmon::CreateSiblingTemp(store.path, info.st_mode & 07777, &tempPath);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, info.st_mode & 07777) == 0;
  int32_t kept = 0;
  // The kept records are gathered and written a large piece at a time.
  std::vector<unsigned char> out;
  int64_t outStart = store.RecordOffset(1);
  constexpr std::size_t kWriteBytes = 1024 * 1024;
  for (int32_t number = 1; ok && number <= store.count; ++number) {
    ok = store.Read(record.data(), record.size(), store.RecordOffset(number));
    if (ok && GetInt32(record.data()) >= 0) {
      ++kept;
      out.insert(out.end(), record.begin(), record.end());
      if (out.size() >= kWriteBytes) {
        ok = dirmon::WriteAt(fd, out.data(), out.size(), outStart);
        outStart += static_cast<int64_t>(out.size());
        out.clear();
      }
    }
  }
  if (ok && !out.empty()) ok = dirmon::WriteAt(fd, out.data(), out.size(), outStart);
  std::vector<unsigned char> prefix = store.prefix;
  PutInt32(prefix.data() + kCountOffset, kept);
  PutInt32(prefix.data() + kNextIdOffset, store.nextId);
  if (ok) ok = dirmon::WriteAt(fd, prefix.data(), prefix.size(), 0);
  if (ok) ok = ::fdatasync(fd) == 0;
  if (ok) ok = ::rename(tempPath.c_str(), store.path.c_str()) == 0;
  if (!ok) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    return false;
  }
  ::close(store.fd);
  store.fd = fd;
  store.DropReadAhead();
  store.prefix = std::move(prefix);
  store.count = kept;
  store.current = 1;
  return true;
}
