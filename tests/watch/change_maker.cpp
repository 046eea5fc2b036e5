// A process of its own that makes changes for the watch tests: creates each
// file named on the command line and writes a line into it, says "done" on
// standard output, and ends once its standard input is closed, so the test
// decides how long it lives.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    if (::write(fd, "line\n", 5) != 5) return 1;
    ::close(fd);
  }
  if (::write(STDOUT_FILENO, "done\n", 5) != 5) return 1;
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
