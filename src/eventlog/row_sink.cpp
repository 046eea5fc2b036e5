/*
 * Builds each ListRow as a single heap block and moves rows from producer threads to one consumer
 * through RowSink. A constructor calls Fill, which copies the time, the path parts and, when
 * given, the process (pid, exe size, comm size, comm, exe) into one allocation. Rename rows
 * reserve a leading 4-byte old-path size, which OldPath and NewPath read back. Append pushes under
 * the mutex and runs the wake hook once per batch; Drain or TakeNew swaps the pending vector out
 * and clears the outstanding flag. Each change to m_total is published through PublishCountLocked.
 */
#include "eventlog/row_sink.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/globals.h"
#include "text/utf8.h"

namespace dirmon {

// A reconstructed EventsLost row falls through to the plain switch and gets kEventsLostText; the
// constructor also clears the flag for that kind.
std::string_view KindText(RowKind kind, bool reconstructed) {
  if (reconstructed) {
    switch (kind) {
      case RowKind::Created: return kCreatedFoundText;
      case RowKind::Deleted: return kDeletedFoundText;
      case RowKind::Modified: return kModifiedFoundText;
      case RowKind::Renamed: return kRenamedFoundText;
      case RowKind::EventsLost: break;
    }
  }
  switch (kind) {
    case RowKind::Created: return kCreatedText;
    case RowKind::Deleted: return kDeletedText;
    case RowKind::Modified: return kModifiedText;
    case RowKind::Renamed: return kRenamedText;
    case RowKind::EventsLost: return kEventsLostText;
  }
  // Reached only for a value outside the enumerators: an empty view.
  return {};
}

std::string ProcessText(int32_t pid, std::string_view comm) {
  // Pid 0 means not known, so a command name alone still yields empty text.
  if (pid == 0) return {};
  std::string text = comm.empty() ? std::string() : DisplayName(comm) + " ";
  return text + "(" + std::to_string(pid) + ")";
}

namespace {
// The old path's size of a rename row built from its path text alone: the
// two paths are not known apart, and both stand for the whole text.
constexpr uint32_t kUnsplitRename = std::numeric_limits<uint32_t>::max();
}  // namespace

ListRow::ListRow(std::string_view time, RowKind kind, std::string_view path, bool reconstructed,
                     const ChangeProcess* process)
    : m_kind(kind), m_reconstructed(reconstructed && kind != RowKind::EventsLost) {
  if (kind != RowKind::Renamed) {
    Fill(time, {path}, 0, process);
    return;
  }
  // The 4-byte head is reserved here too, so Text() skips it for every rename row; the
  // kUnsplitRename marker makes OldPath and NewPath both return the whole path.
  Fill(time, {path}, kOldSizeBytes, process);
  // m_text stays null when the time and path are empty and there is no process (Fill returns at
  // total 0); OldPath then returns Path() without reading a head.
  if (m_text) std::memcpy(m_text.get(), &kUnsplitRename, sizeof kUnsplitRename);
}

ListRow::ListRow(std::string_view time, std::string_view oldPath, std::string_view newPath,
                     bool reconstructed, const ChangeProcess* process)
    : m_kind(RowKind::Renamed), m_reconstructed(reconstructed) {
  Fill(time, {oldPath, kRenameArrow, newPath}, kOldSizeBytes, process);
  if (!m_text) return;
  // Clamped because Fill caps the joined path at the uint32 maximum; with old "/w/a" and new
  // "/w/b" this stores 4 of a 10-byte path.
  const uint32_t oldSize = static_cast<uint32_t>(std::min(oldPath.size(), size_t{m_pathSize}));
  std::memcpy(m_text.get(), &oldSize, sizeof oldSize);
}

void ListRow::Fill(std::string_view time, std::initializer_list<std::string_view> pathParts, size_t head,
                     const ChangeProcess* process) {
  // A time text is a few dozen bytes and a path a few thousand at most; the
  // limits only keep the sizes within their fields.
  time = time.substr(0, std::numeric_limits<uint8_t>::max());
  size_t pathSize = 0;
  for (std::string_view part : pathParts) pathSize += part.size();
  // Keeps m_pathSize within its field; the copy loop below stops at this same count.
  pathSize = std::min<size_t>(pathSize, std::numeric_limits<uint32_t>::max());
  m_timeSize = static_cast<uint8_t>(time.size());
  m_pathSize = static_cast<uint32_t>(pathSize);
  std::string_view comm, exe;
  if (process != nullptr) {
    comm = std::string_view(process->comm).substr(0, std::numeric_limits<uint8_t>::max());
    exe = std::string_view(process->exe).substr(0, std::numeric_limits<uint32_t>::max());
  }
  const size_t processBytes = process != nullptr ? kProcessHeadBytes + comm.size() + exe.size() : 0;
  const size_t total = time.size() + pathSize + processBytes;
  // With nothing to store, m_text stays null and Time() and Path() are empty views of size 0.
  if (total == 0) return;
  // The head bytes are left unwritten here; the constructors write the old-path size after Fill
  // returns.
  m_text.reset(new char[head + total]);
  char* out = m_text.get() + head;
  std::memcpy(out, time.data(), time.size());
  out += time.size();
  size_t left = pathSize;
  for (std::string_view part : pathParts) {
    const size_t n = std::min(left, part.size());
    std::memcpy(out, part.data(), n);
    out += n;
    left -= n;
  }
  if (process == nullptr) return;
  m_hasProcess = true;
  // The block after the path holds the pid (4 bytes), the exe size (4), the comm size (1), then
  // comm and exe; kProcessHeadBytes is 9, and the readers below use these offsets.
  const uint32_t exeSize = static_cast<uint32_t>(exe.size());
  const auto commSize = static_cast<uint8_t>(comm.size());
  std::memcpy(out, &process->pid, sizeof process->pid);
  out += sizeof process->pid;
  std::memcpy(out, &exeSize, sizeof exeSize);
  out += sizeof exeSize;
  *out++ = static_cast<char>(commSize);
  std::memcpy(out, comm.data(), comm.size());
  out += comm.size();
  std::memcpy(out, exe.data(), exe.size());
}

int32_t ListRow::ProcessId() const {
  if (!m_hasProcess) return 0;
  int32_t pid;
  std::memcpy(&pid, ProcessHead(), sizeof pid);
  return pid;
}

std::string_view ListRow::ProcessName() const {
  if (!m_hasProcess) return {};
  const char* head = ProcessHead();
  // The comm size is the header's last byte, at offset 8, read through uint8_t so sizes 128 to 255
  // stay positive.
  return {head + kProcessHeadBytes, static_cast<uint8_t>(head[kProcessHeadBytes - 1])};
}

std::string_view ListRow::ProcessPath() const {
  if (!m_hasProcess) return {};
  const char* head = ProcessHead();
  uint32_t exeSize;
  std::memcpy(&exeSize, head + sizeof(int32_t), sizeof exeSize);
  // The exe follows the header and the comm: comm "touch" (5 bytes) puts it at head + 9 + 5 = 14.
  return {head + kProcessHeadBytes + static_cast<uint8_t>(head[kProcessHeadBytes - 1]), exeSize};
}

std::string ListRow::ProcessText() const {
  return m_hasProcess ? dirmon::ProcessText(ProcessId(), ProcessName()) : std::string();
}

std::string_view ListRow::OldPath() const {
  const std::string_view path = Path();
  if (m_kind != RowKind::Renamed || !m_text) return path;
  uint32_t oldSize = 0;
  std::memcpy(&oldSize, m_text.get(), sizeof oldSize);
  // The marker value means the two paths are not known apart, so the whole text stands for the old
  // path.
  return oldSize == kUnsplitRename ? path : path.substr(0, oldSize);
}

std::string_view ListRow::NewPath() const {
  const std::string_view path = Path();
  if (m_kind != RowKind::Renamed || !m_text) return path;
  const std::string_view oldPath = OldPath();
  // An old size equal to the whole path (the unsplit case) makes NewPath the whole path as well.
  if (oldPath.size() == path.size()) return path;
  // Skips the old path and the two arrow bytes: 4 + 2 = 6 leaves "/w/b"; min keeps the offset in
  // range when clamping cut the text short.
  return path.substr(std::min(path.size(), oldPath.size() + kRenameArrow.size()));
}

std::string ListRow::CellText(int column) const {
  switch (column) {
    case kTimeColumn: return std::string(Time());
    case kKindColumn: return std::string(KindText());
    case kPathColumn: return std::string(Path());
    case kProcessColumn: return ProcessText();
    default: return {};
  }
}

namespace {
// A rename row shows "old->new": an arrow inside either name is shown with
// its ">" as the byte escape "\x3E", so the one arrow left is the separator.
// Read back as escapes, the text still gives the name's exact bytes.
std::string WithArrowsEscaped(std::string shown) {
  // "a->b" becomes "a-\x3Eb"; stepping past the 4-byte escape, which holds no arrow, resumes the
  // search after it.
  for (size_t at = shown.find(kRenameArrow); at != std::string::npos; at = shown.find(kRenameArrow, at)) {
    shown.replace(at + 1, 1, "\\x3E");
    at += 1 + 4;
  }
  return shown;
}
}  // namespace

std::string ListRow::DisplayPath() const {
  if (m_kind != RowKind::Renamed) return DisplayName(Path());
  const std::string_view oldPath = OldPath();
  // For an unsplit rename the whole text is shown as one name, its arrows unchanged.
  if (oldPath.size() == Path().size()) return DisplayName(Path());
  return WithArrowsEscaped(DisplayName(oldPath)).append(kRenameArrow).append(WithArrowsEscaped(DisplayName(NewPath())));
}

std::string ListRow::PathAsText() const {
  if (m_kind != RowKind::Renamed) return NameAsText(Path());
  const std::string_view oldPath = OldPath();
  if (oldPath.size() == Path().size()) return NameAsText(Path());
  return NameAsText(oldPath).append(kRenameArrow).append(NameAsText(NewPath()));
}

std::string ListRow::LineText(ProcessForm form) const {
  const std::string_view kind = KindText();
  std::string line;
  // Only an estimate: escapes in DisplayPath and the process part can grow the line past it.
  line.reserve(m_timeSize + kind.size() + m_pathSize + 3);
  line.append(Time()).append(",").append(kind).append(",").append(DisplayPath());
  if (!m_hasProcess) return line;
  if (form == ProcessForm::Fields) {
    line.append(",").append(std::to_string(ProcessId())).append(",").append(DisplayName(ProcessName()));
    line.append(",").append(DisplayName(ProcessPath()));
  } else if (const std::string process = ProcessText(); !process.empty()) {
    line.append(",").append(process);
  }
  return line;
}

RowSink::RowSink(std::atomic<int32_t>* rowCounter) : m_rowCounter(rowCounter) {}

RowSink::~RowSink() = default;

void RowSink::PublishCountLocked() {
  if (m_rowCounter != nullptr) {
    const int64_t limit = std::numeric_limits<int32_t>::max();
    // m_total is int64, so the published int32 value is clamped at its maximum.
    m_rowCounter->store(static_cast<int32_t>(std::min(m_total, limit)), std::memory_order_release);
  }
}

void RowSink::Append(ListRow row) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending.push_back(std::move(row));
  ++m_total;
  PublishCountLocked();
  // Only the first Append after a Drain or TakeNew runs the hook; later ones see the flag and skip
  // it.
  if (!m_wakeOutstanding) {
    m_wakeOutstanding = true;
    if (m_wakeHook) m_wakeHook();
  }
}

