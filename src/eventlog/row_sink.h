// The rows of the record list and the sink that carries them from the
// dispatcher thread to whoever shows them.
//
// A row is written whole, in one step: the dispatcher builds a ListRow
// (time text, kind, path) and appends it to a RowSink. Nothing is ever
// written into an existing row, so no event can put its texts into another
// event's row.
//
// RowSink has one consumer, the thread that shows the rows (the window
// thread, or dirmon-log's main thread), and any number of producers:
//
//   producers            pending rows            visible rows
//   Append() ──────────▶ [ mutex-guarded ] ──Drain()──▶ [ consumer only ]
//                                          ──TakeNew()─▶ (handed over)
//
// - Producers never wait for the consumer to do work: the mutex guards only
//   the pending queue and the counters, and every holder does a constant
//   amount of work under it (a push, a swap of two vectors, a counter
//   update). Rows are destroyed outside it.
// - The visible rows belong to the consumer alone, so a list view can read
//   them by index (Row, CellText) for display without any lock, and delete
//   or clear them for the user's commands.
// - Wake-up: the hook set by SetWakeHook runs once when the first row of a
//   batch arrives, on the producer's thread; it runs again only after the
//   consumer has drained. A window posts one queued call from it and drains
//   everything that arrived meanwhile in that call, so a burst of 100,000
//   rows costs a handful of wake-ups, not 100,000 posted events.
// - The optional row counter (RowCursor for the program's record list) is
//   kept equal to the number of rows, pending and visible, under the mutex:
//   appends add 1, DeleteRow subtracts 1, Clear sets 0, TakeNew subtracts
//   what it hands over.
// - Memory: a row is one allocation holding its time and path texts (and the
//   process behind its change, where known) plus a 16-byte handle; the kind
//   is a small code whose text is shared. A row without a process pays
//   nothing for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"

namespace dirmon {

// The kind of change a row records.
enum class RowKind : uint8_t { Created, Deleted, Modified, Renamed, EventsLost };

// Kind texts (column 1).
inline constexpr std::string_view kCreatedText = "文件被创建";
inline constexpr std::string_view kDeletedText = "文件被删除";
inline constexpr std::string_view kModifiedText = "文件被修改";
inline constexpr std::string_view kRenamedText = "文件被重命名";
inline constexpr std::string_view kEventsLostText = "事件丢失";
// The same four for a change found by comparing the tree after lost events.
inline constexpr std::string_view kCreatedFoundText = "文件被创建（补）";
inline constexpr std::string_view kDeletedFoundText = "文件被删除（补）";
inline constexpr std::string_view kModifiedFoundText = "文件被修改（补）";
inline constexpr std::string_view kRenamedFoundText = "文件被重命名（补）";

std::string_view KindText(RowKind kind, bool reconstructed = false);

// Column indexes of a row.
inline constexpr int kTimeColumn = 0;
inline constexpr int kKindColumn = 1;
inline constexpr int kPathColumn = 2;
// The process behind the change, where the watch could tell ("touch (1234)").
inline constexpr int kProcessColumn = 3;

// The process column's text: "touch (1234)", the command name as rows show
// names; "(1234)" when the name is gone; empty for pid 0 (not known).
std::string ProcessText(int32_t pid, std::string_view comm);

// How a row's process is written where the row becomes a line of text.
enum class ProcessForm : uint8_t {
  Shown,   // as its column shows it: ",touch (1234)"
  Fields,  // ",PID,COMM,EXE", the names as rows show them
};

// What stands between the two paths of a rename row's path text.
inline constexpr std::string_view kRenameArrow = "->";

// One row of the record list: the time text, the kind, the path text (for a
// rename "old->new") and the process behind the change where it is known.
// Immutable once built; movable, not copyable.
class ListRow {
 public:
  // `reconstructed`: a change found by comparing the tree after lost events.
  // `process`: copied into the row (its command name cut at 255 bytes).
  ListRow(std::string_view time, RowKind kind, std::string_view path, bool reconstructed = false,
            const ChangeProcess* process = nullptr);
  // A rename row: its path text is oldPath + "->" + newPath, and both paths
  // stay known apart, whatever either of them holds.
  ListRow(std::string_view time, std::string_view oldPath, std::string_view newPath, bool reconstructed = false,
            const ChangeProcess* process = nullptr);
  ListRow(ListRow&&) noexcept = default;
  ListRow& operator=(ListRow&&) noexcept = default;

  std::string_view Time() const { return {Text(), m_timeSize}; }
  RowKind Kind() const { return m_kind; }
  bool Reconstructed() const { return m_reconstructed; }
  std::string_view KindText() const { return dirmon::KindText(m_kind, m_reconstructed); }
  std::string_view Path() const { return {Text() + m_timeSize, m_pathSize}; }
  // The path before and after a rename; both are Path() for any other row.
  std::string_view OldPath() const;
  std::string_view NewPath() const;
  // The process behind the change; false when the watch could not tell.
  bool HasProcess() const { return m_hasProcess; }
  // Its pid (0 when not known), command name and executable's path (empty
  // when not known, or when it had ended before it was looked at).
  int32_t ProcessId() const;
  std::string_view ProcessName() const;
  std::string_view ProcessPath() const;
  // The process column's text (ProcessText); empty when not known.
  std::string ProcessText() const;

