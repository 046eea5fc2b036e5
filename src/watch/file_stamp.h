// A file time as the file system keeps it, and the file system's own now.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>

namespace dirmon {

struct FileStamp {
  int64_t sec = 0;
  uint32_t nsec = 0;
  auto operator<=>(const FileStamp&) const = default;
  int64_t Ns() const { return sec * 1'000'000'000 + nsec; }
};

inline FileStamp ToStamp(const struct statx_timestamp& time) { return {time.tv_sec, time.tv_nsec}; }

// The time the file system would stamp a change with now, later than every
// stamp it gave before and no later than any it gives after.
FileStamp FileSystemNow();

}  // namespace dirmon
