#include <atomic>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QLabel>
#include <QTest>

#include "base/globals.h"
#include "eventlog/row_sink.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/ui_test_support.h"
#include "watch/watch.h"

using namespace dirmon;

namespace ui_test {

// Closing the window while events pour in.
class ShutdownTest : public QObject {
  Q_OBJECT
 private slots:
  void closingDuringABurstEndsCleanly();
};

// Closing the window while a burst of creations is still being reported
// must neither hang (the window thread waiting for a worker that waits for
// it) nor let a worker touch the window, the sink's hook or the globals
// after they are gone. The sanitizer builds run this too.
void ShutdownTest::closingDuringABurstEndsCleanly() {
  constexpr int kFiles = 20000;
  QTemporaryDir watched;
  const std::string root = watched.path().toStdString();
  auto w = std::make_unique<WindowUnderTest>();
  w->StartOn(watched.path());
  QTRY_COMPARE_WITH_TIMEOUT(w->Child<QLabel>("标签_状态")->text(), QStringLiteral("正在监视"), kWaitMs);

  std::atomic<int> made{0};
  std::thread maker([&] {
    for (int n = 0; n < kFiles; ++n) {
      const std::string path = root + "/f" + std::to_string(n);
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      made.store(n + 1, std::memory_order_relaxed);
    }
  });
  QTRY_VERIFY_WITH_TIMEOUT(w->List()->RowCount() >= 100, kWaitMs);

  w->window()->close();
  QVERIFY(!w->window()->Monitoring());
  QCOMPARE(DirHandle, 0);
  QCOMPARE(CurrentWatchStatus().phase, WatchPhase::Idle);
  w.reset();  // the window and its record model go while files may still be made
  maker.join();
  QCOMPARE(made.load(), kFiles);
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::ShutdownTest)

#include "shutdown_test.moc"

