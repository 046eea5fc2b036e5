#include "watch/file_stamp.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace dirmon {

// The kernel stamps files with a coarse clock, but a file whose change time
// was looked at gets a fine stamp at its next change, and every later coarse
// stamp is kept at or after that one; so a scratch file is looked at,
// changed and looked at again. Where that fails, the fine clock stands in (a
// change in the same tick as this call may then count as older).
FileStamp FileSystemNow() {
  struct statx info;
  const int fd = ::memfd_create("dirmon-clock", MFD_CLOEXEC);
  const bool stamped = fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &info) == 0 &&
                       ::fchmod(fd, 0600) == 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &info) == 0;
  if (fd >= 0) ::close(fd);
  if (stamped) return {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
}

}  // namespace dirmon
