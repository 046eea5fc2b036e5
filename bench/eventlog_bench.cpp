// Event rows in-process: how many events a second one core classifies,
// filters and writes as rows, and what a row costs in memory.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/globals.h"
#include "eventlog/event_log.h"
#include "eventlog/row_sink.h"
#include "settings/filter_store.h"
#include "text/text_search.h"
#include "watch/watch.h"

using namespace dirmon;

namespace {

constexpr int kDrainEvery = 4096;

// A 60-byte path of a file in one of a few hundred directories.
std::string EventPath(int n) {
  char path[64];
  std::snprintf(path, sizeof path, "/home/user/projects/dirmon/build/src/mod%03d/file_%07d.txt",
                n % 500, n % 10000000);
  return path;
}

// `entries` filter entries like a user's list: directories and files under
// the same home directory as the events, so most bytes of each entry share
// a long prefix with the searched paths.
std::string FilterTextOf(int entries) {
  std::string text;
  for (int i = 0; i < entries; ++i) {
    char entry[96];
    if (i % 3 == 2) {
      std::snprintf(entry, sizeof entry, "/home/user/projects/dirmon/build/cache/obj%04d.o", i);
    } else {
      std::snprintf(entry, sizeof entry, "/home/user/projects/dirmon/build/tmp%04d/", i);
    }
    text.append(entry).append(kFilterSeparator);
  }
  return text;
}

class Globals {
 public:
  Globals() {
    InitGlobals();
    ShowCreated = ShowDeleted = ShowModified = ShowRenamed = 1;
  }
  ~Globals() { FreeGlobals(); }
};

// Events that no entry hides: both filter tests search the whole text and a
// row is written for each.
void BM_OnDirEventShown(benchmark::State& state) {
  Globals globals;
  FilterText->Store(FilterTextOf(static_cast<int>(state.range(0))));
  std::vector<std::string> paths;
  for (int i = 0; i < 1024; ++i) paths.push_back(EventPath(i));
  dirmon::RowSink sink;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& path = paths[i++ % paths.size()];
    dirmon::OnDirEvent(kActionModified, path, path, sink);
    if (i % kDrainEvery == 0) {
      // The window drains on its own thread; keep that out of the figure.
      state.PauseTiming();
      sink.TakeNew();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["filter_bytes"] = static_cast<double>(FilterText->Load()->size());
}
BENCHMARK(BM_OnDirEventShown)->Arg(0)->Arg(100)->Arg(1000);

// Paths holding "⊙": a filter text could hold one across an entry's end.
// The entry index answers when the text before the path's first "⊙" is no
// entry of the list; otherwise the path is searched through the whole filter
// text.
void ShownEventsOnPath(benchmark::State& state, const std::string& path) {
  Globals globals;
  FilterText->Store(FilterTextOf(static_cast<int>(state.range(0))));
  dirmon::RowSink sink;
  dirmon::OnDirEvent(kActionModified, path, path, sink);
  if (sink.TakeNew().size() != 1) state.SkipWithError("the event was hidden");
  size_t i = 0;
  for (auto _ : state) {
    dirmon::OnDirEvent(kActionModified, path, path, sink);
    if (++i % kDrainEvery == 0) {
      state.PauseTiming();
      sink.TakeNew();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_OnDirEventShownSeparatorInPath(benchmark::State& state) {
  ShownEventsOnPath(state, "/home/user/projects/dirmon/docs/⊙notes⊙.txt");
}
BENCHMARK(BM_OnDirEventShownSeparatorInPath)->Arg(100)->Arg(1000);

// The same where the text before the "⊙" is an entry (obj0002.o, a file
// entry): always the long way.
void BM_OnDirEventShownSeparatorAfterEntry(benchmark::State& state) {
  ShownEventsOnPath(state, "/home/user/projects/dirmon/build/cache/obj0002.o⊙notes.txt");
}
BENCHMARK(BM_OnDirEventShownSeparatorAfterEntry)->Arg(100)->Arg(1000);

// Events hidden by the filter's last directory entry: no row is written.
void BM_OnDirEventHiddenByLastEntry(benchmark::State& state) {
  Globals globals;
  const int entries = static_cast<int>(state.range(0));
  std::string filter = FilterTextOf(entries - 1);
  filter.append("/home/user/projects/dirmon/build/src/mod007/").append(kFilterSeparator);
  FilterText->Store(filter);
  const std::string path = EventPath(7);
  dirmon::RowSink sink;
  for (auto _ : state) dirmon::OnDirEvent(kActionModified, path, path, sink);
  if (sink.TotalRows() != 0) state.SkipWithError("the event was not hidden");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OnDirEventHiddenByLastEntry)->Arg(1)->Arg(100)->Arg(1000);

// The filter search alone on 1,000 entries of Chinese text (three bytes a
// character), for a part that occurs nowhere.
void BM_FindTextMultiByte(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text.append("/中文/目录目录").append(std::to_string(i));
    text.append(kFilterSeparator);
  }
  const std::string part = "录目录999";  // absent
  for (auto _ : state) benchmark::DoNotOptimize(dirmon::FindText(text, part));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindTextMultiByte);

// Heap bytes in use and resident set, by glibc's and the kernel's count.
size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }
size_t ResidentBytes() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(pages) * 4096;
}

// A million rows of 60-byte paths, as the record list holds them.
void BM_MillionRowsMemory(benchmark::State& state) {
  constexpr int kRows = 1000000;
  const std::string time = "2010年12月31日23时59分59秒";
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const size_t heapBefore = HeapInUse();
    const size_t residentBefore = ResidentBytes();
    state.ResumeTiming();
    dirmon::RowSink sink;
    for (int i = 0; i < kRows; ++i) {
      sink.Append(dirmon::ListRow(time, dirmon::RowKind::Modified, EventPath(i)));
      if (i % kDrainEvery == 0) sink.Drain();
    }
    sink.Drain();
    state.PauseTiming();
    state.counters["heap_MB"] = static_cast<double>(HeapInUse() - heapBefore) / 1e6;
    state.counters["rss_MB"] = static_cast<double>(ResidentBytes() - residentBefore) / 1e6;
    state.counters["bytes_per_row"] = static_cast<double>(HeapInUse() - heapBefore) / kRows;
    state.ResumeTiming();
  }
  state.counters["path_bytes"] = static_cast<double>(EventPath(0).size());
}
BENCHMARK(BM_MillionRowsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
