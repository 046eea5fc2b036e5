// The record list's tools bar under load, measured on the window thread of
// a real main window (offscreen platform):
//
//   filter  1,000,000 rows in the list; a quick filter is typed (its text
//           set in the box): how long until the view holds the whole
//           result, and the longest pause of the event loop meanwhile.
//           Once with a substring, once with a glob, once with kinds only.
//   stream  with a filter set, 100,000 rows arrive within about a second
//           from another thread: the longest pause of the event loop.
//   release with a filter set, 1,000,000 rows recorded while the list is
//           paused are taken in when the pause is released.
//   save    1,000,000 rows saved as CSV and as JSON Lines: the time to the
//           renamed file, and the longest pause of the event loop.
//
//   record_tools_bench [filter|stream|release|save]...   (all of them without arguments)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "app/program.h"
#include "eventlog/row_sink.h"
#include "settings/data_directory.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/list_row_model.h"
#include "ui/record_tools.h"
#include "ui/report_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The window thread's own processor time: on a shared machine the wall
// clock also counts the time other programs had the processor.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Which work takes the window thread: every event it handles (outermost
// only, so a paint inside a drain counts as the drain's), with the
// receiver, the event and the processor time, user and system apart.
// Printed with each run's figures: the busiest single events, and what
// filled the busiest turn of the event loop.
struct EventCost {
  double cpuMs = 0;
  double wallMs = 0;
  double sysMs = 0;
  long minorFaults = 0;
  Clock::time_point start;
  std::string what;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

class BenchApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (m_depth++ > 0 || !m_recording) {
      const bool handled = QApplication::notify(receiver, event);
      --m_depth;
      return handled;
    }
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const double cpu = ThreadCpuMs();
    const Clock::time_point start = Clock::now();
    const int type = event->type();
    const bool handled = QApplication::notify(receiver, event);
    --m_depth;
    EventCost cost;
    cost.cpuMs = ThreadCpuMs() - cpu;
    if (cost.cpuMs >= 0.2) {
      rusage after{};
      getrusage(RUSAGE_THREAD, &after);
      cost.wallMs = Ms(Clock::now() - start);
      cost.sysMs = Ms(after.ru_stime) - Ms(before.ru_stime);
      cost.minorFaults = after.ru_minflt - before.ru_minflt;
      cost.start = start;
      QObject* owner = receiver->parent();
      cost.what = std::string(receiver->metaObject()->className()) + " \"" +
                  receiver->objectName().toStdString() + "\"" +
                  (owner != nullptr ? std::string(" of ") + owner->metaObject()->className() : std::string()) +
                  " event " + std::to_string(type);
      m_costs.push_back(std::move(cost));
    }
    return handled;
  }

  void StartRecording() {
    m_costs.clear();
    m_recording = true;
  }
  // Prints the busiest events since StartRecording, and the events of the
  // turn [turnStart, turnEnd], and stops recording.
  void PrintBusiest(size_t count, Clock::time_point turnStart, Clock::time_point turnEnd) {
    m_recording = false;
    double inTurn = 0;
    std::vector<std::pair<std::string, double>> turn;
    for (const EventCost& c : m_costs) {
      if (c.start < turnStart || c.start > turnEnd) continue;
      inTurn += c.cpuMs;
      char text[64];
      std::snprintf(text, sizeof text, "%.1f ms CPU (%.1f system): ", c.cpuMs, c.sysMs);
      turn.emplace_back(text + c.what, c.cpuMs);
    }
    std::sort(turn.begin(), turn.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("  busiest turn: %zu events over 0.2 ms, %.1f ms CPU in them\n", turn.size(), inTurn);
    for (size_t i = 0; i < std::min(count, turn.size()); ++i) std::printf("      %s\n", turn[i].first.c_str());
    std::sort(m_costs.begin(), m_costs.end(), [](const EventCost& a, const EventCost& b) { return a.cpuMs > b.cpuMs; });
    std::printf("  busiest events:\n");
    for (size_t i = 0; i < std::min(count, m_costs.size()); ++i) {
      const EventCost& c = m_costs[i];
      std::printf("      %.1f ms CPU (%.1f system, %ld page faults), %.1f ms wall at %.6f s: %s\n", c.cpuMs, c.sysMs,
                  c.minorFaults, c.wallMs, std::chrono::duration<double>(c.start.time_since_epoch()).count(),
                  c.what.c_str());
    }
  }

 private:
  int m_depth = 0;
  bool m_recording = false;
  std::vector<EventCost> m_costs;
};

// How many events each run prints.
constexpr size_t kBusiest = 4;

BenchApplication* App() { return static_cast<BenchApplication*>(QCoreApplication::instance()); }

// Rows of the lengths real rows have; one in a hundred a deletion, one in
// a thousand under a folder named "needle".
dirmon::ListRow MakeRow(int n) {
  const dirmon::RowKind kind = n % 100 == 0 ? dirmon::RowKind::Deleted : dirmon::RowKind::Created;
  const char* folder = n % 1000 == 0 ? "needle" : "normal";
  return dirmon::ListRow("2026年12月12日9时41分7秒", kind,
                           "/home/user/projects/dirmon/build/" + std::string(folder) + "/src/ui/file" +
                               std::to_string(n) + ".o");
}