  // The text of column 0, 1, 2 or 3; empty for any other column. The path
  // is the bytes exactly, for finding and showing the file.
  std::string CellText(int column) const;
  // The path as the row shows it: each name as itself, but for what could
  // mislead, which shows as an escape (text/utf8.h, DisplayName); a rename
  // shows both paths so, joined by "->", with any "->" inside them shown as
  // "-\x3E" so that the joining arrow is the only one.
  std::string DisplayPath() const;
  // The path as text to paste elsewhere (text/utf8.h, NameAsText): the
  // bytes exactly where they are UTF-8, so it names the file; a rename
  // gives both paths so, joined by "->".
  std::string PathAsText() const;
  // The time, the kind and DisplayPath joined by ",", as the row is copied
  // as a whole and printed by dirmon-log: always one line. A row that knows
  // its process has it after them, in the given form.
  std::string LineText(ProcessForm form = ProcessForm::Shown) const;

 private:
  // A rename row's allocation starts with the old path's size (kOldSizeBytes,
  // native order), so a row stays one allocation and 16 bytes.
  static constexpr size_t kOldSizeBytes = sizeof(uint32_t);
  const char* Text() const {
    return m_kind == RowKind::Renamed && m_text ? m_text.get() + kOldSizeBytes : m_text.get();
  }
  // The process's part of the allocation, after the path: its pid, the
  // sizes of the executable's path (4 bytes) and of the command name (1
  // byte), then the two texts.
  static constexpr size_t kProcessHeadBytes = sizeof(int32_t) + sizeof(uint32_t) + 1;
  void Fill(std::string_view time, std::initializer_list<std::string_view> pathParts, size_t head,
            const ChangeProcess* process);
  const char* ProcessHead() const { return Text() + m_timeSize + m_pathSize; }

  // [old path's size,] the time, the path, [the process]
  std::unique_ptr<char[]> m_text;
  uint32_t m_pathSize = 0;
  uint8_t m_timeSize = 0;
  RowKind m_kind;
  bool m_reconstructed = false;
  bool m_hasProcess = false;
};

class RowSink {
 public:
  // `rowCounter`, when given, is kept equal to the number of rows.
  explicit RowSink(std::atomic<int32_t>* rowCounter = nullptr);
  ~RowSink();
  RowSink(const RowSink&) = delete;
  RowSink& operator=(const RowSink&) = delete;

  // ---- any thread ----

  // Appends a whole row after every row appended before it.
  void Append(ListRow row);

  // Sets the routine run when a row arrives and no wake-up is outstanding
  // (none since the last Drain or TakeNew). It runs on the appending thread
  // while the sink is locked, so it must be quick, must not call into this
  // sink and must not wait for another thread: post a queued call and
  // return. After SetWakeHook returns, the previous hook is no longer running
  // and is never called again. An empty routine removes the hook.
  void SetWakeHook(std::function<void()> hook);

  // Rows pending and visible: what the row counter holds.
  int32_t TotalRows() const;

  // ---- the consumer thread only ----

  // Makes every pending row visible, after the visible ones, and returns how
  // many there were. `aboutToAdd(first, count)` runs when there are some,
  // before they become visible (where a list model announces the insertion).
  size_t Drain(const std::function<void(size_t first, size_t count)>& aboutToAdd = {});

  // Hands over every pending row instead, for a consumer that keeps no rows
  // (they leave the sink and its count).
  std::vector<ListRow> TakeNew();

  // Visible rows, addressed from 0 in the order they were appended.
  size_t RowCount() const { return m_rows.size(); }
  // The row at `index`, or nullptr when there is none (-1 included).
  const ListRow* Row(int64_t index) const;
  // The text of a cell; empty for a missing row or column.
  std::string CellText(int64_t row, int column) const;

  // Removes one visible row; later rows move up by one. False when there is
  // no such row (nothing changes then).
  bool DeleteRow(int64_t index);

  // Removes every row, visible and pending.
  void Clear();

 private:
  void PublishCountLocked();

  mutable std::mutex m_mutex;
  std::vector<ListRow> m_pending;          // guarded by m_mutex
  int64_t m_total = 0;                       // guarded by m_mutex
  bool m_wakeOutstanding = false;            // guarded by m_mutex
  std::function<void()> m_wakeHook;          // guarded by m_mutex
  std::atomic<int32_t>* const m_rowCounter;  // written under m_mutex
  std::deque<ListRow> m_rows;              // consumer thread only
  std::vector<ListRow> m_spare;            // consumer thread only
};

// The program's record list: the sink that ReportEvent writes to and that the
// main window (or dirmon-log) shows. Its counter is RowCursor.
RowSink& ListRows();

}  // namespace dirmon
