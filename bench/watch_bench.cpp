// Decode and dispatch: how many change records per second one dispatcher
// turns into event routine calls (names to code page 936, full paths, the
// event lock, the call).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/globals.h"
#include "text/cp936.h"
#include "watch/slot_events.h"
#include "base/notify_ring.h"
#include "watch/slot_codec.h"
#include "watch/watch.h"

using namespace dirmon;

namespace {

// Slots packed full with records named like files of a source tree.
std::vector<NotifySlot> MakeSlots(const std::u16string& stem, int32_t action, size_t* records) {
  std::vector<NotifySlot> slots(64);
  *records = 0;
  int n = 0;
  for (NotifySlot& slot : slots) {
    dirmon::SlotPacker packer(reinterpret_cast<uint8_t*>(&slot), sizeof slot);
    for (;;) {
      std::u16string name = stem + dirmon::Utf8ToUtf16(std::to_string(n++)) + u".cpp";
      if (!packer.Fits({name.size()})) break;
      packer.Append(action, name);
      ++*records;
    }
  }
  return slots;
}

void Run(benchmark::State& state, const std::u16string& stem) {
  InitGlobals();
  WatchedDir = "/home/user/work/";
  uint64_t calls = 0;
  EventCallback = [&calls](const Change& change) {
    calls += change.path1.size() > 0;
  };
  size_t records = 0;
  const std::vector<NotifySlot> slots = MakeSlots(stem, kActionModified, &records);
  for (auto _ : state) {
    for (const NotifySlot& slot : slots) {
      ReportSlotEvents({reinterpret_cast<const uint8_t*>(&slot), sizeof slot}, {}, WatchedDir, EventCallback);
    }
  }
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  FreeGlobals();
}

void DecodeAndDispatchAsciiNames(benchmark::State& state) { Run(state, u"project/src/module/file"); }
void DecodeAndDispatchChineseNames(benchmark::State& state) { Run(state, u"项目/源代码/模块/文件"); }

BENCHMARK(DecodeAndDispatchAsciiNames);
BENCHMARK(DecodeAndDispatchChineseNames);

}  // namespace

BENCHMARK_MAIN();
