#include <cstdio>

#include "app/program.h"

int main() {
  dirmon::StartProgram();
  std::puts("dirmon: the window is not built yet; the watch engine and its tests are.");
  dirmon::EndProgram();
  return 0;
}
