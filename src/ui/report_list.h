// The report list both windows show rows in: the main window's record list
// and the settings window's filter list.
//
// Rows are addressed by a 0-based index in display order (the lists never
// sort), columns by a 0-based index; column 0 is the row's caption. Texts
// cross this interface as code page 936 bytes, the system's own texts, and
// are decoded only for display. Every operation runs on the window thread.
//
// ReportList is the view; what it shows comes from a ReportRows model:
//   - FilterRows (filter_rows.h) owns its rows (texts, a check state, an
//     integer value): the filter list.
//   - RecordRows (record_model.h) shows the rows of the core's record sink,
//     which are written whole by the event path: the record list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

namespace dirmon {

class ReportRows : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `headers` names the columns; `widths` are their widths in pixels.
  ReportRows(QStringList headers, std::vector<int> widths, QObject* parent = nullptr);

  // Appends a row with `caption` in column 0 after the last row; its index
  // (the row count before the call), or -1 when no row could be added.
  virtual int AppendRow(std::string_view caption) = 0;
  // Replaces one cell's text; nothing happens for a missing row or column.
  virtual void SetCellText(int row, int column, std::string_view text) = 0;
  // The whole text of a cell; empty for a missing row (-1 included).
  virtual std::string GetCellText(int row, int column) const = 0;
  // Removes one row; later rows move up by one. A missing row: nothing.
  virtual void DeleteRow(int row) = 0;
  virtual void DeleteAllRows() = 0;
  virtual int RowCount() const = 0;
  // 1 checked, 0 not checked, -1 for a missing row.
  virtual int GetRowCheck(int row) const = 0;
  // 1 checks the row, 0 unchecks it; -1 applies the state to every row.
  virtual void SetRowCheck(int row, int state) = 0;
  // The row's integer, 0 until set and for a missing row.
  virtual int32_t GetRowValue(int row) const = 0;
  virtual void SetRowValue(int row, int32_t value) = 0;

  const std::vector<int>& ColumnWidths() const { return m_widths; }

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 protected:
  QVariant DisplayText(int row, int column) const;

 private:
  QStringList m_headers;
  std::vector<int> m_widths;
};

// A report-style view: a header with fixed, left-aligned captions, grid
// lines, whole-row selection of at most one row, no sorting and no in-place
// editing. While its last row is in view it follows rows appended at the
// end; once the user has scrolled up it stays where it is.
class ReportList : public QTableView {
  Q_OBJECT

 public:
  explicit ReportList(QWidget* parent = nullptr);

  // Shows `rows` (not owned) with its column widths.
  void SetRows(ReportRows* rows);
  ReportRows* Rows() const { return m_rows; }

  // The operations on the rows shown.
  int AppendRow(std::string_view caption = {}) { return m_rows->AppendRow(caption); }
  void SetCellText(int row, int column, std::string_view text) { m_rows->SetCellText(row, column, text); }
  std::string GetCellText(int row, int column) const { return m_rows->GetCellText(row, column); }
  void DeleteRow(int row) { m_rows->DeleteRow(row); }
  void DeleteAllRows() { m_rows->DeleteAllRows(); }
  int RowCount() const { return m_rows->RowCount(); }
  int GetRowCheck(int row) const { return m_rows->GetRowCheck(row); }
  void SetRowCheck(int row, int state) { m_rows->SetRowCheck(row, state); }
  int32_t GetRowValue(int row) const { return m_rows->GetRowValue(row); }
  void SetRowValue(int row, int32_t value) { m_rows->SetRowValue(row, value); }
  // The first selected row in display order; -1 when none is selected.
  int SelectedRow() const;

 signals:
  // The right mouse button was clicked inside the list, on a row or not,
  // after the selection has followed the click.
  void rightClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BeforeRowsAdded();
  void AfterRowsAdded();

  ReportRows* m_rows = nullptr;
  bool m_followEnd = true;
};

}  // namespace dirmon
