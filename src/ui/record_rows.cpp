#include "ui/record_rows.h"

#include "ui/thread_wake.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {
// How long the first row of a batch waits for the rows behind it. Short
// enough that a row shows at once to the eye, long enough that a flood of
// rows is taken in a few large steps.
constexpr int kDrainDelayMs = 30;
}  // namespace

QStringList RecordHeaders() { return {QStringLiteral("时间"), QStringLiteral("类型值"), QStringLiteral("文件路径")}; }

std::vector<int> RecordColumnWidths() { return {170, 80, 400}; }

RecordRows::RecordRows(RecordSink& sink, QObject* parent)
    : ReportRows(RecordHeaders(), RecordColumnWidths(), parent), m_sink(sink), m_wake(new ThreadWake(this)) {
  m_drainTimer.setSingleShot(true);
  m_drainTimer.setInterval(kDrainDelayMs);
  connect(&m_drainTimer, &QTimer::timeout, this, &RecordRows::Drain);
  connect(m_wake, &ThreadWake::woken, this, [this] {
    if (!m_drainTimer.isActive()) m_drainTimer.start();
  });
  // The hook runs on the appending thread under the sink's lock: it only
  // bumps the eventfd.
  ThreadWake* wake = m_wake;
  m_sink.SetWakeHook([wake] { wake->Notify(); });
}

RecordRows::~RecordRows() {
  // After this returns the hook is not running and never runs again, so the
  // ThreadWake can go with this model.
  m_sink.SetWakeHook({});
}

size_t RecordRows::Drain() {
  bool announced = false;
  const size_t added = m_sink.Drain([this, &announced](size_t first, size_t count) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    announced = true;
  });
  if (announced) endInsertRows();
  return added;
}

std::string RecordRows::GetCellText(int row, int column) const { return std::string(m_sink.CellText(row, column)); }

void RecordRows::DeleteRow(int row) {
  if (m_sink.Row(row) == nullptr) return;
  beginRemoveRows({}, row, row);
  m_sink.DeleteRow(row);
  endRemoveRows();
}

void RecordRows::DeleteAllRows() {
  m_drainTimer.stop();
  beginResetModel();
  m_sink.Clear();
  endResetModel();
}

QString RecordRows::WidestText(int column, const QFontMetrics& metrics) const {
  if (column != kTimeColumn) return {};
  QChar widest = QLatin1Char('0');
  for (char digit = '1'; digit <= '9'; ++digit) {
    if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(digit);
  }
  const QString two(2, widest);
  return QString(4, widest) + QStringLiteral("年") + two + QStringLiteral("月") + two + QStringLiteral("日") + two +
         QStringLiteral("时") + two + QStringLiteral("分") + two + QStringLiteral("秒");
}

int RecordRows::RowCount() const { return static_cast<int>(m_sink.RowCount()); }

QVariant RecordRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const RecordRow* row = m_sink.Row(index.row());
  if (row == nullptr) return {};
  // A name shows as itself, but for what could fake or reorder the text.
  if (index.column() == kPathColumn) return Text(row->DisplayPath());
  return Text(row->CellText(index.column()));
  return {};
}

}  // namespace dirmon
