// How the settings window copes with a large filter list file:
//
//   filter_import_bench CASE [DIR]
//
// CASE is "lines" (1,000,000 lines of 100 bytes, about 100 MB) or "oneline"
// (one line of 100 MB). The file and a fresh filter store are made in DIR
// (default: a new temporary directory, removed afterwards). A real settings
// window (offscreen platform) imports the file through its "导入" button,
// then the store commands run on the imported list. Printed: the wall time
// of each step, the longest time the window's event loop went without a
// turn during the import (what a person would feel as a freeze), and the
// process's peak and final resident memory. Run each case in a process of
// its own (bench/filter_import.sh does), so the peak belongs to that case.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/filter_store.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/report_list.h"
#include "ui/settings_window.h"

using namespace dirmon;

namespace {

constexpr long kLines = 1000000;
constexpr long kLineBytes = 100;  // CR LF included
constexpr long kOneLineBytes = 100L * 1000 * 1000;

long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

bool MakeFile(const std::string& path, bool oneLine) {
  std::ofstream out(path, std::ios::binary);
  if (oneLine) {
    std::string chunk(1 << 20, 'x');
    for (long left = kOneLineBytes; left > 0; left -= static_cast<long>(chunk.size())) {
      out.write(chunk.data(), static_cast<std::streamsize>(std::min<long>(left, static_cast<long>(chunk.size()))));
    }
  } else {
    char line[kLineBytes + 1];
    for (long n = 0; n < kLines; ++n) {
      // "/data/project/…/file0000042" padded to 98 bytes, then CR LF.
      std::snprintf(line, sizeof line, "/data/project/module/%077ld\r\n", n);
      out.write(line, kLineBytes);
    }
  }
  return static_cast<bool>(out);
}

// Runs `step` and returns its wall time in milliseconds.
template <typename Step>
double Timed(Step step) {
  QElapsedTimer timer;
  timer.start();
  step();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "lines") != 0 && std::strcmp(argv[1], "oneline") != 0)) {
    std::fprintf(stderr, "usage: %s lines|oneline [DIR]\n", argv[0]);
    return 2;
  }
  const bool oneLine = std::strcmp(argv[1], "oneline") == 0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  QTemporaryDir temp;
  const std::string dir = argc > 2 ? std::string(argv[2]) : temp.path().toStdString();
  const std::string file = dir + "/filters.txt";
  if (!MakeFile(file, oneLine)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  std::remove((dir + "/list.edb").c_str());
  dirmon::SetDataDirectory(dir);
  InitGlobals();
  EnsureFilterStore();

  QString lastMessage;
  dirmon::testing::AnswerMessages([&](const QString&, const QString& text) { lastMessage = text; });
  QString chosen = QString::fromStdString(file);
  dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind, const QString&) { return chosen; });

  const long baseKb = StatusKb("VmRSS:");
  auto* window = new dirmon::SettingsWindow(nullptr);
  window->show();
  auto* list = window->findChild<dirmon::ReportList*>(QStringLiteral("超级列表框1"));
  auto button = [&](const char* name) { return window->findChild<QPushButton*>(QString::fromUtf8(name)); };

  // The longest the event loop went without a turn: a 1 ms timer that
  // notes the gaps between its ticks.
  QElapsedTimer sinceTick;
  qint64 longestGapNs = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
    sinceTick.restart();
  });

  const double importMs = Timed([&] {
    sinceTick.start();
    ticker.start();
    button("按钮4")->click();
    while (window->Importing()) app.processEvents(QEventLoop::WaitForMoreEvents);
    ticker.stop();
  });
  const long importPeakKb = StatusKb("VmHWM:");
  const long afterImportKb = StatusKb("VmRSS:");
  const int rows = list->RowCount();
  const bool done = lastMessage == QStringLiteral("导入成功！");
  const size_t filterTextBytes = FilterText->Load()->size();

  chosen = QString::fromStdString(dir + "/export.txt");
  const double exportMs = Timed([&] { button("按钮5")->click(); });
  const double refreshMs = Timed([&] { button("按钮3")->click(); });
  const double clearMs = Timed([&] { button("按钮6")->click(); });

  std::printf("case %s: %d rows, FilterText %zu bytes, %s\n", argv[1], rows, filterTextBytes,
              done ? "导入成功！" : qPrintable(lastMessage));
  std::printf("import   %9.0f ms  (longest wait for the event loop %.0f ms)\n", importMs,
              static_cast<double>(longestGapNs) / 1e6);
  std::printf("export   %9.0f ms\n", exportMs);
  std::printf("refresh  %9.0f ms\n", refreshMs);
  std::printf("clear    %9.0f ms\n", clearMs);
  std::printf("memory   before %ld MB, after import %ld MB, peak %ld MB\n", baseKb / 1024, afterImportKb / 1024,
              importPeakKb / 1024);

  delete window;
  dirmon::testing::AnswerFileDialogs({});
  dirmon::testing::AnswerMessages({});
  FreeGlobals();
  return done ? 0 : 1;
}
