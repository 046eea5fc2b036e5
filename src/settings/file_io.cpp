#include "settings/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace dirmon {
namespace {

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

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

bool ReplaceFileContent(const std::string& path, std::string_view content) {
  std::string target = ReplacementTarget(path);
  struct stat old {};
  bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (hadFile && !S_ISREG(old.st_mode)) return false;
  std::string temp;
  int fd = CreateSiblingTemp(target, 0666, &temp);
  if (fd < 0) return false;
  bool ok = WriteAt(fd, content.data(), content.size(), 0);
  if (ok && hadFile) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  if (ok) ok = ::fdatasync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace dirmon
