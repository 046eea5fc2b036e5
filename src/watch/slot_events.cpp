#include "watch/slot_events.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "base/globals.h"
#include "base/notify_ring.h"
#include "text/utf8.h"
#include "watch/slot_codec.h"
#include "watch/watch.h"

namespace dirmon {


void ReportSlotEvents(std::span<const uint8_t> chain, std::span<const SlotProcess> processes, std::string_view root,
                      const EventRoutine& routine) {
  // The paths are built in buffers kept from call to call; the lock is held
  // for the slot's events together (nothing else calls the routine meanwhile).
  thread_local std::string path1;
  thread_local std::string path2;
  std::lock_guard lock(*EventLock);
  ForEachEvent(chain, [chain, processes, root, &routine](int32_t action, std::span<const uint8_t> name,
                                   std::span<const uint8_t> name2) {
    // The event's first record starts just before its name.
    const size_t offset = static_cast<size_t>(name.data() - chain.data()) - kRecordHeadBytes;
    auto found = std::lower_bound(processes.begin(), processes.end(), offset,
                                  [](const SlotProcess& entry, size_t at) { return entry.offset < at; });
    const ChangeProcess* process = found != processes.end() && found->offset == offset ? &found->process : nullptr;
    path1.assign(root);
    AppendWideName(path1, name.data(), name.size());
    const bool one = name2.data() == name.data();
    if (!one) {
      path2.assign(root);
      AppendWideName(path2, name2.data(), name2.size());
    }
    if (routine) routine(Change{action, path1, one ? path1 : path2, process});
  });
}

void AppendWideName(std::string& out, const uint8_t* bytes, size_t length) {
  // ASCII names (the usual ones) byte for byte.
  const size_t start = out.size();
  size_t i = 0;
  out.resize(start + length / 2);
  for (; i < length / 2 && bytes[2 * i] < 0x80 && bytes[2 * i + 1] == 0; ++i) {
    out[start + i] = static_cast<char>(bytes[2 * i]);
  }
  if (i == length / 2) return;
  out.resize(start);
  thread_local std::u16string units;
  units.resize(length / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  out += Utf16ToName(units);
}

std::string WideNameToText(const uint8_t* bytes, size_t length) {
  std::string text;
  AppendWideName(text, bytes, length);
  return text;
}

}  // namespace dirmon
