// The record list's tools bar under load, measured on the window thread of
// a real main window (offscreen platform):
//
//   filter  1,000,000 rows in the list; a quick filter is typed (its text
//           set in the box): how long until the view holds the whole
//           result, and the longest pause of the event loop meanwhile.
//           Once with a substring, once with a glob, once with kinds only.
//   stream  with a filter set, 100,000 rows arrive within about a second
//           from another thread: the longest pause of the event loop.
//   save    1,000,000 rows saved as CSV and as JSON Lines: the time to the
//           renamed file, and the longest pause of the event loop.
//
//   record_tools_bench [filter|stream|save]...   (all of them without arguments)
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
#include "eventlog/record_sink.h"
#include "settings/data_directory.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/record_rows.h"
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

// Rows of the lengths real rows have; one in a hundred a deletion, one in
// a thousand under a folder named "needle".
dirmon::RecordRow MakeRow(int n) {
  const dirmon::RowKind kind = n % 100 == 0 ? dirmon::RowKind::Deleted : dirmon::RowKind::Created;
  const char* folder = n % 1000 == 0 ? "needle" : "normal";
  return dirmon::RecordRow("2026年12月12日9时41分7秒", kind,
                           "/home/user/projects/dirmon/build/" + std::string(folder) + "/src/ui/file" +
                               std::to_string(n) + ".o");
}

dirmon::ReportList* ListOf(dirmon::MainWindow& window) {
  return window.findChild<dirmon::ReportList*>(QStringLiteral("超级列表框1"));
}
dirmon::RecordRows* RowsOf(dirmon::MainWindow& window) {
  return static_cast<dirmon::RecordRows*>(ListOf(window)->Rows());
}

void Fill(dirmon::MainWindow& window, int rows) {
  ListOf(window)->DeleteAllRows();
  for (int n = 0; n < rows; ++n) dirmon::RecordList().Append(MakeRow(n));
  RowsOf(window)->Drain();
  QCoreApplication::processEvents();
}

// Notes the longest turn of the event loop while it lives (a 1 ms timer).
class PauseMeter {
 public:
  PauseMeter() {
    m_ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      m_longest = std::max(m_longest, now - m_last);
      m_last = now;
    });
    m_ticker.start(1);
  }
  double LongestMs() const { return Ms(m_longest); }

 private:
  QTimer m_ticker;
  Clock::time_point m_last = Clock::now();
  Clock::duration m_longest{};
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
  dirmon::RecordRows* rows = RowsOf(window);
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
                "first slice %.1f ms) | longest event-loop pause %.1f ms\n",
                c.name, kRows, ListOf(window)->RowCount(), whole, cpu, firstSlice, meter.LongestMs());
    created->setChecked(true);
  }
  window.Tools()->Close();
}

void Stream(dirmon::MainWindow& window) {
  constexpr int kRows = 100000;
  constexpr int kSteps = 1000;
  for (const int before : {0, 1000000}) {
    Fill(window, before);
    window.Tools()->Open();
    window.findChild<QLineEdit*>(QStringLiteral("筛选框"))->setText(QStringLiteral("needle"));
    dirmon::RecordRows* rows = RowsOf(window);
    RunUntil([&] { return !rows->Matching(); });
    PauseMeter meter;
    const Clock::time_point start = Clock::now();
    std::thread producer([&] {
      for (int step = 0; step < kSteps; ++step) {
        for (int n = 0; n < kRows / kSteps; ++n) dirmon::RecordList().Append(MakeRow(before + step * (kRows / kSteps) + n));
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * (step + 1)));
      }
    });
    RunUntil([&] { return rows->SinkRowCount() >= static_cast<size_t>(before + kRows); });
    producer.join();
    std::printf("stream 100,000 rows in 1 s onto %d, filter set: %d shown | longest event-loop pause %.1f ms\n",
                before, ListOf(window)->RowCount(), meter.LongestMs());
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
    const double cpuStart = ThreadCpuMs();
    const Clock::time_point start = Clock::now();
    window.Tools()->Save();
    RunUntil([&] { return ended; });
    const double whole = Ms(Clock::now() - start);
    const double cpu = ThreadCpuMs() - cpuStart;
    QObject::disconnect(window.Tools(), &dirmon::RecordTools::saveFinished, window.Tools(), nullptr);
    std::printf("save %-10s %d rows: %s in %.0f ms (window thread busy %.0f ms), %.0f MB | "
                "longest event-loop pause %.1f ms\n",
                name, kRows, written ? "written" : "FAILED", whole, cpu, QFileInfo(path).size() / 1e6,
                meter.LongestMs());
  }
  dirmon::testing::AnswerFileDialogs({});
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  dirmon::StartProgram();
  int status = 0;
  {
    QApplication app(argc, argv);
    QTemporaryDir data;
    dirmon::SetDataDirectoryForTesting(data.path().toStdString());
    dirmon::MainWindow window;
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    std::vector<std::string> runs(argv + 1, argv + argc);
    if (runs.empty()) runs = {"filter", "stream", "save"};
    for (const std::string& run : runs) {
      if (run == "filter") {
        Filter(window);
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
