#include "ui/report_list.h"

#include <algorithm>
#include <utility>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>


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
