// Walks over a large filter store: reading every entry (what the settings
// window's refresh does) and marking every record and purging (its clear).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "settings/filter_store.h"
#include "settings/edb_file.h"

using namespace dirmon;

namespace {

constexpr int kRecords = 200000;

std::string MakeStore(int records) {
  // The directory is made only on the first call, through this static initializer; later calls
  // reuse it and overwrite list.edb there.
  static char dir[] = "/tmp/dirmon-store-bench-XXXXXX";
  static const bool made = ::mkdtemp(dir) != nullptr;
  (void)made;
  const std::string path = std::string(dir) + "/list.edb";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The store starts as the bytes of EmptyStoreImage, and OpenStore then opens it; each added
  // record gets one filter field.
  std::fwrite(EmptyStoreImage.data(), 1, EmptyStoreImage.size(), file);
  std::fclose(file);
  OpenStore(path);
  for (int i = 0; i < records; ++i) {
    AddBlankRecord();
    WriteField(kFilterField, "/home/user/projects/some/directory/" + std::to_string(i) + "/");
  }
  return path;
}

void ReadEveryEntry(benchmark::State& state) {
  const std::string path = MakeStore(kRecords);
  size_t bytes = 0;
  for (auto _ : state) {
    GoFirstRecord();
    // RecordCount is read once, so each pass reads the filter field of every record from the first
    // and skips on.
    for (int32_t n = RecordCount(); n > 0; --n) {
      bytes += ReadField(kFilterField).size();
      SkipRecord();
    }
  }
  // The summed sizes are kept live so that the reads are not optimized away.
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
  CloseAllStores();
  ::unlink(path.c_str());
}

void MarkEveryRecordAndPurge(benchmark::State& state) {
  std::string path;
  for (auto _ : state) {
    // Each pass needs a full store because the last pass purged it; rebuilding it stays out of the
    // timing.
    state.PauseTiming();
    CloseAllStores();
    path = MakeStore(kRecords);
    state.ResumeTiming();
    GoFirstRecord();
    for (int32_t n = RecordCount(); n > 0; --n) {
      MarkDeleted();
      SkipRecord();
    }
    PurgeDeleted();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  CloseAllStores();
  ::unlink(path.c_str());
}

BENCHMARK(ReadEveryEntry)->Unit(benchmark::kMillisecond);
// Three passes are enough, and each rebuilds 200000 records untimed.
BENCHMARK(MarkEveryRecordAndPurge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
