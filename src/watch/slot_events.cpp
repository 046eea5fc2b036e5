#include "watch/slot_events.h"

#include <mutex>
#include <string>

#include "base/globals.h"
#include "text/utf8.h"
#include "watch/slot_codec.h"
#include "watch/watch.h"

namespace dirmon {


void ReportSlotEvents(std::span<const uint8_t> chain) {
  ForEachEvent(chain, [](int32_t action, std::span<const uint8_t> name,
                         std::span<const uint8_t> name2) {
    std::lock_guard lock(*EventLock);
    std::string path1 = WatchedDir + WideNameToText(name.data(), name.size());
    std::string path2 = name2.data() == name.data()
                            ? path1
                            : WatchedDir + WideNameToText(name2.data(), name2.size());
    if (EventCallback) EventCallback(action, path1, path2);
  });
}

std::string WideNameToText(const uint8_t* bytes, size_t length) {
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return Utf16ToName(units);
}

}  // namespace dirmon
