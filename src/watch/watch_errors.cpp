#include "watch/watch_errors.h"

#include <cerrno>
#include <cstring>

namespace dirmon {

std::string WatchLimitReason() {
  return "已达到系统的 inotify 监视数上限，请调高 fs.inotify.max_user_watches"
         "（例如 sudo sysctl fs.inotify.max_user_watches=1048576）";
}

std::string NotDirectoryReason() { return "不是目录"; }

std::string UnwatchedReason(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
      return "打开的文件太多";
    default:
      return WatchErrorReason(error);
  }
}

std::string WatchErrorReason(int error) {
  switch (error) {
    case ENOENT:
      return "目录不存在";
    case ENOTDIR:
      return "路径中有一部分不是目录";
    case EACCES:
    case EPERM:
      return "没有读取该目录的权限";
    case ENOSPC:
      return WatchLimitReason();
    case EMFILE:
      return "已达到系统的 inotify 实例数上限，请调高 fs.inotify.max_user_instances";
    case ENAMETOOLONG:
      return "路径太长";
    case ELOOP:
      return "路径中的符号链接太多";
    default:
      return std::strerror(error);
  }
}

}  // namespace dirmon
