// The record list's tools bar, in the band under the list: a quick filter
// with a button per kind, find next and previous, a pause that keeps
// recording, saving the rows shown to a CSV or JSON Lines file, and
// "显示进程…", which the window answers (ui/process_watch.h). Ctrl+F
// opens it, Esc closes it (which also drops the filter and the pause, so a
// closed bar never hides or holds a row). Beside the status line it keeps
// the count of rows: "共 M 条记录", "显示 N / 共 M 条记录" while a filter is
// set, and how many rows wait while the list is paused.
//
// Everything here runs on the window thread but a save's writing. A save
// formats the rows a slice at a time between turns of the event loop and
// hands them to a writer thread of its own, which alone waits for the
// disk, so the window keeps answering while a million rows are written;
// the file is written beside its target and renamed over it only when
// whole, so a failed save leaves an earlier file as it was.
#pragma once

#include <cstdint>
#include <string>

#include <QString>
#include <QTimer>
#include <QWidget>

#include "eventlog/quick_filter.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;

namespace dirmon {

class ListRowModel;
class ReportList;

// Texts the bar shows (UTF-8).
inline constexpr char kSaveFailedText[] = "无法保存记录：";
inline constexpr char kSaveInterruptedText[] = "保存时记录被删除，文件未写入";

// What a save writes, chosen by the file's extension: ".csv" gives CSV,
// ".jsonl", ".ndjson" or ".json" JSON Lines; a name without one of these
// gets the type picked in the save dialog (`picked`).
enum class SaveFormat { Csv, JsonLines };
SaveFormat SaveFormatOf(const QString& path, SaveFormat picked = SaveFormat::Csv);

// The file types the save dialog offers, in this order: CSV, JSON Lines,
// every file (which saves CSV where the name does not say otherwise).
inline constexpr char kCsvFileType[] = "CSV 文件 (*.csv)";
inline constexpr char kJsonLinesFileType[] = "JSON Lines 文件 (*.jsonl *.ndjson *.json)";
inline constexpr char kAllFilesType[] = "所有文件 (*)";

class RecordTools : public QWidget {
  Q_OBJECT

 public:
  // A bar for `list` showing `rows`, a child of `window`, hidden at first.
  // It also makes the count label (objectName "标签_记录数") in `window`.
  RecordTools(QWidget* window, ReportList* list, ListRowModel* rows);
  ~RecordTools() override;

  void Open();
  void Close();
  bool IsOpen() const { return m_open; }

  // Puts the bar, the count label and `statusLine` into the band under
  // the list, after the window has laid the list out; while the bar is open
  // the list gives up a row's height for it.
  void Layout(QLabel* statusLine);

  // Selects and scrolls to the next (or previous) shown row whose path
  // holds the find box's text, going round at the ends. False when none
  // does; the status line then says "未找到：" and the text for a few
  // seconds.
  bool FindNext(bool forward);

  // Asks for a file and starts saving the rows shown into it.
  void Save();
  bool Saving() const { return m_save != nullptr; }

  QLabel* CountLabel() const { return m_count; }

  // "显示进程…": checked while the list shows the process behind each
  // change. Setting it here emits nothing.
  void SetProcessChecked(bool checked);

 signals:
  // A save has ended, written or not.
  void saveFinished(bool written);
  // The bar was opened or closed: the window lays out its band again.
  void layoutChanged();
  // The person asked for the process behind each change, or no longer.
  void processToggled(bool shown);

 private:
  struct SaveRun;

  void PlaceStatusBand();
  void ApplyFilter();
  void UpdateCount();
  void ShowNotFoundNote();
  void EndNotFoundNote();
  void SaveSlice();
  // Gives the rows formatted so far to the save's writer.
  void HandOver(SaveRun& run);
  void EndSave(bool written, const QString& failure);

  ReportList* m_list;
  ListRowModel* m_rows;
  QBoxLayout* m_rowsLayout = nullptr;  // the bar's two halves, side by side or stacked
  QWidget* m_halves[2] = {};
  QLineEdit* m_filterBox = nullptr;  // 筛选框
  QToolButton* m_kindButtons[5] = {};
  QLineEdit* m_findBox = nullptr;  // 查找框
  QToolButton* m_pauseButton = nullptr;
  QToolButton* m_saveButton = nullptr;
  QToolButton* m_processButton = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_count = nullptr;
  QLabel* m_statusLine = nullptr;
  QTimer m_countTimer;
  bool m_open = false;

  // What find's "未找到：" replaced in the status line, and the note itself.
  QTimer m_notFoundTimer;
  QString m_notFoundNote;
  QString m_textBeforeNote;

  SaveRun* m_save = nullptr;
  QTimer m_saveTimer;
};

}  // namespace dirmon
