#include "ui/report_list.h"

#include <algorithm>
#include <utility>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>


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

void ReportRows::SetColumns(QStringList headers, std::vector<int> widths) {
  const int before = static_cast<int>(m_headers.size());
  const int after = static_cast<int>(headers.size());
  if (after > before) beginInsertColumns({}, before, after - 1);
  if (after < before) beginRemoveColumns({}, after, before - 1);
  m_headers = std::move(headers);
  m_widths = std::move(widths);
  if (after > before) endInsertColumns();
  if (after < before) endRemoveColumns();
  if (after == before && after > 0) emit headerDataChanged(Qt::Horizontal, 0, after - 1);
}

QString ReportRows::WidestText(int, const QFontMetrics&) const { return {}; }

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
  ApplyColumnWidths();
  connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int) {
    // Only rows added at the end can carry the view along.
    if (first >= m_rows->RowCount()) BeforeRowsAdded();
  });
  connect(rows, &QAbstractItemModel::rowsInserted, this, [this] { AfterRowsAdded(); });
  connect(rows, &QAbstractItemModel::columnsInserted, this, &ReportList::ApplyColumnWidths);
  connect(rows, &QAbstractItemModel::modelReset, this, [this] { m_followEnd = true; });
}

void ReportList::ApplyColumnWidths() {
  if (m_rows == nullptr) return;
  const QFontMetrics metrics = fontMetrics();
  const std::vector<int>& widths = m_rows->ColumnWidths();
  for (size_t column = 0; column < widths.size(); ++column) {
    const QString widest = m_rows->WidestText(static_cast<int>(column), metrics);
    int needed = 0;
    if (!widest.isEmpty()) {
      // Measured as a cell holding it is measured for drawing: the text
      // with the style's margins on either side, and the grid line.
      QStyleOptionViewItem cell;
      initViewItemOption(&cell);
      cell.features |= QStyleOptionViewItem::HasDisplay;
      cell.text = widest;
      needed = std::max(style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), this).width(),
                        metrics.horizontalAdvance(widest)) +
               (showGrid() ? 1 : 0);
    }
    setColumnWidth(static_cast<int>(column), std::max(widths[column], needed));
  }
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

void ReportList::SelectRow(int row) {
  if (m_rows == nullptr || row < 0 || row >= m_rows->RowCount()) return;
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  const QModelIndex target = model()->index(row, column);
  selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(target);
}

void ReportList::keyPressEvent(QKeyEvent* event) {
  // The table's own Home and End move along the row, which a list of whole
  // rows never shows: here they go to the first and the last row.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) &&
      (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
    if (event->key() == Qt::Key_Home) {
      SelectRow(0);
      scrollToTop();
    } else {
      SelectRow(RowCount() - 1);
      // Back at the end: rows that arrive from now on are followed again.
      scrollToBottom();
      m_followEnd = true;
    }
    event->accept();
    return;
  }
  // Automatic scrolling is off, so that neither a drag nor rows arriving
  // move the view on their own; a key that moves the current row brings it
  // into view, as in any list.
  const QPersistentModelIndex before = currentIndex();
  QTableView::keyPressEvent(event);
  if (currentIndex().isValid() && currentIndex() != before) scrollTo(currentIndex());
}

void ReportList::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ApplyColumnWidths();
}

}  // namespace dirmon
