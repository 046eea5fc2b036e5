#include "app/program.h"

#include "base/globals.h"
#include "base/run_directory.h"
#include "eventlog/event_log.h"
#include "settings/data_directory.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "watch/watch.h"

namespace dirmon {

void StartProgram() {
  EnterRunDirectory();
  InitGlobals();
}

std::string LoadDataFiles(FrontEnd frontEnd) {
  SetOwnDataDirectory(DataDirectory());
  EnsureFilterStore();
  WriteOptionDefaults();
  const bool loaded = LoadFilterText();
  if (!ReadMonitorOptions() && frontEnd == FrontEnd::kLog) {
    for (auto* shown : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) shown->store(1);
  }
  return DataFilesProblem(frontEnd, loaded);
}

void EndProgram() {
  // No watch or dispatcher thread may outlive what it uses: end the watch and
  // join its threads before anything is released.
  StopWatch();
  FreeGlobals();
}

}  // namespace dirmon
