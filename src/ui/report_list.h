// The report list both windows show rows in: the main window's record list
// and the settings window's filter list.
//
// Rows are addressed by a 0-based index in display order (the lists never
// sort), columns by a 0-based index; column 0 is the row's caption. Texts
// cross this interface as code page 936 bytes, the system's own texts, and
// are decoded only for display. Every operation runs on the window thread.
//
// ReportList is the view; what it shows comes from a ReportRows model, which
// has what both lists' rows have: cell texts, deleting, counting.
//   - FilterListModel (filter_list_model.h) owns its rows and adds appending, cell
//     edits, a check state and an integer value per row: the filter list.
//   - ListRowModel (list_row_model.h) shows the rows of the core's record sink,
//     which are written whole by the event path: the record list.
#pragma once

#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QStringList>
#include <QTableView>

namespace dirmon {

class ReportRows : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `headers` names the columns; `widths` are their widths in pixels.
  ReportRows(QStringList headers, std::vector<int> widths, QObject* parent = nullptr);

  // The whole text of a cell; empty for a missing row (-1 included).
  virtual std::string GetCellText(int row, int column) const = 0;
  // Removes one row; later rows move up by one. A missing row: nothing.
  virtual void DeleteRow(int row) = 0;
  virtual void DeleteAllRows() = 0;
  virtual int RowCount() const = 0;

  const std::vector<int>& ColumnWidths() const { return m_widths; }
  // The widest text that `column` can hold in a font with these metrics, or
  // the empty text when no cell text is known in advance. The column is
  // then never narrower than that text, so no such text is ever cut.
  virtual QString WidestText(int column, const QFontMetrics& metrics) const;

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 protected:
  // Names the columns anew: columns are added or taken away at the end.
  void SetColumns(QStringList headers, std::vector<int> widths);

 private:
  QStringList m_headers;
  std::vector<int> m_widths;
};

// A report-style view: a header with fixed, left-aligned captions, grid
// lines, whole-row selection of at most one row, no sorting and no in-place
// editing. While its last row is in view it follows rows appended at the
// end; once the user has scrolled up it stays where it is.
//
// On the keyboard the view follows its current row as any list does; Home
// and End (with or without Ctrl) go to the first and the last row, and End
// makes the list follow new rows again.
class ReportList : public QTableView {
  Q_OBJECT

 public:
  explicit ReportList(QWidget* parent = nullptr);

  // Shows `rows` (not owned) with its column widths.
  void SetRows(ReportRows* rows);
  ReportRows* Rows() const { return m_rows; }

  // The operations both lists' rows have.
  std::string GetCellText(int row, int column) const { return m_rows->GetCellText(row, column); }
  void DeleteRow(int row) { m_rows->DeleteRow(row); }
  void DeleteAllRows() { m_rows->DeleteAllRows(); }
  int RowCount() const { return m_rows->RowCount(); }
  // The first selected row in display order; -1 when none is selected.
  int SelectedRow() const;
  // Makes `row` the current and only selected row, and brings it into view.
  // A missing row: nothing happens.
  void SelectRow(int row);

  // Columns that the model adds at the end are brought into view: when the
  // row no longer fits beside the vertical scroll bar, `column` gives up
  // width for them, down to `minimum`. When they go, it gets its width
  // back (unless the person has resized it since), and the view is scrolled
  // back so that no empty band is left where they were.
  void SetYieldingColumn(int column, int minimum);
  // The width of `column` as the person set it: while it yields to added
  // columns, the width it had before.
  int KeptColumnWidth(int column) const;

  // Brings `index`'s row into view. A list of whole rows only ever scrolls
  // up or down for that: the columns in view stay where they are.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  // The right mouse button was clicked inside the list, on a row or not,
  // after the selection has followed the click.
  void rightClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Sets the columns' widths: each the model's width, or wider where the
  // model's widest text needs more in the current font.
  void ApplyColumnWidths();
  // Columns added at the end or taken away (SetYieldingColumn).
  void ColumnsAdded(int first, int last);
  void ColumnsRemoved();

  ReportRows* m_rows = nullptr;
  // True while the last row is in view: rows added then, and any change of
  // the viewport's height, keep the last row in view.
  bool m_followEnd = true;
  // The column that makes room for added columns, and while it does, its
  // width before and the width it was given.
  int m_yielding = -1;
  int m_yieldingMinimum = 0;
  int m_widthBeforeYield = -1;
  int m_yieldedWidth = -1;
};

}  // namespace dirmon
