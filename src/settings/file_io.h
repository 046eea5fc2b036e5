// Small POSIX file helpers shared by the options file and the filter store.
// Every result is checked here and turned into a plain value.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/error_text.h"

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
// into place. An existing file keeps its permission bits. A failure says
// why (a directory or another kind of file under the name, or the errno of
// the step that failed); the old file is then unchanged.
Outcome ReplaceFileContent(const std::string& path, std::string_view content);

enum class CreateResult { kCreated, kExists, kFailed };

// Creates `path` holding `content` when nothing exists under that name. The
// file appears whole or not at all (written beside it, synced, then linked
// into place), and a file that appeared meanwhile is never replaced. On
// kFailed, `*error` (when given) holds the errno of the step that failed.
CreateResult CreateWholeFile(const std::string& path, std::string_view content, int* error = nullptr);

// The temporary files above are named "<file>.tmp-<pid>-<n>", beside the file
// they replace. A process killed while it wrote one leaves it behind; this
// removes those of `path` (of its target, for a symbolic link) whose process
// no longer runs. Files of running processes and any other names are kept.
void RemoveStaleTemporaries(const std::string& path);

// True when `name` (without a directory) has the form of those temporary
// files of `file`: "<file>.tmp-<pid>-<n>".
bool IsTemporaryOf(std::string_view name, std::string_view file);

// Named steps inside the writes of the data files. A test makes a child
// process die at one of them to see what an interruption at that moment
// leaves behind; without a hook nothing happens.
using WriteStepHook = void (*)(const char* step);
void WriteStep(const char* step);
void SetWriteStepHookForTesting(WriteStepHook hook);

}  // namespace dirmon
