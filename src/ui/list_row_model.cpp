#include "ui/list_row_model.h"

#include <algorithm>
#include <limits>

#include <QElapsedTimer>

#include "ui/process_watch.h"
#include "ui/thread_wake.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {
// How long the first row of a batch waits for the rows behind it. Short
// enough that a row shows at once to the eye, long enough that a flood of
// rows is taken in a few large steps.
constexpr int kDrainDelayMs = 30;
// How long one slice of matching a new filter may hold the window thread,
// and how many rows it takes between looks at the clock.
constexpr qint64 kMatchSliceMs = 12;
constexpr size_t kMatchStride = 2048;
}  // namespace

QStringList RecordHeaders() { return {Tr("时间"), Tr("类型值"), Tr("文件路径")}; }

std::vector<int> RecordColumnWidths() { return {170, 80, 400}; }

namespace {
constexpr int kProcessColumnWidth = 150;
}  // namespace

ListRowModel::ListRowModel(RowSink& sink, QObject* parent)
    : ReportRows(RecordHeaders(), RecordColumnWidths(), parent), m_sink(sink), m_wake(new ThreadWake(this)) {
  m_drainTimer.setSingleShot(true);
  m_drainTimer.setInterval(kDrainDelayMs);
  connect(&m_drainTimer, &QTimer::timeout, this, &ListRowModel::Drain);
  connect(m_wake, &ThreadWake::woken, this, [this] {
    if (!m_drainTimer.isActive()) m_drainTimer.start();
  });
  m_matchTimer.setSingleShot(true);
  m_matchTimer.setInterval(0);
  connect(&m_matchTimer, &QTimer::timeout, this, &ListRowModel::MatchSlice);
  // The hook runs on the appending thread under the sink's lock: it only
  // bumps the eventfd.
  ThreadWake* wake = m_wake;
  m_sink.SetWakeHook([wake] { wake->Notify(); });
}

ListRowModel::~ListRowModel() {
  // After this returns the hook is not running and never runs again, so the
  // ThreadWake can go with this model.
  m_sink.SetWakeHook({});
}

size_t ListRowModel::Drain() {
  // While paused the rows wait in the sink; the next drain after the pause
  // takes them all.
  if (m_paused) return 0;
  bool announced = false;
  const size_t added = m_sink.Drain([this, &announced](size_t first, size_t count) {
    if (m_filtering) return;
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    announced = true;
  });
  if (announced) endInsertRows();
  if (added == 0) return 0;
  // With a filter set, new rows are matched by the same slices as a new
  // filter's older rows, so a large drain never holds the window thread
  // for longer than a slice; a slice under way reaches them by itself. A
  // few rows are matched at once; many (a pause released) from the next
  // turn, so the drain's own turn holds only the drain.
  if (m_filtering && !m_matchTimer.isActive()) {
    if (added <= kMatchStride) {
      MatchSlice();
      return added;
    }
    m_matchTimer.start();
  }
  emit countsChanged();
  return added;
}

int64_t ListRowModel::SinkIndex(int row) const {
  if (!m_filtering) return row;
  if (row < 0 || static_cast<size_t>(row) >= m_shown.size()) return -1;
  return m_shown[static_cast<size_t>(row)];
}

void ListRowModel::ShowMatches(const std::vector<uint32_t>& found) {
  if (found.empty()) return;
  const int at = static_cast<int>(m_shown.size());
  beginInsertRows({}, at, at + static_cast<int>(found.size()) - 1);
  m_shown.insert(m_shown.end(), found.begin(), found.end());
  endInsertRows();
}

void ListRowModel::SetFilter(const QuickFilter& filter) {
  m_matchTimer.stop();
  beginResetModel();
  m_filter = filter;
  m_filtering = !filter.ShowsAll();
  m_shown.clear();
  m_shown.shrink_to_fit();
  m_matched = 0;
  endResetModel();
  if (m_filtering) MatchSlice();
  emit countsChanged();
}