dirmon::ReportList* ListOf(dirmon::MainWindow& window) {
  return window.findChild<dirmon::ReportList*>(QStringLiteral("超级列表框1"));
}
dirmon::ListRowModel* RowsOf(dirmon::MainWindow& window) {
  return static_cast<dirmon::ListRowModel*>(ListOf(window)->Rows());
}

void Fill(dirmon::MainWindow& window, int rows) {
  ListOf(window)->DeleteAllRows();
  for (int n = 0; n < rows; ++n) dirmon::ListRows().Append(MakeRow(n));
  RowsOf(window)->Drain();
  QCoreApplication::processEvents();
}

// Notes the longest turn of the event loop while it lives (a 1 ms timer),
// by the wall clock and by the window thread's own processor time: on a
// shared machine a long wall-clock turn may be mostly waiting for a
// processor, while a long processor turn is work that is not sliced.
class PauseMeter {
 public:
  PauseMeter() {
    m_ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      const double cpu = ThreadCpuMs();
      const Clock::duration wall = now - m_last;
      if (wall > m_longest) {
        m_longest = wall;
        m_cpuOfLongest = cpu - m_lastCpu;
      }
      if (cpu - m_lastCpu > m_longestCpu) {
        m_longestCpu = cpu - m_lastCpu;
        m_busiestStart = m_last;
        m_busiestEnd = now;
      }
      m_last = now;
      m_lastCpu = cpu;
    });
    m_ticker.start(1);
  }
  double LongestMs() const { return Ms(m_longest); }
  // The processor time the window thread spent in the longest turn, and
  // in its busiest turn.
  double CpuOfLongestMs() const { return m_cpuOfLongest; }
  double LongestCpuMs() const { return m_longestCpu; }
  std::string Text() const {
    char text[128];
    std::snprintf(text, sizeof text, "longest event-loop pause %.1f ms (window thread CPU %.1f ms), busiest turn %.1f ms CPU",
                  LongestMs(), CpuOfLongestMs(), LongestCpuMs());
    return text;
  }

 private:
  QTimer m_ticker;
  Clock::time_point m_last = Clock::now();
  double m_lastCpu = ThreadCpuMs();
  Clock::duration m_longest{};
  double m_cpuOfLongest = 0;
  double m_longestCpu = 0;

 public:
  Clock::time_point m_busiestStart;
  Clock::time_point m_busiestEnd;
};

