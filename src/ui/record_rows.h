// The record list's rows: a view of the core's record sink.
//
// The event path appends whole rows to the sink on the dispatcher thread.
// The sink's wake hook bumps a ThreadWake, and the window thread then drains
// everything that has arrived, in one insertion, a short moment later: a
// burst of 100,000 rows costs a few dozen drains, not 100,000 posted events,
// and the event loop never spends long on one drain. The rows themselves stay
// in the sink; the view reads the few it shows by index.
#pragma once

#include <QTimer>

#include "eventlog/record_sink.h"
#include "ui/report_list.h"

namespace dirmon {

class ThreadWake;

class RecordRows : public ReportRows {
  Q_OBJECT

 public:
  // Shows the rows of `sink` and sets its wake hook; the hook is removed
  // again when this model goes.
  explicit RecordRows(RecordSink& sink, QObject* parent = nullptr);
  ~RecordRows() override;

  // Makes every row that has arrived visible now. Returns how many there were.
  size_t Drain();

  // The visible row at `row`, or nullptr when there is none (-1 included).
  const RecordRow* Row(int row) const { return m_sink.Row(row); }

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
  RecordSink& m_sink;
  ThreadWake* m_wake;
  QTimer m_drainTimer;
};

// The record list's captions and widths: "时间" 170, "类型值" 80, "文件路径" 400.
// The time column grows beyond 170 where the font needs more for a whole
// time.
QStringList RecordHeaders();
std::vector<int> RecordColumnWidths();

}  // namespace dirmon
