// The record list's rows: a view of the core's record sink.
//
// The event path appends whole rows to the sink on the dispatcher thread.
// The sink's wake hook bumps a ThreadWake, and the window thread then drains
// everything that has arrived, in one insertion, a short moment later: a
// burst of 100,000 rows costs a few dozen drains, not 100,000 posted events,
// and the event loop never spends long on one drain. The rows themselves stay
// in the sink; the view reads the few it shows by index.
//
// Two things can hold the list still or narrow it, without ever touching
// the rows in the sink:
//   - a pause: nothing is drained, so the list does not move, while the
//     event path keeps appending to the sink (and RowCursor keeps counting);
//     releasing it drains everything that waited.
//   - a quick filter (eventlog/quick_filter.h): the model then shows only the
//     rows it holds in an index of sink positions. A new filter is matched
//     against the rows already there in slices of a few milliseconds on the
//     window thread, so a million rows never stall the event loop; rows
//     drained later are matched by the same slices, as they come. Row
//     numbers in this interface are always the shown rows'.
#pragma once

#include <cstdint>
#include <vector>

#include <QTimer>

#include "eventlog/row_sink.h"
#include "eventlog/quick_filter.h"
#include "ui/report_list.h"

namespace dirmon {

class ThreadWake;

class ListRowModel : public ReportRows {
  Q_OBJECT

 public:
  // Shows the rows of `sink` and sets its wake hook; the hook is removed
  // again when this model goes.
  explicit ListRowModel(RowSink& sink, QObject* parent = nullptr);
  ~ListRowModel() override;

  // Makes every row that has arrived visible now. Returns how many there were.
  size_t Drain();

  // The shown row at `row`, or nullptr when there is none (-1 included).
  const ListRow* Row(int row) const { return m_sink.Row(SinkIndex(row)); }

  // ---- quick filter and pause ----
  void SetFilter(const QuickFilter& filter);
  const QuickFilter& Filter() const { return m_filter; }
  bool Filtering() const { return m_filtering; }
  // True while rows taken in are still being matched against the filter
  // (older rows after a new filter, or a large drain's).
  bool Matching() const { return m_filtering && m_matched < m_sink.RowCount(); }
  void SetPaused(bool paused);
  bool Paused() const { return m_paused; }
  // Every row recorded, shown or not, waiting or not.
  int64_t TotalRows() const { return m_sink.TotalRows(); }
  // Rows recorded but not yet taken in (while paused, or just arrived).
  int64_t WaitingRows() const;
  // The sink's rows taken in so far, in order, shown or not.
  size_t SinkRowCount() const { return m_sink.RowCount(); }
  const ListRow* SinkRow(size_t index) const { return m_sink.Row(static_cast<int64_t>(index)); }
  // Changes each time rows leave the sink (one, or all), so work that
  // walks the sink's rows in steps knows its positions no longer hold.
  uint64_t RemovalGeneration() const { return m_removals; }

  // The column "进程" after the three others, for rows that know the
  // process behind their change; hidden at first.
  void ShowProcessColumn(bool shown);
  bool ProcessColumnShown() const { return columnCount() > kProcessColumn; }

 signals:
  // The number of rows shown, recorded or waiting may have changed.
  void countsChanged();

 public:

  // Rows are written whole by the event path: the window only reads them,
  // deletes one, or clears them all.
  std::string GetCellText(int row, int column) const override;
  // Both keep the sink's row counter (RowCursor) equal to its rows.
  void DeleteRow(int row) override;
  void DeleteAllRows() override;
  int RowCount() const override;

  QVariant data(const QModelIndex& index, int role) const override;
  // The time column's widest text: a four-digit year and two digits for
  // each other part, every digit the font's widest.
  QString WidestText(int column, const QFontMetrics& metrics) const override;

 private:
  int64_t SinkIndex(int row) const;
  void MatchSlice();
  // Shows the rows at sink positions `found` (ascending, after every row
  // shown now) in one insertion.
  void ShowMatches(const std::vector<uint32_t>& found);

  RowSink& m_sink;
  ThreadWake* m_wake;
  QTimer m_drainTimer;

  QuickFilter m_filter;
  bool m_filtering = false;
  std::vector<uint32_t> m_shown;  // sink positions of the shown rows, ascending, while filtering
  size_t m_matched = 0;           // sink rows the filter has been matched against
  QTimer m_matchTimer;
  bool m_paused = false;
  uint64_t m_removals = 0;
};

// The record list's captions and widths: "时间" 170, "类型值" 80, "文件路径" 400,
// and "进程" 150 while it is shown.
// The time column grows beyond 170 where the font needs more for a whole
// time.
QStringList RecordHeaders();
std::vector<int> RecordColumnWidths();

}  // namespace dirmon
