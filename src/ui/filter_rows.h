// The rows of the settings window's filter list: an empty caption with the
// row's check box (column 0) and a filter entry (column 1, "名称"), each row
// with the record number of its entry as its value.
//
// Besides the report list's one-row operations the rows can be replaced or
// extended many at a time, so that a store of a million entries is shown
// with one reset or a few insertions instead of a million. A cell can hold
// an entry of any length; the view is shown at most kShownBytes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ui/report_list.h"

namespace dirmon {

class FilterRows : public ReportRows {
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

  explicit FilterRows(QObject* parent = nullptr);

  int AppendRow(std::string_view caption) override;
  void SetCellText(int row, int column, std::string_view text) override;
  std::string GetCellText(int row, int column) const override;
  void DeleteRow(int row) override;
  void DeleteAllRows() override;
  int RowCount() const override;
  int GetRowCheck(int row) const override;
  // 1 checks the row, 0 unchecks it; -1 applies the state to every row.
  void SetRowCheck(int row, int state) override;
  // Every checked row unchecked and every other one checked, in one step.
  void InvertRowChecks();
  int32_t GetRowValue(int row) const override;
  void SetRowValue(int row, int32_t value) override;

  // Replaces every row (the view is reset once).
  void ReplaceRows(std::vector<Row> rows);
  // Appends `rows` after the last row (one insertion); the index of the
  // first of them.
  int AppendRows(std::vector<Row> rows);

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