void RowSink::SetWakeHook(std::function<void()> hook) {
  std::function<void()> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::exchange(m_wakeHook, std::move(hook));
    // A new consumer has not been told about rows that are already waiting.
    if (m_wakeHook && !m_pending.empty()) {
      m_wakeOutstanding = true;
      m_wakeHook();
    }
  }
  // `old` is destroyed here, outside the lock: it may own resources whose
  // release takes time.
}

int32_t RowSink::TotalRows() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int32_t>(std::min<int64_t>(m_total, std::numeric_limits<int32_t>::max()));
}

size_t RowSink::Drain(const std::function<void(size_t first, size_t count)>& aboutToAdd) {
  // The emptied vector goes back as the next pending queue, so appends
  // under the lock rarely have to grow it.
  m_spare.clear();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is cleared under the same lock as the swap, so any row appended afterwards triggers
    // a fresh wake-up.
    m_spare.swap(m_pending);
    m_wakeOutstanding = false;
  }
  const size_t count = m_spare.size();
  if (count == 0) return 0;
  // `first` is the visible count before adding: 7 visible and 3 pending give aboutToAdd(7, 3).
  // m_total is unchanged, since the rows stay counted as visible.
  if (aboutToAdd) aboutToAdd(m_rows.size(), count);
  for (ListRow& row : m_spare) m_rows.push_back(std::move(row));
  return count;
}

