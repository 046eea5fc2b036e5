// The rows of the settings window's filter list: an empty caption with the
// row's check box (column 0) and a filter entry (column 1, "名称"), each row
// with the record number of its entry as its value.
//
// Besides one-row operations the rows can be replaced or extended many at a
// time, so that a store of a million entries is shown with one reset or a
// few insertions instead of a million. A cell can hold an entry of any
// length; the view is shown at most kShownBytes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "settings/filter_list.h"
#include "ui/report_list.h"

namespace dirmon {

class FilterListModel : public ReportRows {
  Q_OBJECT

 public:
  struct Row {
    std::string caption;  // column 0, editable in place, never stored
    std::string entry;    // column 1
    bool checked = false;
    int32_t value = 0;
  };

  static constexpr int kCaptionColumn = 0;
  static constexpr int kEntryColumn = 1;
  // How much of a cell the view draws: a 340-pixel column shows a few dozen
  // characters, and laying out a text of megabytes would stall every paint.
  static constexpr std::size_t kShownBytes = 4096;

  explicit FilterListModel(QObject* parent = nullptr);

  // What both lists' rows have (ReportRows).
  std::string GetCellText(int row, int column) const override;
  void DeleteRow(int row) override;
  void DeleteAllRows() override;
  int RowCount() const override;

  // Appends a row with `caption` in column 0 after the last row; its index
  // (the row count before the call).
  int AppendRow(std::string_view caption);
  // Replaces one cell's text; nothing happens for a missing row or column.
  void SetCellText(int row, int column, std::string_view text);
  // 1 checked, 0 not checked, -1 for a missing row.
  int GetRowCheck(int row) const;
  // 1 checks the row, 0 unchecks it; -1 applies the state to every row.
  void SetRowCheck(int row, int state);
  // Every checked row unchecked and every other one checked, in one step.
  void InvertRowChecks();
  // The row's integer, 0 until set and for a missing row.
  int32_t GetRowValue(int row) const;
  void SetRowValue(int row, int32_t value);

  // Replaces every row (the view is reset once).
  void ReplaceRows(std::vector<Row> rows);
  // Appends `rows` after the last row (one insertion); the index of the
  // first of them.
  int AppendRows(std::vector<Row> rows);
  // The same for store entries: unchecked rows with an empty caption, the
  // entry's text in column 1 and its record number as the value.
  void ShowEntries(std::vector<FilterEntry> entries);
  int AppendEntries(std::vector<FilterEntry> entries);

  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  bool HasRow(int row) const { return row >= 0 && static_cast<std::size_t>(row) < m_rows.size(); }
  // The text of column 0 or 1; nullptr for any other cell.
  std::string* Cell(int row, int column);
  const std::string* Cell(int row, int column) const;

  // A deque: a million rows grow without ever being moved as a whole.
  std::deque<Row> m_rows;
};

// The first `limit` bytes of a code page 936 text or fewer, so that the cut
// never splits a double-byte character.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit);

}  // namespace dirmon
