#include "text/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace dirmon {
namespace {

using C = ErrorContext;

// One wording per error; where the context changes what the error means,
// the wording follows the context.
TEST(ErrorText, OneWordingPerErrorAndContext) {
  const std::string limit = WatchLimitText();
  const struct {
    int error;
    C context;
    const char* text;
  } cases[] = {
      // The same error reads the same wherever it comes from.
      {EISDIR, C::kWriteFile, "同名的目录占用了文件名"},
      {EISDIR, C::kReadFile, "同名的目录占用了文件名"},
      {EISDIR, C::kReadDataFile, "同名的目录占用了文件名"},
      {EROFS, C::kWriteFile, "文件系统是只读的"},
      {EROFS, C::kReadFile, "文件系统是只读的"},
      {ENAMETOOLONG, C::kWatchDirectory, "路径太长"},
      {ENAMETOOLONG, C::kWriteFile, "路径太长"},
      {EBUSY, C::kReadDataFile, "已在使用中"},
      // A permission is the one the step needed.
      {EACCES, C::kWatchDirectory, "没有读取该目录的权限"},
      {EPERM, C::kWatchBelow, "没有读取该目录的权限"},
      {EACCES, C::kReadFile, "没有读取权限"},
      {EACCES, C::kReadDataFile, "没有读取权限"},
      {EACCES, C::kWriteFile, "没有写入权限"},
      {EPERM, C::kWriteFile, "没有写入权限"},
      // ENOSPC from inotify is the watch limit, from a write a full disk.
      {ENOSPC, C::kWatchDirectory, limit.c_str()},
      {ENOSPC, C::kWatchBelow, limit.c_str()},
      {ENOSPC, C::kWriteFile, "磁盘空间不足"},
      {EDQUOT, C::kWriteFile, "磁盘空间不足"},
      // EMFILE at the start is the inotify instances; in a walk or a write,
      // descriptors.
      {EMFILE, C::kWatchDirectory, "已达到系统的 inotify 实例数上限，请调高 fs.inotify.max_user_instances"},
      {EMFILE, C::kWatchBelow, "打开的文件太多"},
      {ENFILE, C::kWatchBelow, "打开的文件太多"},
      {EMFILE, C::kWriteFile, "打开的文件太多"},
      // A name that is not there: the directory to watch or to write into,
      // the file to read, or the target of a data file's link.
      {ENOENT, C::kWatchDirectory, "目录不存在"},
      {ENOENT, C::kWriteFile, "目录不存在"},
      {ENOENT, C::kReadFile, "文件或其所在目录不存在"},
      {ENOENT, C::kReadDataFile, "链接的目标不存在"},
      {ELOOP, C::kReadDataFile, "链接的目标不存在"},
      {ELOOP, C::kWatchDirectory, "路径中的符号链接太多"},
      {ENOTDIR, C::kWatchDirectory, "路径中有一部分不是目录"},
      {ENOTDIR, C::kReadFile, "路径中有一部分不是目录"},
      {ENOTDIR, C::kWriteFile, "目录不存在"},
      {0, C::kReadFile, "不是普通文件"},
      {0, C::kWriteFile, "不是普通文件"},
  };
  EXPECT_EQ(limit,
            "已达到系统的 inotify 监视数上限，请调高 fs.inotify.max_user_watches"
            "（例如 sudo sysctl fs.inotify.max_user_watches=1048576）");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " in context " + std::to_string(static_cast<int>(c.context)));
    EXPECT_EQ(ErrorText(c.error, c.context), c.text);
  }
}

TEST(ErrorText, OtherErrorsGiveTheSystemsDescription) {
  EXPECT_EQ(ErrorText(EIO, C::kWriteFile), "Input/output error");
  EXPECT_EQ(ErrorText(EIO, C::kWatchDirectory), "Input/output error");
  EXPECT_EQ(ErrorText(99999, C::kReadFile), "errno 99999");
}

TEST(Outcome, CarriesTheErrorAndItsWording) {
  const Outcome ok;
  EXPECT_TRUE(ok.Ok());
  EXPECT_EQ(ok.Error(), 0);
  EXPECT_EQ(ok.Reason(), "");

  const Outcome denied = Outcome::Failed(EACCES, C::kWriteFile);
  EXPECT_FALSE(denied);
  EXPECT_EQ(denied.Error(), EACCES);
  EXPECT_EQ(denied.Reason(), "没有写入权限");

  const Outcome refused = Outcome::Failed("不是目录");
  EXPECT_FALSE(refused.Ok());
  EXPECT_EQ(refused.Error(), 0);
  EXPECT_EQ(refused.Reason(), "不是目录");
}

}  // namespace
}  // namespace dirmon
