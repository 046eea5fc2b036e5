#include "text/error_text.h"

#include <cerrno>
#include <cstring>

namespace dirmon {
namespace {

bool Watching(ErrorContext context) {
  return context == ErrorContext::kWatchDirectory || context == ErrorContext::kWatchBelow;
}

}  // namespace

std::string WatchLimitText() {
  return "已达到系统的 inotify 监视数上限，请调高 fs.inotify.max_user_watches"
         "（例如 sudo sysctl fs.inotify.max_user_watches=1048576）";
}

std::string ErrorText(int error, ErrorContext context) {
  switch (error) {
    case 0:
      return "不是普通文件";
    case ENOENT:
      if (context == ErrorContext::kReadDataFile) return "链接的目标不存在";
      return context == ErrorContext::kReadFile ? "文件或其所在目录不存在" : "目录不存在";
    case ENOTDIR:
      if (context == ErrorContext::kReadDataFile) return "链接的目标不存在";
      // A data directory that is a file is, to the person, not there.
      return context == ErrorContext::kWriteFile ? "目录不存在" : "路径中有一部分不是目录";
    case ELOOP:
      return context == ErrorContext::kReadDataFile ? "链接的目标不存在" : "路径中的符号链接太多";
    case EACCES:
    case EPERM:
      if (Watching(context)) return "没有读取该目录的权限";
      return context == ErrorContext::kWriteFile ? "没有写入权限" : "没有读取权限";
    case ENOSPC:
      // inotify_add_watch says ENOSPC when no watch is left.
      return Watching(context) ? WatchLimitText() : "磁盘空间不足";
    case EDQUOT:
      return "磁盘空间不足";
    case EROFS:
      return "文件系统是只读的";
    case EISDIR:
      return "同名的目录占用了文件名";
    case EMFILE:
      // The one EMFILE of a start that is not a descriptor of a walk:
      // inotify_init1 beyond the instances a user may have.
      if (context == ErrorContext::kWatchDirectory) {
        return "已达到系统的 inotify 实例数上限，请调高 fs.inotify.max_user_instances";
      }
      return "打开的文件太多";
    case ENFILE:
      return "打开的文件太多";
    case ENAMETOOLONG:
      return "路径太长";
    case EBUSY:
      return "已在使用中";
    default:
      break;
  }
  // strerrordesc_np, unlike strerror, may be called from any thread.
  if (const char* description = ::strerrordesc_np(error)) return description;
  return "errno " + std::to_string(error);
}

}  // namespace dirmon
