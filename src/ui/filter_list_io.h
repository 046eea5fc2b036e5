// The filter list as a text file: code page 936, one entry per line, each
// line ended by CR LF, no byte-order mark and no terminating zero byte.
//
// Export writes the rows as the list shows them. Import adds every line of
// a file to the end of the list, to the filter store and to FilterText. A
// file of a hundred megabytes or a million lines takes seconds to add, so
// the import works in slices of a few milliseconds on the window thread and
// lets the window paint and answer between them; the store is the window
// thread's alone, and no other thread is involved.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

class QTimer;

namespace dirmon {

class FilterRows;
class ReportRows;

// Texts the commands show (UTF-8).
inline constexpr char kExportDoneText[] = "导出成功！";
inline constexpr char kImportDoneText[] = "导入成功！";
inline constexpr char kExportFailedText[] = "导出失败，无法写入文件：";
inline constexpr char kImportFailedText[] = "导入失败，无法读取文件：";
// %1: how many imported entries the filter store could not keep.
inline constexpr char kImportUnstoredText[] =
    "导入的条目中有 %1 条未能存入 list.edb，它们只在本次运行中有效。";

// The line end of the file and the separator the import splits at.
inline constexpr std::string_view kLineEnd = "\r\n";

// An import's progress runs from 0 to this.
inline constexpr int kImportProgressRange = 1000;

// The file's bytes for these rows: each row's column 1 text followed by
// CR LF, in list order; nothing for no rows.
std::string FilterListFileText(const ReportRows& rows);

// Replaces the whole content of the file at `path` (creating it) with
// `bytes`, so that a failure leaves the old content whole. False, with why
// in `reason` (UTF-8), when the file could not be written.
bool WriteFilterListFile(const QString& path, std::string_view bytes, QString* reason);

// Why a file could not be read or written, for an errno value (UTF-8); 0
// stands for a name that is there but is no regular file (a pipe, a device).
QString FileErrorReason(int error);

// One import of a file into the filter list, the current filter store and
// FilterText. Runs on the window thread: Start() does a first slice of the
// work at once and the rest follows from the event loop, each slice ending
// after kSliceTime. The file is read up to its first zero byte before any
// entry is added, so a file that cannot be read adds nothing. The text is
// then split at CR LF (SplitText) a stretch at a time, and each piece, in
// order, becomes a row at the end of the list (shown in full) and a record
// of the store (its first 512 bytes), whose number is the row's value.
// FilterText receives the pieces, each followed by "⊙", when the import
// ends, in one replacement.
class FilterImport : public QObject {
  Q_OBJECT

 public:
  enum class Result {
    Running,
    Done,        // every piece added
    Unreadable,  // the file could not be read: nothing added
    Stopped,     // Stop() came first: the pieces added so far stay
  };

  static constexpr std::chrono::milliseconds kSliceTime{20};

  // `storeOpen`: the window holds the filter store open and current; without
  // it the rows and FilterText still receive the pieces, with the value 0.
  FilterImport(QString path, FilterRows* rows, bool storeOpen, QObject* parent = nullptr);
  // Stops a running import.
  ~FilterImport() override;

  void Start();
  // Adds nothing more; FilterText receives the pieces added so far. No
  // finished() follows. Safe from a reaction to the import's own signals
  // or to the rows it adds.
  void Stop();

  Result GetResult() const { return m_result; }
  const QString& Path() const { return m_path; }
  // Why the file could not be read (UTF-8), for Unreadable.
  const QString& Reason() const { return m_reason; }
  // Entries added to the list and FilterText that the store did not take
  // (not open, or a write failed).
  std::size_t Unstored() const { return m_unstored; }

 signals:
  // From 0 to kImportProgressRange, after each slice.
  void progressed(int progress);
  // The import has ended by itself (Done or Unreadable).
  void finished();

 private:
  enum class Phase { Opening, Reading, Adding, Over };

  void RunSlice();
  bool OpenFile();
  // True once the whole text is in; false for more to read, or (with
  // m_result set) a read that failed.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  // Splits the next stretch of the text into m_pieces; false when it found
  // no whole piece yet (the next call looks twice as far).
  bool SplitNext();
  // True once every piece is added.
  bool AddSome(std::chrono::steady_clock::time_point deadline);
  void Finish(Result result);
  int Progress() const;

  const QString m_path;
  FilterRows* const m_rows;
  const bool m_storeOpen;
  QTimer* m_timer = nullptr;

  Phase m_phase = Phase::Opening;
  Result m_result = Result::Running;
  QString m_reason;

  int m_fd = -1;
  int64_t m_fileSize = 0;
  std::string m_text;  // the file's bytes before its first zero byte
  // Splitting: m_text from m_splitPos on is not split yet; m_splitPos lies
  // right after a line end (or at 0), so the character walk starts afresh
  // there. m_pieces (views into m_text) are whole pieces, m_next the first
  // not added yet.
  std::size_t m_splitPos = 0;
  std::size_t m_splitWindow = 0;
  std::vector<std::string_view> m_pieces;
  std::size_t m_next = 0;
  std::size_t m_addedBytes = 0;  // of m_text, line ends included
  std::size_t m_unstored = 0;
  // FilterText as the import found it, and that text with every added
  // piece and "⊙" after it: the replacement at the end.
  std::shared_ptr<const std::string> m_filterBase;
  std::string m_filterText;
};

namespace testing {
// Ends every import slice after at most this many bytes read or pieces
// added (0: no limit but the time), and splits the text `splitWindow` bytes
// at a time (0: the usual stretch), so tests can see an import run over
// several slices and stretches.
void LimitImportSlices(std::size_t bytes, std::size_t pieces, std::size_t splitWindow = 0);
}  // namespace testing

}  // namespace dirmon
