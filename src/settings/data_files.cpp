#include "settings/data_files.h"

#include <unistd.h>

#include <cerrno>

#include "settings/data_directory.h"
#include "settings/file_io.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "settings/edb_file.h"
#include "text/error_text.h"

namespace dirmon {
namespace {

constexpr const char* kOptionsName = "setting.ini";
constexpr const char* kStoreName = "list.edb";

// Why nothing can be created in `dir`: found by creating (and removing) a
// file of our temporary pattern there. A directory that is not there because
// it could not be created gives the reason of that.
int ProbeDirectory(const std::string& dir) {
  std::string temp;
  int fd = CreateSiblingTemp(dir + "/" + kOptionsName, 0600, &temp);
  if (fd < 0) {
    const int error = errno;
    const int uncreated = DataDirectoryCreateError(dir);
    return error == ENOENT && uncreated != 0 ? uncreated : error;
  }
  ::close(fd);
  ::unlink(temp.c_str());
  return 0;
}

// Why an existing store could not be read, for the person.
std::string StoreReadErrorText(int error) {
  if (error == kStoreLayoutRefused) return "不是有效的过滤列表文件";
  return ErrorText(error, ErrorContext::kReadDataFile);
}

// Why the data files could not be written there.
std::string WriteErrorText(int error) { return ErrorText(error, ErrorContext::kWriteFile); }

// Where the data files could not be created: the directory, which files,
// and why. Empty when both exist.
std::string CreationProblem(FrontEnd frontEnd) {
  const std::string dir = DataDirectory();
  const bool optionsMissing = !NameExists(dir + "/" + kOptionsName);
  const bool storeMissing = !NameExists(dir + "/" + kStoreName);
  if (!optionsMissing && !storeMissing) return {};

  int error = optionsMissing ? OptionDefaultsError() : 0;
  if (error == 0 || error == ENOENT) error = ProbeDirectory(dir);
  std::string text;
  if (DataDirectoryCreateError(dir) != 0 && !NameExists(dir)) {
    // Not a missing folder: one that could not be made (~/.config that may
    // not be written).
    text = "数据目录无法创建：" + dir + "（" + WriteErrorText(error) + "）。";
  } else {
    text = "数据目录无法写入：" + dir + "\n未能创建 ";
    if (optionsMissing && storeMissing) {
      text += std::string(kOptionsName) + " 和 " + kStoreName;
    } else {
      text += optionsMissing ? kOptionsName : kStoreName;
    }
    if (error != 0) text += "（" + WriteErrorText(error) + "）";
    text += "。";
  }
  if (frontEnd == FrontEnd::kWindow) {
    text += optionsMissing ? "\n在设置窗口中勾选要显示的事件并确定之前，不会显示任何事件。" : "\n过滤列表无法保存。";
    return text;
  }
  if (optionsMissing) text += "\n显示全部四类事件。";
  if (storeMissing) text += "\n没有过滤列表，不隐藏任何事件。";
  text += "\n可用环境变量 DIRMON_DATA_DIR 指定另一个数据目录。";
  return text;
}

}  // namespace

std::string DataFilesProblem(FrontEnd frontEnd, bool storeLoaded) {
  std::string text = CreationProblem(frontEnd);
  const std::string store = FilterStorePath();
  if (!storeLoaded && NameExists(store)) {
    if (!text.empty()) text += "\n";
    text += "无法读取过滤列表：" + store + "（" + StoreReadErrorText(LastOpenStoreError()) +
            "）。\n过滤列表中的条目不起作用。";
  }
  return text;
}

ReadOnlyReason SettingsReadOnlyReason() {
  const std::string dir = DataDirectory();
  if (const int error = ProbeDirectory(dir); error != 0) return {dir, error, true};
  if (StoreReadOnly()) return {FilterStorePath(), StoreWriteError(), false};
  return {};
}

std::string ReadOnlyText(const ReadOnlyReason& reason) {
  if (reason.path.empty()) return {};
  std::string text = reason.wholeDirectory ? kSettingsNotSavedText : kFilterListNotSavedText;
  // The reason first: a path may itself hold "%2".
  text.replace(text.find("%2"), 2, WriteErrorText(reason.error));
  text.replace(text.find("%1"), 2, reason.path);
  return text + "\n" + (reason.wholeDirectory ? kSettingsViewOnlyText : kFilterListViewOnlyText);
}

bool IsDataFileTemporary(std::string_view name) {
  return IsTemporaryOf(name, kOptionsName) || IsTemporaryOf(name, kStoreName);
}

Outcome TakeStoreForChanges() {
  if (RecordNumber() == 0) return {};  // no store is current
  if (StoreReadOnly()) return Outcome::Failed(ReadOnlyText(SettingsReadOnlyReason()));
  if (!LockStoreForChanges()) return Outcome::Failed(std::string(kStoreBusyMessage));
  return {};
}

}  // namespace dirmon
