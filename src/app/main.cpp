#include "app/program.h"
#include "ui/run_window.h"

int main(int argc, char** argv) {
  dirmon::StartProgram();
  const int status = dirmon::RunMainWindow(argc, argv);
  dirmon::EndProgram();
  return status;
}
