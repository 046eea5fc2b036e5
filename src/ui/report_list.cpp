#include "ui/report_list.h"

#include <algorithm>
#include <utility>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include "text/cp936.h"

namespace dirmon {

// ---- ReportRows ----

ReportRows::ReportRows(QStringList headers, std::vector<int> widths, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers)), m_widths(std::move(widths)) {}

int ReportRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int ReportRows::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant ReportRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size()) return {};
  if (role == Qt::DisplayRole) return m_headers[section];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant ReportRows::DisplayText(int row, int column) const {
  const std::string text = Cp936ToUtf8(GetCellText(row, column));
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// ---- TextRows ----

TextRows::TextRows(QStringList headers, std::vector<int> widths, bool checkBoxes, QObject* parent)
    : ReportRows(std::move(headers), std::move(widths), parent), m_checkBoxes(checkBoxes) {}

int TextRows::AppendRow(std::string_view caption) {
  const int row = RowCount();
  beginInsertRows({}, row, row);
  Row added;
  added.cells.resize(static_cast<size_t>(columnCount()));
  if (!added.cells.empty()) added.cells[0] = std::string(caption);
  m_rows.push_back(std::move(added));
  endInsertRows();
  return row;
}

void TextRows::SetCellText(int row, int column, std::string_view text) {
  if (!HasRow(row) || column < 0 || column >= columnCount()) return;
  m_rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)] = std::string(text);
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell);
}

std::string TextRows::GetCellText(int row, int column) const {
  if (!HasRow(row) || column < 0 || column >= columnCount()) return {};
  return m_rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

void TextRows::DeleteRow(int row) {
  if (!HasRow(row)) return;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
}

void TextRows::DeleteAllRows() {
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

int TextRows::RowCount() const { return static_cast<int>(m_rows.size()); }

int TextRows::GetRowCheck(int row) const {
  if (!HasRow(row)) return -1;
  return m_rows[static_cast<size_t>(row)].checked ? 1 : 0;
}

void TextRows::SetRowCheck(int row, int state) {
  const bool checked = state == 1;
  if (row == -1) {
    // As the platform's own list view does: -1 addresses every row.
    for (Row& each : m_rows) each.checked = checked;
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::CheckStateRole});
    return;
  }
  if (!HasRow(row)) return;
  m_rows[static_cast<size_t>(row)].checked = checked;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

int32_t TextRows::GetRowValue(int row) const { return HasRow(row) ? m_rows[static_cast<size_t>(row)].value : 0; }

void TextRows::SetRowValue(int row, int32_t value) {
  if (HasRow(row)) m_rows[static_cast<size_t>(row)].value = value;
}

QVariant TextRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return DisplayText(index.row(), index.column());
    case Qt::CheckStateRole:
      if (m_checkBoxes && index.column() == 0) {
        return GetRowCheck(index.row()) == 1 ? Qt::Checked : Qt::Unchecked;
      }
      return {};
    default:
      return {};
  }
}

bool TextRows::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the check box is changed from the view: clicking it toggles it.
  if (!m_checkBoxes || role != Qt::CheckStateRole || index.column() != 0) return false;
  SetRowCheck(index.row(), value.toInt() == Qt::Checked ? 1 : 0);
  return true;
}

Qt::ItemFlags TextRows::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (m_checkBoxes && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// ---- ReportList ----

ReportList::ReportList(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  setAutoScroll(false);
  // Every row has the same height, so scrolling through a million rows
  // never measures any of them.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

void ReportList::SetRows(ReportRows* rows) {
  if (m_rows != nullptr) disconnect(m_rows, nullptr, this, nullptr);
  m_rows = rows;
  setModel(rows);
  const std::vector<int>& widths = rows->ColumnWidths();
  for (size_t column = 0; column < widths.size(); ++column) {
    setColumnWidth(static_cast<int>(column), widths[column]);
  }
  connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int) {
    // Only rows added at the end can carry the view along.
    if (first >= m_rows->RowCount()) BeforeRowsAdded();
  });
  connect(rows, &QAbstractItemModel::rowsInserted, this, [this] { AfterRowsAdded(); });
  connect(rows, &QAbstractItemModel::modelReset, this, [this] { m_followEnd = true; });
}

int ReportList::SelectedRow() const {
  if (selectionModel() == nullptr) return -1;
  int first = -1;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

void ReportList::BeforeRowsAdded() {
  const QScrollBar* bar = verticalScrollBar();
  m_followEnd = bar->value() >= bar->maximum();
}

void ReportList::AfterRowsAdded() {
  if (m_followEnd) scrollToBottom();
}

void ReportList::mousePressEvent(QMouseEvent* event) {
  // A click beside the rows selects nothing, whichever button it is.
  if (!indexAt(event->position().toPoint()).isValid()) {
    clearSelection();
    setCurrentIndex({});
  }
  QTableView::mousePressEvent(event);
}

void ReportList::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  emit rightClicked();
}

}  // namespace dirmon
