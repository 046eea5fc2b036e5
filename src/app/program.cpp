#include "app/program.h"

#include "app/globals.h"
#include "app/run_directory.h"

namespace dirmon {

void StartProgram() {
  EnterRunDirectory();
  InitGlobals();
}

void EndProgram() { FreeGlobals(); }

}  // namespace dirmon
