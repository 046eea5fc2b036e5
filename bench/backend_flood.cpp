// One backend under a flood of changes inside the watched tree while another
// process floods the rest of the same filesystem:
//   backend_flood BACKEND TREE ELSEWHERE COUNT
// Two child processes start together: one creates COUNT files in TREE (the
// watched directory), the other COUNT files in ELSEWHERE (outside it, on the
// same filesystem). Prints
//   "rows=R lost=L drain_ms=D cpu_ms=C hwm_kb=H"
// rows: creations reported (of COUNT); drain_ms: from the start of the
// children to the last row; cpu_ms: user and system time of this process
// (the watch and dispatcher threads) meanwhile; hwm_kb: its peak memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/globals.h"
#include "watch/watch.h"

using namespace dirmon;

namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

pid_t CreateFiles(const std::string& dir, long count) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (long i = 0; i < count; ++i) {
    const std::string path = dir + "/f" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(1);
    ::close(fd);
  }
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !ParseWatchBackend(argv[1])) {
    std::fprintf(stderr, "usage: backend_flood inotify|fanotify TREE ELSEWHERE COUNT\n");
    return 2;
  }
  const long count = std::atol(argv[4]);
  InitGlobals();
  SelectWatchBackend(*ParseWatchBackend(argv[1]));
  std::mutex mutex;
  std::condition_variable changed;
  long rows = 0;
  bool ready = false;
  Clock::time_point last;
  const bool ok = StartWatch(
      argv[2],
      [&](const Change& change) {
        if (change.action != kActionAdded) return;
        std::lock_guard lock(mutex);
        ++rows;
        last = Clock::now();
        if (rows == count) changed.notify_all();
      },
      [&](const WatchStatus& status) {
        std::lock_guard lock(mutex);
        ready = ready || status.phase == WatchPhase::Ready;
        changed.notify_all();
      });
  if (!ok) {
    std::fprintf(stderr, "cannot watch: %s\n", LastWatchError().c_str());
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ready; });
  }
  const double cpuStart = CpuMs();
  const auto start = Clock::now();
  const pid_t inside = CreateFiles(argv[2], count);
  const pid_t outside = CreateFiles(argv[3], count);
  int status;
  ::waitpid(inside, &status, 0);
  ::waitpid(outside, &status, 0);
  {
    // Every row, or nothing more for five seconds.
    std::unique_lock lock(mutex);
    long seen = -1;
    while (rows < count && seen != rows) {
      seen = rows;
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return rows == count; });
    }
  }
  StopWatch();
  const double cpu = CpuMs() - cpuStart;
  std::printf("rows=%ld lost=%ld drain_ms=%.0f cpu_ms=%.0f hwm_kb=%ld\n", rows, count - rows,
              std::chrono::duration<double, std::milli>(last - start).count(), cpu, StatusKb("VmHWM:"));
  FreeGlobals();
  return 0;
}
