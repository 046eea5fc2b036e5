// Makes or removes COUNT directories d0000000, d0000001, ... in DIR as fast
// as one thread can, and prints the CLOCK_MONOTONIC time, in seconds, at
// which the last one was done (its event is queued by then):
//   dir_burst mkdir|rmdir DIR COUNT
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool make = argc == 4 && std::strcmp(argv[1], "mkdir") == 0;
  if (argc != 4 || (!make && std::strcmp(argv[1], "rmdir") != 0)) {
    std::fprintf(stderr, "usage: dir_burst mkdir|rmdir DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  char name[32];
  for (long i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/d%07ld", i);
    const std::string path = dir + name;
    if ((make ? ::mkdir(path.c_str(), 0755) : ::rmdir(path.c_str())) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  timespec done{};
  ::clock_gettime(CLOCK_MONOTONIC, &done);
  std::printf("%ld.%09ld\n", static_cast<long>(done.tv_sec), done.tv_nsec);
  return 0;
}
