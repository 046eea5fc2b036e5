#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "ui/run_window.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("dirmon " DIRMON_VERSION);
    return 0;
  }
  dirmon::StartProgram();
  const int status = dirmon::RunMainWindow(argc, argv);
  dirmon::EndProgram();
  return status;
}