void ListRowModel::MatchSlice() {
  // The rows taken in and not yet matched are matched a slice at a time;
  // the event loop runs between slices, so typing, painting and draining go
  // on. A slice's matches join the view in one insertion.
  QElapsedTimer clock;
  clock.start();
  const size_t end = m_sink.RowCount();
  size_t at = m_matched;
  std::vector<uint32_t> found;
  while (at < end && clock.elapsed() < kMatchSliceMs) {
    const size_t stop = std::min(end, at + kMatchStride);
    for (; at < stop; ++at) {
      if (m_filter.Shows(*m_sink.Row(static_cast<int64_t>(at)))) found.push_back(static_cast<uint32_t>(at));
    }
  }
  m_matched = at;
  ShowMatches(found);
  if (m_matched < m_sink.RowCount()) m_matchTimer.start();
  emit countsChanged();
}

void ListRowModel::SetPaused(bool paused) {
  if (m_paused == paused) return;
  m_paused = paused;
  if (!paused) Drain();
  emit countsChanged();
}

void ListRowModel::ShowProcessColumn(bool shown) {
  if (shown == ProcessColumnShown()) return;
  QStringList headers = RecordHeaders();
  std::vector<int> widths = RecordColumnWidths();
  if (shown) {
    headers.append(Tr(kProcessHeaderText));
    widths.push_back(kProcessColumnWidth);
  }
  SetColumns(headers, widths);
}

int64_t ListRowModel::WaitingRows() const {
  return std::max<int64_t>(0, int64_t{m_sink.TotalRows()} - static_cast<int64_t>(m_sink.RowCount()));
}

std::string ListRowModel::GetCellText(int row, int column) const {
  return std::string(m_sink.CellText(SinkIndex(row), column));
}

void ListRowModel::DeleteRow(int row) {
  const int64_t index = SinkIndex(row);
  if (m_sink.Row(index) == nullptr) return;
  beginRemoveRows({}, row, row);
  m_sink.DeleteRow(index);
  if (m_filtering) {
    // Every later shown row moves up by one in the sink.
    m_shown.erase(m_shown.begin() + row);
    for (size_t i = static_cast<size_t>(row); i < m_shown.size(); ++i) --m_shown[i];
    if (m_matched > static_cast<size_t>(index)) --m_matched;
  }
  ++m_removals;
  endRemoveRows();
  emit countsChanged();
}

void ListRowModel::DeleteAllRows() {
  m_drainTimer.stop();
  m_matchTimer.stop();
  beginResetModel();
  m_sink.Clear();
  m_shown.clear();
  m_matched = 0;
  ++m_removals;
  endResetModel();
  emit countsChanged();
}

QString ListRowModel::WidestText(int column, const QFontMetrics& metrics) const {
  if (column != kTimeColumn) return {};
  QChar widest = QLatin1Char('0');
  for (char digit = '1'; digit <= '9'; ++digit) {
    if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(digit);
  }
  const QString two(2, widest);
  return QString(4, widest) + QStringLiteral("年") + two + QStringLiteral("月") + two + QStringLiteral("日") + two +
         QStringLiteral("时") + two + QStringLiteral("分") + two + QStringLiteral("秒");
}

int ListRowModel::RowCount() const {
  const size_t count = m_filtering ? m_shown.size() : m_sink.RowCount();
  return static_cast<int>(std::min<size_t>(count, std::numeric_limits<int>::max()));
}

QVariant ListRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const ListRow* row = Row(index.row());
  if (row == nullptr) return {};
  // A name shows as itself, but for what could fake or reorder the text.
  if (index.column() == kPathColumn) return Text(row->DisplayPath());
  // The kind in the windows' language; copies and saves keep the row's own
  // text.
  if (index.column() == kKindColumn) return Tr(row->KindText());
  return Text(row->CellText(index.column()));
}

}  // namespace dirmon