std::vector<ListRow> RowSink::TakeNew() {
  std::vector<ListRow> batch;
  std::lock_guard<std::mutex> lock(m_mutex);
  batch.swap(m_pending);
  m_wakeOutstanding = false;
  // Handed-over rows leave the count, unlike Drain, which keeps them counted.
  m_total -= static_cast<int64_t>(batch.size());
  PublishCountLocked();
  return batch;
}

const ListRow* RowSink::Row(int64_t index) const {
  // The negative check comes first, so the cast to unsigned is used only for non-negative indexes.
  if (index < 0 || static_cast<uint64_t>(index) >= m_rows.size()) return nullptr;
  return &m_rows[static_cast<size_t>(index)];
}

std::string RowSink::CellText(int64_t row, int column) const {
  const ListRow* found = Row(row);
  return found == nullptr ? std::string() : found->CellText(column);
}

bool RowSink::DeleteRow(int64_t index) {
  if (Row(index) == nullptr) return false;
  // m_rows belongs to the consumer alone, so only the count update takes the mutex.
  m_rows.erase(m_rows.begin() + index);
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_total;
  PublishCountLocked();
  return true;
}

void RowSink::Clear() {
  std::vector<ListRow> pending;
  std::deque<ListRow> visible;
  // Visible rows are swapped out without the lock; both vectors are destroyed at scope end, after
  // it is released.
  visible.swap(m_rows);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pending.swap(m_pending);
    m_wakeOutstanding = false;
    m_total = 0;
    PublishCountLocked();
  }
  // Both sets of rows are released here, without holding the lock.
}

RowSink& ListRows() {
  // A function-local static, built on the first call and counted into RowCursor.
  static RowSink list(&RowCursor);
  return list;
}

}  // namespace dirmon
