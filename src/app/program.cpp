#include "app/program.h"

#include "base/globals.h"
#include "base/run_directory.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "watch/watch.h"

namespace dirmon {

void StartProgram() {
  EnterRunDirectory();
  InitGlobals();
}

bool LoadDataFiles() {
  EnsureFilterStore();
  WriteOptionDefaults();
  const bool loaded = LoadFilterText();
  ReadMonitorOptions();
  return loaded;
}

void EndProgram() {
  // No watch or dispatcher thread may outlive what it uses: end the watch and
  // join its threads before anything is released.
  StopWatch();
  FreeGlobals();
}

}  // namespace dirmon
