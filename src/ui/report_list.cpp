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
  // Sideways the view moves by pixels, whatever the style prefers: moved
  // by whole columns, a view scrolled right would start at a column and
  // could end in an empty band.
  setHorizontalScrollMode(ScrollPerPixel);

  // Whether the view follows the end is decided only where the view is
  // moved (by the person, or by a call here), never recomputed when rows
  // arrive: the scroll bar's range changes on its own after rows are
  // added, when a layout pass shows the vertical scroll bar, which can
  // bring the horizontal one and so a shorter viewport. Read then, a view
  // that was at the end would seem scrolled up and stay behind for good.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_followEnd = value >= bar->maximum(); });
  // A new range (rows added or gone, the viewport's height changed) is
  // announced before the value is bounded to it.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (m_followEnd && bar->value() != maximum) bar->setValue(maximum);
  });
}

void ReportList::SetRows(ReportRows* rows) {
  if (m_rows != nullptr) disconnect(m_rows, nullptr, this, nullptr);
  m_rows = rows;
  setModel(rows);
  ApplyColumnWidths();
  connect(rows, &QAbstractItemModel::rowsInserted, this, [this] {
    if (m_followEnd) scrollToBottom();
  });
  connect(rows, &QAbstractItemModel::columnsInserted, this,
          [this](const QModelIndex&, int first, int last) { ColumnsAdded(first, last); });
  connect(rows, &QAbstractItemModel::columnsRemoved, this, &ReportList::ColumnsRemoved);
  connect(rows, &QAbstractItemModel::modelReset, this, [this] {
    // An empty list is at its end. A list shown anew (a quick filter set
    // or cleared) keeps following when it was: its rows come in at once or
    // in slices, and each step carries the view to the end.
    if (m_rows->RowCount() == 0) m_followEnd = true;
    if (m_followEnd) scrollToBottom();
  });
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

void ReportList::SetYieldingColumn(int column, int minimum) {
  m_yielding = column;
  m_yieldingMinimum = minimum;
}

int ReportList::KeptColumnWidth(int column) const {
  if (column == m_yielding && m_widthBeforeYield >= 0 && columnWidth(column) == m_yieldedWidth) {
    return m_widthBeforeYield;
  }
  return columnWidth(column);
}

void ReportList::ColumnsAdded(int first, int last) {
  // The columns there before keep the widths they have (the person's);
  // the new ones get the model's.
  const std::vector<int>& widths = m_rows->ColumnWidths();
  for (int column = first; column <= last && column < static_cast<int>(widths.size()); ++column) {
    setColumnWidth(column, widths[static_cast<size_t>(column)]);
  }
  if (m_yielding < 0 || m_yielding >= first || m_widthBeforeYield >= 0) return;
  // Measured from the list's own width, with room for the vertical scroll
  // bar, which a list of rows soon shows: the viewport itself is laid out
  // only later, and only while shown.
  int room = contentsRect().width();
  if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
    room -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  }
  int needed = 0;
  for (int column = 0; column < horizontalHeader()->count(); ++column) needed += columnWidth(column);
  const int width = columnWidth(m_yielding);
  const int narrower = std::max(std::min(m_yieldingMinimum, width), width - (needed - room));
  if (narrower >= width) return;
  m_widthBeforeYield = width;
  m_yieldedWidth = narrower;
  setColumnWidth(m_yielding, narrower);
}

void ReportList::ColumnsRemoved() {
  if (m_widthBeforeYield >= 0 && m_yielding < horizontalHeader()->count()) {
    if (columnWidth(m_yielding) == m_yieldedWidth) setColumnWidth(m_yielding, m_widthBeforeYield);
    m_widthBeforeYield = -1;
    m_yieldedWidth = -1;
  }
  // Columns gone from the right: the view goes back to the row's start,
  // so the time column is whole again and no empty band is left where they
  // were. The scroll bar learns the narrower row from a layout pass that
  // would otherwise come only later.
  executeDelayedItemsLayout();
  updateGeometries();
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

void ReportList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QScrollBar* bar = horizontalScrollBar();
  const int across = bar->value();
  QTableView::scrollTo(index, hint);
  bar->setValue(across);
}

int ReportList::SelectedRow() const {
  if (selectionModel() == nullptr) return -1;
  int first = -1;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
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
