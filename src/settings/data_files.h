// What the person is told about the data files as a whole: a data directory
// where they cannot be created, a filter store that cannot be read, one that
// can be read but not changed, and a filter store that another copy of the
// program is changing. Texts are UTF-8, shown titled "提示:" by the window
// and printed on standard error by dirmon-log.
#pragma once

#include <string>
#include <string_view>

#include "text/error_text.h"

namespace dirmon {

// Said when a change of the filter store is refused because another copy of
// the program (another window on the same data directory) is changing it.
inline constexpr std::string_view kStoreBusyMessage =
    "另一个目录监控窗口正在修改过滤列表，这里的修改没有保存。请先关闭那个窗口的设置窗口，再点“刷新”后重试。";

// Who reads the start-up text: the window has a settings window where the
// event kinds are switched on; dirmon-log has none, shows every kind when it
// has no options file, and takes another data directory from DIRMON_DATA_DIR.
enum class FrontEnd { kWindow, kLog };

// After start-up has prepared the data files (EnsureFilterStore,
// WriteOptionDefaults, LoadFilterText): empty when both exist and the store
// was read (`storeLoaded`). Otherwise one text: the data directory that
// could not be created or written, the files that could not be created and
// the real reason (no permission, no space, not there); what follows for
// the event kinds and the filter list; and for a store that exists but
// could not be read, its path and why.
std::string DataFilesProblem(FrontEnd frontEnd = FrontEnd::kWindow, bool storeLoaded = true);

// Why changes of the settings cannot be saved, for the settings window once
// the filter store is open: `path` is the data directory (nothing can be
// written there: neither the filter list nor the switches are saved) or the
// store (it can only be read), `error` the errno that refused the writing.
// An empty path: changes can be saved.
struct ReadOnlyReason {
  std::string path;
  int error = 0;
  bool wholeDirectory = false;
};
ReadOnlyReason SettingsReadOnlyReason();

// Its wording: "%1" the path, "%2" the error as ErrorText words a failed
// write (text/error_text.h), then on a line of its own what that means.
inline constexpr char kSettingsNotSavedText[] = "设置无法保存：%1（%2）。";
inline constexpr char kSettingsViewOnlyText[] = "过滤列表只能查看，监视选项的修改只在本次运行中有效。";
inline constexpr char kFilterListNotSavedText[] = "过滤列表无法保存：%1（%2）。";
inline constexpr char kFilterListViewOnlyText[] = "过滤列表只能查看。";
// The reason in those words (UTF-8); empty for an empty path.
std::string ReadOnlyText(const ReadOnlyReason& reason);

// True for a name (without a directory) that the program's own writes of
// setting.ini and list.edb give their temporary files beside them.
bool IsDataFileTemporary(std::string_view name);

// Takes the filter store open as the current store for this copy's changes
// (LockStoreForChanges). Success when the changes may go ahead, or when no
// store is open (every change then fails as it always did); otherwise the
// reason why not: the store can only be read (ReadOnlyText), or
// kStoreBusyMessage.
Outcome TakeStoreForChanges();

}  // namespace dirmon
