// The record list under load, measured on the window thread of a real main
// window (offscreen platform):
//
//   flood   100,000 rows appended by another thread within about a second
//           (paced in steps of 1 ms, as a busy dispatcher delivers them), or
//           as fast as it can (burst), into an empty list and into one that
//           already holds a million rows. Figures: the longest pause of the
//           window's event loop while they arrive (a 1 ms timer measures
//           it), how many drains took them in, and how long after the last
//           append the last row was visible.
//   scroll  1,000,000 rows in the list: the time to take them in, the
//           memory they cost, and the time to scroll by a page and repaint,
//           at the top, the middle and the end.
//
//   record_list_bench [scroll|flood|burst|flood-full|burst-full]...
//   (all of them without arguments)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "app/program.h"
#include "eventlog/row_sink.h"
#include "settings/data_directory.h"
#include "ui/main_window.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A time text and a path of the lengths real rows have.
dirmon::ListRow MakeRow(int n) {
  return dirmon::ListRow("2026年12月12日9时41分7秒",
                           dirmon::RowKind::Created,
                           "/home/user/projects/dirmon/build/normal/src/ui/file" + std::to_string(n) + ".o");
}

dirmon::ReportList* ListOf(dirmon::MainWindow& window) {
  return window.findChild<dirmon::ReportList*>(QStringLiteral("超级列表框1"));
}

// `before` rows are already in the list when the flood starts.
void Flood(dirmon::MainWindow& window, bool paced, int before) {
  constexpr int kRows = 100000;
  constexpr int kSteps = 1000;  // paced: 100 rows per millisecond
  dirmon::ReportList* list = ListOf(window);
  list->DeleteAllRows();
  for (int n = 0; n < before; ++n) dirmon::ListRows().Append(MakeRow(n));
  static_cast<dirmon::ListRowModel*>(list->Rows())->Drain();
  QCoreApplication::processEvents();
  int drains = 0;
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, [&drains] { ++drains; });

  // The event loop's pauses: a 1 ms timer notes how long each turn took.
  Clock::time_point lastTick = Clock::now();
  Clock::duration longest{};
  std::vector<double> pauses;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - lastTick);
    pauses.push_back(Ms(now - lastTick));
    lastTick = now;
  });
  ticker.start(1);

  Clock::time_point lastAppend;
  const Clock::time_point start = Clock::now();
  std::thread producer([&] {
    dirmon::RowSink& sink = dirmon::ListRows();
    for (int step = 0; step < kSteps; ++step) {
      for (int n = 0; n < kRows / kSteps; ++n) sink.Append(MakeRow(step * (kRows / kSteps) + n));
      if (paced) std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * (step + 1)));
    }
    lastAppend = Clock::now();  // read after the join
  });
  QElapsedTimer guard;
  guard.start();
  while (list->RowCount() < before + kRows && guard.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const Clock::time_point visible = Clock::now();
  producer.join();
  ticker.stop();
  QObject::disconnect(list->model(), &QAbstractItemModel::rowsInserted, list, nullptr);

  std::sort(pauses.begin(), pauses.end());
  const double p99 = pauses.empty() ? 0 : pauses[pauses.size() * 99 / 100];
  std::printf("%-5s %d rows onto %d in %.0f ms | event loop: longest pause %.1f ms, p99 %.1f ms | drains %d | "
              "last row visible %.1f ms after the last append\n",
              paced ? "flood" : "burst", kRows, before, Ms(lastAppend - start), Ms(longest), p99, drains,
              Ms(visible - lastAppend));
}

void Scroll(dirmon::MainWindow& window) {
  constexpr int kRows = 1000000;
  dirmon::ReportList* list = ListOf(window);
  list->DeleteAllRows();
  const long before = ResidentKiB();
  for (int n = 0; n < kRows; ++n) dirmon::ListRows().Append(MakeRow(n));
  auto* rows = static_cast<dirmon::ListRowModel*>(list->Rows());
  const Clock::time_point drainStart = Clock::now();
  rows->Drain();
  QCoreApplication::processEvents();
  const double drainMs = Ms(Clock::now() - drainStart);
  const long after = ResidentKiB();

  QScrollBar* bar = list->verticalScrollBar();
  std::printf("scroll rows %d: taken in %.0f ms, %.0f bytes per row resident\n", list->RowCount(), drainMs,
              (after - before) * 1024.0 / kRows);
  for (const char* where : {"top", "middle", "end"}) {
    int from = 0;
    if (std::strcmp(where, "middle") == 0) from = bar->maximum() / 2;
    if (std::strcmp(where, "end") == 0) from = bar->maximum() - 200 * bar->pageStep();
    bar->setValue(from);
    list->viewport()->repaint();
    std::vector<double> steps;
    for (int i = 0; i < 200; ++i) {
      const Clock::time_point t = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      list->viewport()->repaint();
      steps.push_back(Ms(Clock::now() - t));
    }
    std::sort(steps.begin(), steps.end());
    std::printf("scroll %-6s page down and repaint: median %.2f ms, max %.2f ms\n", where, steps[steps.size() / 2],
                steps.back());
  }
  const Clock::time_point clearStart = Clock::now();
  list->DeleteAllRows();
  std::printf("scroll clear of %d rows: %.0f ms\n", kRows, Ms(Clock::now() - clearStart));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  dirmon::StartProgram();
  int status = 0;
  {
    QApplication app(argc, argv);
    QTemporaryDir data;
    dirmon::SetDataDirectory(data.path().toStdString());
    dirmon::MainWindow window(dirmon::LoadDataFiles(dirmon::FrontEnd::kWindow));
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    std::vector<std::string> runs(argv + 1, argv + argc);
    // The scroll run comes first: its memory figure needs a process that has
    // not yet freed rows it could reuse.
    if (runs.empty()) runs = {"scroll", "flood", "burst", "flood-full", "burst-full"};
    for (const std::string& run : runs) {
      if (run == "flood" || run == "flood-full") {
        Flood(window, true, run == "flood" ? 0 : 1000000);
      } else if (run == "burst" || run == "burst-full") {
        Flood(window, false, run == "burst" ? 0 : 1000000);
      } else if (run == "scroll") {
        Scroll(window);
      } else {
        std::fprintf(stderr, "unknown run %s\n", run.c_str());
        status = 2;
      }
    }
  }
  dirmon::EndProgram();
  return status;
}
