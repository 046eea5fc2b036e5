#include "watch/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace dirmon {
namespace {

// The longest piece of a relative path opened in one call; longer paths are
// opened piece by piece, each from the descriptor of the one before.
constexpr size_t kPathPiece = 3072;

// Set once openat2 is found missing (an older kernel) or refused (a
// seccomp filter): from then on every path is walked name by name.
std::atomic<bool> g_noOpenat2{false};

// Where the piece of `path` that starts at `start` ends: the longest run of
// whole names of at most `pieceBytes` bytes (0: one name). npos when a single
// name is longer than that.
size_t PieceEnd(std::string_view path, size_t start, size_t pieceBytes) {
  if (path.size() - start <= pieceBytes) return path.size();
  if (pieceBytes == 0) return std::min(path.find('/', start), path.size());
  const size_t end = path.rfind('/', start + pieceBytes);
  return end == std::string_view::npos || end <= start ? std::string_view::npos : end;
}

// Opens `path` below `base` piece by piece, each piece by `open` from the
// descriptor of the one before (a directory entered with O_PATH), the last
// with `flags`.
template <typename Open>
int OpenPieces(int base, std::string_view path, size_t pieceBytes, int flags, Open open) {
  int current = base;
  for (size_t start = 0;;) {
    const size_t end = PieceEnd(path, start, pieceBytes);
    if (end == std::string_view::npos) {
      if (current != base) ::close(current);
      errno = ENAMETOOLONG;
      return -1;
    }
    const bool last = end == path.size();
    const int next = open(current, std::string(path.substr(start, end - start)),
                          last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (current != base) ::close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    if (last) return next;
    current = next;
    start = end + 1;
  }
}

// One piece of a relative path below `dirFd`, never through a symbolic link.
int OpenPiece(int dirFd, const std::string& path, int flags) {
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS && errno != EPERM) return -1;
      break;
    }
    g_noOpenat2.store(true, std::memory_order_relaxed);
  }
  // Name by name, each without following a link: a link on the way fails
  // O_DIRECTORY, a link at the end O_NOFOLLOW.
  return OpenPieces(dirFd, path, 0, flags, [](int dir, const std::string& name, int nameFlags) {
    return ::openat(dir, name.c_str(), nameFlags | O_NOFOLLOW);
  });
}

}  // namespace

int OpenBeneath(int base, std::string_view relative, int flags) {
  if (relative.empty()) return ::openat(base, ".", flags);
  return OpenPieces(base, relative, kPathPiece, flags, OpenPiece);
}

}  // namespace dirmon
