/*
 * Prints the version and exits when the only argument is --version; otherwise starts the program,
 * loads the window's data files, runs the main window, then ends the program.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "app/program.h"
#include "ui/run_window.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("dirmon " DIRMON_VERSION);
    return 0;
  }
  dirmon::StartProgram();
  const std::string problem = dirmon::LoadDataFiles(dirmon::FrontEnd::kWindow);
  const int status = dirmon::RunMainWindow(argc, argv, problem);
  // Runs only after the window returns, so any watch is stopped and joined before the globals are
  // released.
  dirmon::EndProgram();
  return status;
}
