#include "settings/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace dirmon {
namespace {

constexpr std::string_view kTempMarker = ".tmp-";

std::atomic<unsigned> g_tempCounter{0};
std::atomic<WriteStepHook> g_writeStepHook{nullptr};

// Makes a rename or link in the directory of `path` durable. A failure only
// costs durability against a power cut, never correctness: not reported.
void SyncDirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The process id in a name "<file>.tmp-<pid>-<n>", or 0 when the name has
// another form.
pid_t TempOwner(std::string_view name, std::string_view file) {
  if (name.size() <= file.size() + kTempMarker.size() || name.substr(0, file.size()) != file ||
      name.substr(file.size(), kTempMarker.size()) != kTempMarker) {
    return 0;
  }
  std::string_view rest = name.substr(file.size() + kTempMarker.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  for (char c : rest.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
  }
  long pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc() || end != rest.data() + dash || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

void WriteStep(const char* step) {
  if (WriteStepHook hook = g_writeStepHook.load(std::memory_order_acquire)) hook(step);
}

void SetWriteStepHookForTesting(WriteStepHook hook) {
  g_writeStepHook.store(hook, std::memory_order_release);
}

bool NameExists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

ReadResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string* content) {
  content->clear();
  // O_NONBLOCK: opening a pipe placed under the name must not wait for a
  // writer. It has no effect on the reads of a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= maxSize;
  if (ok) {
    content->resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // The file may shrink or grow while it is read: take what is there, up
    // to the size seen at the start.
    while (done < content->size()) {
      ssize_t got = ::read(fd, content->data() + done, content->size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    content->resize(done);
  }
  ::close(fd);
  if (!ok) content->clear();
  return ok ? ReadResult::kOk : ReadResult::kFailed;
}

bool ReadAt(int fd, void* buffer, std::size_t size, int64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, std::size_t size, int64_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

std::string ReplacementTarget(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (!error) return target.string();
  }
  return path;
}

int CreateSiblingTemp(const std::string& target, mode_t mode, std::string* tempPath) {
  // mkstemp would create the file with mode 0600 whatever the umask says;
  // a name of our own keeps the usual permissions of a new file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(g_tempCounter.fetch_add(1, std::memory_order_relaxed));
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      *tempPath = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

Outcome ReplaceFileContent(const std::string& path, std::string_view content) {
  std::string target = ReplacementTarget(path);
  struct stat old {};
  bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (hadFile && !S_ISREG(old.st_mode)) {
    return Outcome::Failed(S_ISDIR(old.st_mode) ? EISDIR : 0, ErrorContext::kWriteFile);
  }
  std::string temp;
  int fd = CreateSiblingTemp(target, 0666, &temp);
  if (fd < 0) return Outcome::Failed(errno, ErrorContext::kWriteFile);
  int error = 0;
  auto step = [&error](bool done) {
    if (!done && error == 0) error = errno != 0 ? errno : EIO;
    return done;
  };
  errno = 0;
  bool ok = step(WriteAt(fd, content.data(), content.size(), 0));
  if (ok && hadFile) ok = step(::fchmod(fd, old.st_mode & 07777) == 0);
  if (ok) ok = step(::fdatasync(fd) == 0);
  if (!step(::close(fd) == 0)) ok = false;
  if (ok) WriteStep("replace:synced");
  if (ok) ok = step(::rename(temp.c_str(), target.c_str()) == 0);
  if (!ok) {
    ::unlink(temp.c_str());
    return Outcome::Failed(error, ErrorContext::kWriteFile);
  }
  SyncDirectoryOf(target);
  return {};
}

CreateResult CreateWholeFile(const std::string& path, std::string_view content, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  if (NameExists(path)) return CreateResult::kExists;
  std::string temp;
  int fd = CreateSiblingTemp(path, 0666, &temp);
  if (fd < 0) {
    *error = errno;
    return CreateResult::kFailed;
  }
  bool ok = WriteAt(fd, content.data(), content.size(), 0) && ::fdatasync(fd) == 0;
  if (!ok) *error = errno != 0 ? errno : EIO;
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = errno;
  }
  CreateResult result = CreateResult::kFailed;
  if (ok) {
    WriteStep("create:synced");
    // link() never replaces a name that appeared meanwhile (another copy of
    // the program starting at the same moment). rename() stands in on file
    // systems without hard links, after a second look at the name.
    if (::link(temp.c_str(), path.c_str()) == 0) {
      result = CreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = CreateResult::kExists;
    } else if (NameExists(path)) {
      result = CreateResult::kExists;
    } else if (::rename(temp.c_str(), path.c_str()) == 0) {
      result = CreateResult::kCreated;
    } else {
      *error = errno;
    }
  }
  ::unlink(temp.c_str());
  if (result == CreateResult::kCreated) SyncDirectoryOf(path);
  return result;
}

bool IsTemporaryOf(std::string_view name, std::string_view file) { return TempOwner(name, file) != 0; }

void RemoveStaleTemporaries(const std::string& path) {
  const std::filesystem::path target(ReplacementTarget(path));
  const std::string file = target.filename().string();
  std::string dir = target.parent_path().string();
  if (dir.empty()) dir = ".";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(listing)) {
    const pid_t owner = TempOwner(entry->d_name, file);
    if (owner == 0 || owner == self) continue;
    // ESRCH: no such process. EPERM means it runs under another user.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string name = dir + "/" + entry->d_name;
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(name.c_str());
  }
  ::closedir(listing);
}

}  // namespace dirmon
