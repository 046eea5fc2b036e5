#include "settings/data_files.h"

#include <unistd.h>

#include <cerrno>

#include "settings/data_directory.h"
#include "settings/file_io.h"
#include "settings/options_file.h"
#include "settings/record_store.h"

namespace dirmon {
namespace {

constexpr const char* kOptionsName = "setting.ini";
constexpr const char* kStoreName = "list.edb";

// Why nothing can be created in `dir`: found by creating (and removing) a
// file of our temporary pattern there.
int ProbeDirectory(const std::string& dir) {
  std::string temp;
  int fd = CreateSiblingTemp(dir + "/" + kOptionsName, 0600, &temp);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

std::string DataFilesProblem() {
  const std::string dir = DataDirectory();
  const bool optionsMissing = !NameExists(dir + "/" + kOptionsName);
  const bool storeMissing = !NameExists(dir + "/" + kStoreName);
  if (!optionsMissing && !storeMissing) return {};

  int error = optionsMissing ? OptionDefaultsError() : 0;
  if (error == 0) error = ProbeDirectory(dir);
  std::string text = "数据目录无法写入：" + dir + "\n未能创建 ";
  if (optionsMissing && storeMissing) {
    text += std::string(kOptionsName) + " 和 " + kStoreName;
  } else {
    text += optionsMissing ? kOptionsName : kStoreName;
  }
  if (error != 0) text += "（" + FileErrorText(error) + "）";
  text += "。";
  if (optionsMissing) {
    text += "\n在设置窗口中勾选要显示的事件并确定之前，不会显示任何事件。";
  } else {
    text += "\n过滤列表无法保存。";
  }
  return text;
}

std::string StoreChangeRefusal() {
  if (RecordNumber() == 0) return {};  // no store is current
  return LockStoreForChanges() ? std::string() : std::string(kStoreBusyMessage);
}

}  // namespace dirmon
