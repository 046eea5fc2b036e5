// Small POSIX file helpers shared by the options file and the filter store.
// Every result is checked here and turned into a plain value.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dirmon {

// True when anything at all exists under that name: a file, a directory, a
// dangling symbolic link. Failures other than "no such name" count as
// existing, so a name that cannot be examined is never overwritten.
bool NameExists(const std::string& path);

enum class ReadResult { kOk, kMissing, kFailed };

// Reads a whole regular file of at most `maxSize` bytes into `content`.
// kMissing when nothing exists under the name; kFailed for anything that is
// not a regular file (a directory, a pipe), a larger file, or a read error.
ReadResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string* content);

// pread/pwrite of exactly `size` bytes, retried after EINTR and short counts.
bool ReadAt(int fd, void* buffer, std::size_t size, int64_t offset);
bool WriteAt(int fd, const void* buffer, std::size_t size, int64_t offset);

// The path a replacement is written to: the target of a symbolic link (so the
// link itself survives the replacement), otherwise the path itself.
std::string ReplacementTarget(const std::string& path);

// A new file beside `target` (same directory, so a rename can replace the
// target atomically), created with `mode` less the umask. Returns the open
// descriptor (read and write) and its name, or -1.
int CreateSiblingTemp(const std::string& target, mode_t mode, std::string* tempPath);

// Replaces the whole content of `path` with `content` so that a crash or a
// full disk at any moment leaves either the old or the new content: the bytes
// go to a temporary file in the same directory that is synced and renamed
// into place. An existing file keeps its permission bits. False when the
// replacement failed; the old file is then unchanged.
bool ReplaceFileContent(const std::string& path, std::string_view content);

}  // namespace dirmon