// Runs the event loop until `done` holds (at most a minute).
template <typename Done>
void RunUntil(Done done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void Filter(dirmon::MainWindow& window) {
  constexpr int kRows = 1000000;
  Fill(window, kRows);
  window.Tools()->Open();
  auto* box = window.findChild<QLineEdit*>(QStringLiteral("筛选框"));
  auto* created = window.findChild<QToolButton*>(QStringLiteral("筛选_创建"));
  dirmon::ListRowModel* rows = RowsOf(window);
  const struct {
    const char* name;
    QString text;
    bool hideCreated;
  } cases[] = {{"substring \"needle\"", QStringLiteral("needle"), false},
               {"substring \"FILE99\"", QStringLiteral("FILE99"), false},
               {"glob \"*/needle/*9.o\"", QStringLiteral("*/needle/*9.o"), false},
               {"kinds (no creations)", QString(), true}};
  for (const auto& c : cases) {
    box->clear();
    created->setChecked(false);
    created->setChecked(true);
    RunUntil([&] { return !rows->Matching(); });
    PauseMeter meter;
    App()->StartRecording();
    const double cpuStart = ThreadCpuMs();
    const Clock::time_point start = Clock::now();
    if (c.hideCreated) created->setChecked(false);
    box->setText(c.text);
    const double firstSlice = Ms(Clock::now() - start);
    RunUntil([&] { return !rows->Matching(); });
    const double whole = Ms(Clock::now() - start);
    const double cpu = ThreadCpuMs() - cpuStart;
    QCoreApplication::processEvents();
    std::printf("filter %-24s over %d rows: %d shown | whole result in %.0f ms (window thread busy %.0f ms, "
                "first slice %.1f ms) | %s\n",
                c.name, kRows, ListOf(window)->RowCount(), whole, cpu, firstSlice, meter.Text().c_str());
    App()->PrintBusiest(kBusiest, meter.m_busiestStart, meter.m_busiestEnd);
    created->setChecked(true);
  }
  window.Tools()->Close();
}

// A million rows recorded behind the pause, with the filter set, and the
// pause released: they are drained at once and must be matched without
// holding the event loop.
void Release(dirmon::MainWindow& window) {
  constexpr int kRows = 1000000;
  Fill(window, 0);
  window.Tools()->Open();
  window.findChild<QLineEdit*>(QStringLiteral("筛选框"))->setText(QStringLiteral("needle"));
  auto* pause = window.findChild<QToolButton*>(QStringLiteral("暂停"));
  dirmon::ListRowModel* rows = RowsOf(window);
  pause->setChecked(true);
  for (int n = 0; n < kRows; ++n) dirmon::ListRows().Append(MakeRow(n));
  QCoreApplication::processEvents();
  PauseMeter meter;
  App()->StartRecording();
  const double cpuStart = ThreadCpuMs();
  const Clock::time_point start = Clock::now();
  QTimer::singleShot(0, pause, [pause] { pause->setChecked(false); });
  RunUntil([&] { return rows->SinkRowCount() == static_cast<size_t>(kRows) && !rows->Matching(); });
  const double whole = Ms(Clock::now() - start);
  const double cpu = ThreadCpuMs() - cpuStart;
  QCoreApplication::processEvents();
  std::printf("release %d rows held by the pause, filter set: %d shown in %.0f ms (window thread busy %.0f ms) | %s\n",
              kRows, ListOf(window)->RowCount(), whole, cpu, meter.Text().c_str());
  App()->PrintBusiest(kBusiest, meter.m_busiestStart, meter.m_busiestEnd);
  window.Tools()->Close();
}

void Stream(dirmon::MainWindow& window) {
  constexpr int kRows = 100000;
  constexpr int kSteps = 1000;
  for (const int before : {0, 1000000}) {
    Fill(window, before);
    window.Tools()->Open();
    window.findChild<QLineEdit*>(QStringLiteral("筛选框"))->setText(QStringLiteral("needle"));
    dirmon::ListRowModel* rows = RowsOf(window);
    RunUntil([&] { return !rows->Matching(); });
    PauseMeter meter;
    App()->StartRecording();
    const Clock::time_point start = Clock::now();
    std::thread producer([&] {
      for (int step = 0; step < kSteps; ++step) {
        for (int n = 0; n < kRows / kSteps; ++n) dirmon::ListRows().Append(MakeRow(before + step * (kRows / kSteps) + n));
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * (step + 1)));
      }
    });
    RunUntil([&] { return rows->SinkRowCount() >= static_cast<size_t>(before + kRows); });
    producer.join();
    std::printf("stream 100,000 rows in 1 s onto %d, filter set: %d shown | %s\n",
                before, ListOf(window)->RowCount(), meter.Text().c_str());
    App()->PrintBusiest(kBusiest, meter.m_busiestStart, meter.m_busiestEnd);
    window.Tools()->Close();
  }
}

void Save(dirmon::MainWindow& window) {
  constexpr int kRows = 1000000;
  Fill(window, kRows);
  QTemporaryDir out;
  for (const char* name : {"rows.csv", "rows.jsonl"}) {
    const QString path = out.path() + "/" + name;
    dirmon::testing::AnswerFileDialogs([path](dirmon::FileDialogKind, const QString&) { return path; });
    bool ended = false;
    bool written = false;
    QObject::connect(window.Tools(), &dirmon::RecordTools::saveFinished, window.Tools(), [&](bool ok) {
      ended = true;
      written = ok;
    });
    PauseMeter meter;
    App()->StartRecording();
    const double cpuStart = ThreadCpuMs();
    const Clock::time_point start = Clock::now();
    window.Tools()->Save();
    RunUntil([&] { return ended; });
    const double whole = Ms(Clock::now() - start);
    const double cpu = ThreadCpuMs() - cpuStart;
    QObject::disconnect(window.Tools(), &dirmon::RecordTools::saveFinished, window.Tools(), nullptr);
    std::printf("save %-10s %d rows: %s in %.0f ms (window thread busy %.0f ms), %.0f MB | "
                "%s\n",
                name, kRows, written ? "written" : "FAILED", whole, cpu, QFileInfo(path).size() / 1e6,
                meter.Text().c_str());
    App()->PrintBusiest(kBusiest, meter.m_busiestStart, meter.m_busiestEnd);
  }
  dirmon::testing::AnswerFileDialogs({});
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  dirmon::StartProgram();
  int status = 0;
  {
    BenchApplication app(argc, argv);
    QTemporaryDir data;
    dirmon::SetDataDirectory(data.path().toStdString());
    dirmon::MainWindow window(dirmon::LoadDataFiles(dirmon::FrontEnd::kWindow));
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    std::vector<std::string> runs(argv + 1, argv + argc);
    if (runs.empty()) runs = {"filter", "stream", "release", "save"};
    for (const std::string& run : runs) {
      // The machine may be shared: the load beside each run's figures.
      if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load) != nullptr) std::printf("%s: load average %s", run.c_str(), text);
        std::fclose(load);
      }
      if (run == "filter") {
        Filter(window);
      } else if (run == "release") {
        Release(window);
      } else if (run == "stream") {
        Stream(window);
      } else if (run == "save") {
        Save(window);
      } else {
        std::fprintf(stderr, "unknown run %s\n", run.c_str());
        status = 2;
      }
    }
    ListOf(window)->DeleteAllRows();
  }
  dirmon::EndProgram();
  return status;
}
