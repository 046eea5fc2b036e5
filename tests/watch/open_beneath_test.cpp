// Opening a path below a directory without following links, as the inotify
// tree reopens its directories and the watch helper reaches its directory.
#include "watch/open_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

namespace dirmon {
namespace {

namespace fs = std::filesystem;

ino_t InodeOf(int fd) {
  struct stat info{};
  EXPECT_EQ(::fstat(fd, &info), 0);
  return info.st_ino;
}

// Removes `levels` nested directories `name` below `dirFd`, deepest first,
// each from a descriptor of its parent (their paths are too long to name).
void RemoveNested(int dirFd, const std::string& name, int levels) {
  if (levels == 0) return;
  const int child = ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (child < 0) return;
  RemoveNested(child, name, levels - 1);
  ::close(child);
  EXPECT_EQ(::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
}

// A link anywhere on the way fails; a plain path, however long, reaches the
// very directory it names.
TEST(OpenBeneathTest, ReachesPlainPathsAndRefusesLinksAnywhere) {
  char pattern[] = "/tmp/dirmon-open-beneath-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  fs::create_directories(base / "a/b/c");
  fs::create_directory_symlink(base / "a/b", base / "a/link");
  fs::create_directory_symlink(base / "a/b/c", base / "a/b/clink");
  const int baseFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(baseFd, 0);

  // Longer than the kernel takes in one path: 30 levels of 200-byte names,
  // each made from a descriptor of the one above.
  constexpr int kLevels = 30;
  const std::string name(200, 'd');
  std::string deep;
  ino_t deepInode = 0;
  {
    int at = ::dup(baseFd);
    for (int level = 0; level < kLevels && at >= 0; ++level) {
      ASSERT_EQ(::mkdirat(at, name.c_str(), 0700), 0);
      const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
      deep += (deep.empty() ? "" : "/") + name;
    }
    ASSERT_GE(at, 0);
    deepInode = InodeOf(at);
    ::close(at);
  }
  ASSERT_GT(deep.size(), size_t{PATH_MAX});

  const auto inodeAt = [&](const std::string& relative) {
    struct stat info{};
    EXPECT_EQ(::fstatat(baseFd, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0) << relative;
    return info.st_ino;
  };
  struct Case {
    std::string relative;
    ino_t inode;  // 0: refused
  } cases[] = {
      {"a/b/c", inodeAt("a/b/c")},
      {"", inodeAt(".")},   // the base itself
      {"a/link/c", 0},      // a link on the way
      {"a/b/clink", 0},     // a link at the end
      {"a/b/missing", 0},
      {deep, deepInode},
  };
  for (const Case& c : cases) {
    const std::string shown = c.relative.substr(0, 40);
    const int fd = OpenBeneath(baseFd, c.relative, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (c.inode == 0) {
      EXPECT_LT(fd, 0) << shown;
      if (fd >= 0) ::close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << shown << ": " << std::strerror(errno);
    EXPECT_EQ(InodeOf(fd), c.inode) << shown;
    ::close(fd);
  }
  RemoveNested(baseFd, name, kLevels);
  ::close(baseFd);
  fs::remove_all(base);
}

}  // namespace
}  // namespace dirmon
