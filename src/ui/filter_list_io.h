// The filter list as a text file: code page 936, one entry per line, each
// line ended by CR LF, no byte-order mark and no terminating zero byte, as
// other copies of the program read it; or, when the person picks it on
// export, UTF-8 with LF line ends, as a Linux editor writes it. Import takes
// a file that is well-formed UTF-8 as UTF-8 (LF or CR LF), any other as
// code page 936.
//
// Export writes the rows as the list shows them. Import adds every line of
// a file to the end of the list, to the filter store and to FilterText. A
// file of a hundred megabytes or a million lines takes seconds to add, so
// the import works in slices of a few milliseconds on the window thread and
// lets the window paint and answer between them; the store is the window
// thread's alone, and no other thread is involved. The file's reading,
// splitting and store writes are settings/filter_import.h; what is here
// only drives them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "settings/filter_import.h"
#include "text/error_text.h"
#include "ui/window_text.h"

class QTimer;

namespace dirmon {

class FilterListModel;

// Texts the commands show (UTF-8).
inline constexpr char kExportDoneText[] = "导出成功！";
inline constexpr char kImportDoneText[] = "导入成功！";
inline constexpr char kExportFailedText[] = "导出失败，无法写入文件：";
inline constexpr char kImportFailedText[] = "导入失败，无法读取文件：";
// A line of the file was left out because code page 936, in which list.edb
// keeps the entries, cannot hold it. %1: how many lines; %2: the first
// one's number; %3: the character to blame, %4 its code point (U+1F60E),
// for a file read as UTF-8; %3: the bytes, for one read as code page 936.
inline constexpr char kImportOutsideCp936Text[] =
    "文件中有 %1 行未导入：第 %2 行的字符“%3”（%4）不在代码页 936 中，list.edb 无法保存。";
inline constexpr char kImportUndefinedBytesText[] =
    "文件中有 %1 行未导入：文件不是 UTF-8，第 %2 行的字节 %3 不是代码页 936 的字符。";
inline constexpr char kImportUnrepresentableText[] = "文件中有 %1 行未导入：第 %2 行无法以代码页 936 保存。";
// The file types export offers, in this order.
inline constexpr char kCp936FileType[] = "文本文件，代码页 936 (*)";
inline constexpr char kUtf8FileType[] = "文本文件，UTF-8 (*)";

enum class FilterFileEncoding { Cp936, Utf8 };
// %1: how many imported entries the filter store could not keep.
inline constexpr char kImportUnstoredText[] =
    "导入的条目中有 %1 条未能存入 list.edb，它们只在本次运行中有效。";

// An import's progress runs from 0 to this.
inline constexpr int kImportProgressRange = FilterImport::kProgressRange;

// The file's bytes for these rows: each row's column 1 text followed by
// CR LF, in list order; nothing for no rows. In UTF-8, each followed by LF.
std::string FilterListFileText(const FilterListModel& rows, FilterFileEncoding encoding = FilterFileEncoding::Cp936);

// The message for an import that left lines out.
QString ImportRefusalText(const FilterImport& import);

// Replaces the whole content of the file at `path` (creating it) with
// `bytes`, so that a failure leaves the old content whole. A failure says
// why the file could not be written.
Outcome WriteFilterListFile(const QString& path, std::string_view bytes);

// Runs an import (settings/filter_import.h) on the window thread into the
// filter list: Start() does a first slice at once and the rest follows from
// the event loop, each slice ending after kSliceTime, so the window paints
// and answers between slices. The pieces of each slice become rows at the
// end of the list (shown in full) in one insertion, each row's value the
// number of its record.
class FilterImportRunner : public QObject {
  Q_OBJECT

 public:
  using Result = FilterImport::Result;

  static constexpr std::chrono::milliseconds kSliceTime{20};

  // `storeOpen`: the window holds the filter store open and current; without
  // it the rows and FilterText still receive the pieces, with the value 0.
  FilterImportRunner(QString path, FilterListModel* rows, bool storeOpen, QObject* parent = nullptr);
  // Stops a running import.
  ~FilterImportRunner() override;

  void Start();
  // Adds nothing more; FilterText receives the pieces added so far. No
  // finished() follows. Safe from a reaction to the import's own signals
  // or to the rows it adds.
  void Stop();

  Result GetResult() const { return m_import.GetResult(); }
  const QString& Path() const { return m_path; }
  // Why the file could not be read, for Unreadable.
  QString Reason() const { return Tr(ErrorText(m_import.Error(), ErrorContext::kReadFile)); }
  // Entries added to the list and FilterText that the store did not take
  // (not open, or a write failed).
  std::size_t Unstored() const { return m_import.Unstored(); }
  std::size_t Unrepresentable() const { return m_import.Unrepresentable(); }
  const FilterImport& Import() const { return m_import; }

 signals:
  // From 0 to kImportProgressRange, after each slice.
  void progressed(int progress);
  // The import has ended by itself (Done or Unreadable).
  void finished();

 private:
  void RunSlice();

  const QString m_path;
  FilterListModel* const m_rows;
  FilterImport m_import;
  QTimer* m_timer = nullptr;
  bool m_started = false;
  bool m_stopped = false;
};

namespace testing {
// Ends every import slice after at most this many bytes read or pieces
// added (0: no limit but the time), and splits the text `splitWindow` bytes
// at a time (0: the usual stretch), so tests can see an import run over
// several slices and stretches.
void LimitImportSlices(std::size_t bytes, std::size_t pieces, std::size_t splitWindow = 0);
}  // namespace testing

}  // namespace dirmon
