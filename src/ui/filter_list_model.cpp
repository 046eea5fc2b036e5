/*
 * Keeps the filter list's rows in a deque and hands Qt views each change with the matching model
 * signal. Column 0 holds the caption and check box, and column 1 holds the entry. Bulk loads reset
 * the view once and appends insert once. The view draws at most kShownBytes of a cell, cut by
 * CutAtCharacter so a double-byte character stays whole, while editing reads the full text.
 */
#include "ui/filter_list_model.h"

#include <utility>

#include "text/cp936.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {


}  // namespace

std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  // Steps two bytes over a lead byte and one otherwise, and stops before a step would pass the
  // limit. For example, with limit 2 and the bytes "a" followed by a double-byte character, the
  // cut keeps only "a", 1 byte.
  while (end < limit) {
    const std::size_t step = IsLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return text.substr(0, end);
}

FilterListModel::FilterListModel(QObject* parent)
    : ReportRows({QString(), Tr("名称")}, {20, 340}, parent) {}

std::string* FilterListModel::Cell(int row, int column) {
  if (!HasRow(row)) return nullptr;
  Row& each = m_rows[static_cast<std::size_t>(row)];
  if (column == kCaptionColumn) return &each.caption;
  if (column == kEntryColumn) return &each.entry;
  return nullptr;
}

// Shares the lookup with the non-const overload; the const pointer it returns keeps callers from
// writing.
const std::string* FilterListModel::Cell(int row, int column) const {
  return const_cast<FilterListModel*>(this)->Cell(row, column);
}

// Goes through AppendRows so a single row gets the same one-insertion signals; the row starts
// unchecked with value 0.
int FilterListModel::AppendRow(std::string_view caption) {
  Row row;
  row.caption = std::string(caption);
  std::vector<Row> one;
  one.push_back(std::move(row));
  return AppendRows(std::move(one));
}

void FilterListModel::SetCellText(int row, int column, std::string_view text) {
  std::string* cell = Cell(row, column);
  if (cell == nullptr) return;
  *cell = std::string(text);
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed);
}

std::string FilterListModel::GetCellText(int row, int column) const {
  const std::string* cell = Cell(row, column);
  return cell != nullptr ? *cell : std::string();
}

void FilterListModel::DeleteRow(int row) {
  if (!HasRow(row)) return;
  // The erase sits between begin and end so attached views never hold an index past the shrunk
  // deque.
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
}

void FilterListModel::DeleteAllRows() { ReplaceRows({}); }

int FilterListModel::RowCount() const { return static_cast<int>(m_rows.size()); }

int FilterListModel::GetRowCheck(int row) const {
  if (!HasRow(row)) return -1;
  return m_rows[static_cast<std::size_t>(row)].checked ? 1 : 0;
}

void FilterListModel::SetRowCheck(int row, int state) {
  // Only 1 checks; any other state, Qt's 2 included, unchecks.
  const bool checked = state == 1;
  if (row == -1) {
    for (Row& each : m_rows) each.checked = checked;
    // One dataChanged spans column 0 of every row instead of one per row; with no rows the range
    // would be invalid, so nothing is emitted.
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::CheckStateRole});
    return;
  }
  if (!HasRow(row)) return;
  m_rows[static_cast<std::size_t>(row)].checked = checked;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

void FilterListModel::InvertRowChecks() {
  for (Row& each : m_rows) each.checked = !each.checked;
  if (!m_rows.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::CheckStateRole});
}

int32_t FilterListModel::GetRowValue(int row) const {
  return HasRow(row) ? m_rows[static_cast<std::size_t>(row)].value : 0;
}

void FilterListModel::SetRowValue(int row, int32_t value) {
  if (HasRow(row)) m_rows[static_cast<std::size_t>(row)].value = value;
}

void FilterListModel::ReplaceRows(std::vector<Row> rows) {
  beginResetModel();
  m_rows.clear();
  m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  endResetModel();
}

int FilterListModel::AppendRows(std::vector<Row> rows) {
  const int first = RowCount();
  if (rows.empty()) return first;
  // New rows occupy first to first+n-1; with 5 rows and 3 appended that is 5..7. An empty batch
  // returns early because an insertion whose last row is below its first is invalid.
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  endInsertRows();
  return first;
}

void FilterListModel::ShowEntries(std::vector<FilterEntry> entries) {
  beginResetModel();
  m_rows.clear();
  // Each entry becomes an unchecked row with an empty caption, its text in column 1 and its record
  // number as the value.
  for (FilterEntry& entry : entries) m_rows.push_back({{}, std::move(entry.text), false, entry.number});
  endResetModel();
}

int FilterListModel::AppendEntries(std::vector<FilterEntry> entries) {
  const int first = RowCount();
  if (entries.empty()) return first;
  beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
  for (FilterEntry& entry : entries) m_rows.push_back({{}, std::move(entry.text), false, entry.number});
  endInsertRows();
  return first;
}

QVariant FilterListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::string* cell = Cell(index.row(), index.column());
  if (cell == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      // A 5000-byte entry shows its first 4096 bytes, or 4095 when a character straddles the
      // limit, plus an ellipsis; shorter cells get no ellipsis.
      const std::string_view shown = CutAtCharacter(*cell, kShownBytes);
      QString text = Cp936Text(shown);
      if (shown.size() < cell->size()) text.append(QChar(0x2026));  // …
      return text;
    }
    case Qt::EditRole:
      // Editing starts from the whole text, not the shortened one.
      return Cp936Text(*cell);
    case Qt::CheckStateRole:
      if (index.column() != kCaptionColumn) return {};
      return m_rows[static_cast<std::size_t>(index.row())].checked ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

bool FilterListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The entry column is never written here, so edits to it are refused.
  if (!index.isValid() || index.column() != kCaptionColumn || !HasRow(index.row())) return false;
  if (role == Qt::CheckStateRole) {
    SetRowCheck(index.row(), value.toInt() == Qt::Checked ? 1 : 0);
    return true;
  }
  if (role == Qt::EditRole) {
    // The caption is the list's own: editing it never reaches the store.
    SetCellText(index.row(), kCaptionColumn, Utf8ToCp936(value.toString().toStdString()));
    return true;
  }
  return false;
}

Qt::ItemFlags FilterListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // Only the caption column is checkable and editable, matching setData.
  if (index.isValid() && index.column() == kCaptionColumn) flags |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
  return flags;
}

}  // namespace dirmon
