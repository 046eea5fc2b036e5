// What the tree snapshot costs: the translation of kernel events with and
// without it, the looks it makes afterwards while idle, its memory per entry,
// and the walk of an existing tree with and without it.
//   snapshot_bench [DIR]
// DIR (optional) is an existing tree to walk; the event figures use a
// scratch directory under /tmp. Two inotify instances watch the same
// directory, one tree keeping a snapshot and one not, and translate the same
// changes.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "watch/inotify_tree.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"

using namespace dirmon;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Count : ChangeOut {
  size_t records = 0;
  void Record(int32_t, std::string_view, const ChangeProcess*) override { ++records; }
  void Rename(std::string_view, std::string_view, int32_t, const ChangeProcess*) override { ++records; }
  void EventsLost() override { ++records; }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<uint8_t> Drain(int fd) {
  std::vector<uint8_t> data;
  for (;;) {
    const size_t old = data.size();
    data.resize(old + 65536);
    const ssize_t n = ::read(fd, data.data() + old, 65536);
    data.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0) return data;
  }
}

struct Side {
  int fd = -1;
  Count out;
  std::unique_ptr<InotifyTree> tree;
  uint64_t offset = 0;
  std::vector<std::vector<uint8_t>> reads;

  Side(const std::string& root, size_t snapshotLimit) {
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    dirmon::testing::LimitSnapshot(snapshotLimit);
    tree = std::make_unique<InotifyTree>(fd, root, out);
    dirmon::testing::LimitSnapshot(0);
    if (tree->WatchRoot() != 0) std::exit(1);
    while (tree->Walking()) tree->ContinueWalk(1 << 20);
  }
  ~Side() {
    tree.reset();
    ::close(fd);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/dirmon-snapshot-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  constexpr int kFiles = 20000, kChunk = 4000;

  {
    Side with(root, 0);
    Side without(root, 1);
    // Make, write and delete files in chunks the kernel queue holds; keep
    // each instance's events.
    for (int phase = 0; phase < 3; ++phase) {
      for (int start = 0; start < kFiles; start += kChunk) {
        for (int i = start; i < start + kChunk; ++i) {
          const fs::path path = root / ("f" + std::to_string(i));
          if (phase == 0) {
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
          } else if (phase == 1) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            [[maybe_unused]] ssize_t n = ::write(fd, "x", 1);
            ::close(fd);
          } else {
            ::unlink(path.c_str());
          }
        }
        with.reads.push_back(Drain(with.fd));
        without.reads.push_back(Drain(without.fd));
      }
    }
    size_t bytes = 0;
    for (const auto& r : with.reads) bytes += r.size();
    auto translate = [](Side& side) {
      const auto t0 = Clock::now();
      for (const auto& r : side.reads) {
        side.tree->Translate(r, side.offset, true);
        side.offset += r.size();
      }
      return Clock::now() - t0;
    };
    const auto tWithout = translate(without);
    const auto tWith = translate(with);
    const size_t events = with.out.records;
    std::printf("events=%zu (%zu bytes)\n", events, bytes);
    std::printf("translate_without_snapshot_ns_per_event=%.0f\n", Ms(tWithout) * 1e6 / events);
    std::printf("translate_with_snapshot_ns_per_event=%.0f\n", Ms(tWith) * 1e6 / events);
    std::printf("snapshot after deleting everything: entries=%zu bytes=%zu\n", with.tree->Snapshot().Entries(),
                with.tree->Snapshot().MemoryBytes());
  }

  {
    // Looks after a burst of creations: how long the idle work takes.
    Side with(root, 0);
    for (int i = 0; i < kChunk * 2; i += kChunk) {
      for (int j = i; j < i + kChunk; ++j) {
        ::close(::open((root / ("g" + std::to_string(j))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      }
      const auto data = Drain(with.fd);
      with.tree->Translate(data, with.offset, true);
      with.offset += data.size();
    }
    const auto t0 = Clock::now();
    while (with.tree->HasIdleWork()) with.tree->DoIdleWork(512);
    std::printf("looks_ns_per_entry=%.0f\n", Ms(Clock::now() - t0) * 1e6 / (kChunk * 2));
    std::printf("snapshot_bytes_per_entry=%.1f (names of 5 bytes; %zu entries, %zu bytes)\n",
                static_cast<double>(with.tree->Snapshot().MemoryBytes()) / with.tree->Snapshot().Entries(),
                with.tree->Snapshot().Entries(), with.tree->Snapshot().MemoryBytes());
  }
  fs::remove_all(root);

  if (argc > 1) {
    // The walk of an existing tree, alternately without and with the snapshot.
    for (int run = 0; run < 3; ++run) {
      for (size_t limit : {size_t{1}, size_t{0}}) {
        const auto t0 = Clock::now();
        Side side(argv[1], limit);
        const auto took = Clock::now() - t0;
        std::printf("walk %s snapshot: directories=%zu ms=%.0f entries=%zu snapshot_bytes=%zu\n",
                    limit == 0 ? "with" : "without", side.tree->WatchedDirectories(), Ms(took),
                    side.tree->Snapshot().Entries(), side.tree->Snapshot().MemoryBytes());
      }
    }
  }
  return 0;
}
