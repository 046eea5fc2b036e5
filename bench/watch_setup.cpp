// Starts a watch on a directory, waits until every directory of the tree is
// watched, and prints the time that took and the process's memory; then
// waits until the tree's snapshot is whole (the directories and files left
// for the idle looks are listed and looked at) and prints that time and
// memory too:
//   watch_setup DIR [inotify|fanotify]
//     ->  "directories=N setup_ms=T rss_kb=R hwm_kb=H base_rss_kb=B phase=P
//          whole_ms=W whole_rss_kb=S"
// With SNAPSHOT_LIMIT_MB=M in the environment the snapshot's limit is M MiB;
// when it is given up at that limit, the memory 2 s later follows:
//          " given_up_rss_kb=G"
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/globals.h"
#include "text/cp936.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"

using namespace dirmon;

namespace {

long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: watch_setup DIR [inotify|fanotify]\n");
    return 2;
  }
  if (argc == 3) {
    const auto backend = ParseWatchBackend(argv[2]);
    if (!backend) {
      std::fprintf(stderr, "unknown backend %s\n", argv[2]);
      return 2;
    }
    SelectWatchBackend(*backend);
  }
  if (const char* limit = std::getenv("SNAPSHOT_LIMIT_MB")) {
    testing::LimitSnapshot(std::strtoull(limit, nullptr, 10) * 1024 * 1024);
  }
  InitGlobals();
  (void)dirmon::Utf8ToCp936("warm");  // the conversion tables count as base memory
  const long baseRss = StatusKb("VmRSS:");
  std::mutex mutex;
  std::condition_variable changed;
  WatchStatus last;
  const uint64_t looks = testing::LooksFinished();
  const auto start = std::chrono::steady_clock::now();
  bool ok = StartWatch(dirmon::Utf8ToCp936(argv[1]), [](const dirmon::Change&) {},
                       [&](const WatchStatus& status) {
                         std::lock_guard lock(mutex);
                         last = status;
                         changed.notify_all();
                       });
  if (!ok) {
    std::fprintf(stderr, "cannot watch: %s\n", LastWatchError().c_str());
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return last.phase != WatchPhase::Adding && last.phase != WatchPhase::Idle; });
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("directories=%llu setup_ms=%.1f rss_kb=%ld hwm_kb=%ld base_rss_kb=%ld phase=%d",
              static_cast<unsigned long long>(last.directories),
              std::chrono::duration<double, std::milli>(elapsed).count(), StatusKb("VmRSS:"),
              StatusKb("VmHWM:"), baseRss, static_cast<int>(last.phase));
  const auto deadline = start + std::chrono::minutes(2);
  while (testing::LooksFinished() == looks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf(" whole_ms=%.1f whole_rss_kb=%ld",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
              StatusKb("VmRSS:"));
  if (!CurrentWatchStatus().notice.empty()) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf(" given_up_rss_kb=%ld", StatusKb("VmRSS:"));
  }
  std::printf("\n");
  StopWatch();
  FreeGlobals();
  return 0;
}
