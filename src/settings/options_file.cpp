#include "settings/options_file.h"

#include <atomic>
#include <cstdint>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/file_io.h"
#include "settings/ini_file.h"

namespace {

struct OptionKey {
  std::string_view key;
  std::atomic<int32_t>* option;
};

// The order in which the keys are read and written.
const OptionKey kOptionKeys[] = {
    {kKeyCreated, &ShowCreated},
    {kKeyModified, &ShowModified},
    {kKeyDeleted, &ShowDeleted},
    {kKeyRenamed, &ShowRenamed},
};

}  // namespace

std::string OptionsFilePath() { return dirmon::DataDirectory() + "/setting.ini"; }

void WriteOptionDefaults() {
  const std::string path = OptionsFilePath();
  if (dirmon::NameExists(path)) return;
  for (const OptionKey& entry : kOptionKeys) {
    dirmon::WriteProfileText(path, kOptionsSection, entry.key, kOptionOn);
  }
}

void ReadMonitorOptions() {
  const std::string path = OptionsFilePath();
  for (const OptionKey& entry : kOptionKeys) {
    bool on = dirmon::ReadProfileText(path, kOptionsSection, entry.key) == kOptionOn;
    entry.option->store(on ? 1 : 0, std::memory_order_relaxed);
  }
}

void SaveMonitorOptions(bool created, bool modified, bool deleted, bool renamed) {
  const std::string path = OptionsFilePath();
  const bool checked[] = {created, modified, deleted, renamed};
  for (std::size_t i = 0; i < std::size(kOptionKeys); ++i) {
    kOptionKeys[i].option->store(checked[i] ? 1 : 0, std::memory_order_relaxed);
    dirmon::WriteProfileText(path, kOptionsSection, kOptionKeys[i].key,
                             checked[i] ? kOptionOn : kOptionOff);
  }
}
