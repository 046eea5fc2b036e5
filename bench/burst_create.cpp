// Creates COUNT empty files in DIR as fast as one thread can (open with
// O_CREAT, close) and prints the CLOCK_MONOTONIC time, in seconds, at which
// the last one had been created (its creation event is queued by then):
//   burst_create DIR COUNT
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: burst_create DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  char name[32];
  timespec done{};
  for (long i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/f%07ld", i);
    const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror("open");
      return 1;
    }
    if (i == count - 1) ::clock_gettime(CLOCK_MONOTONIC, &done);
    ::close(fd);
  }
  std::printf("%ld.%09ld\n", static_cast<long>(done.tv_sec), done.tv_nsec);
  return 0;
}
