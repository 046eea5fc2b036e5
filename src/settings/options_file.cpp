#include "settings/options_file.h"

#include <atomic>
#include <cstdint>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/file_io.h"
#include "settings/ini_file.h"

namespace dirmon {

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

int g_defaultsError = 0;  // window thread only

}  // namespace

std::string OptionsFilePath() { return dirmon::DataDirectory() + "/setting.ini"; }

std::string OptionDefaultsText() {
  std::string text;
  text.append("[").append(kOptionsSection).append("]\r\n");
  for (const OptionKey& entry : kOptionKeys) text.append(entry.key).append("=").append(kOptionOn).append("\r\n");
  return text;
}

void WriteOptionDefaults() {
  const std::string path = OptionsFilePath();
  dirmon::RemoveStaleTemporaries(path);
  // All four keys in one file that appears whole: a program stopped during
  // its first start must not leave a file with some keys, which would then
  // hide the other kinds for good.
  g_defaultsError = 0;
  if (dirmon::CreateWholeFile(path, OptionDefaultsText(), &g_defaultsError) !=
      dirmon::CreateResult::kFailed) {
    g_defaultsError = 0;
  }
}

int OptionDefaultsError() { return g_defaultsError; }

bool ReadMonitorOptions() {
  const std::string path = OptionsFilePath();
  std::string content;
  const bool readable =
      dirmon::ReadWholeFile(path, dirmon::kProfileFileMaxSize, &content) == dirmon::ReadResult::kOk;
  for (const OptionKey& entry : kOptionKeys) {
    bool on = dirmon::ReadProfileText(path, kOptionsSection, entry.key) == kOptionOn;
    entry.option->store(on ? 1 : 0, std::memory_order_relaxed);
  }
  return readable;
}

void SaveMonitorOptions(bool created, bool modified, bool deleted, bool renamed) {
  const std::string path = OptionsFilePath();
  dirmon::RemoveStaleTemporaries(path);
  const bool checked[] = {created, modified, deleted, renamed};
  dirmon::ProfileValue values[std::size(kOptionKeys)];
  for (std::size_t i = 0; i < std::size(kOptionKeys); ++i) {
    kOptionKeys[i].option->store(checked[i] ? 1 : 0, std::memory_order_relaxed);
    values[i] = {kOptionKeys[i].key, checked[i] ? kOptionOn : kOptionOff};
  }
  // The four keys in one replacement of the file: a save that is cut short
  // leaves all four as they were, never some old and some new.
  dirmon::WriteProfileTexts(path, kOptionsSection, values);
}

}  // namespace dirmon
