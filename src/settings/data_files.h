// What the person is told about the data files as a whole: a data directory
// where they cannot be created, and a filter store that another copy of the
// program is changing. Texts are UTF-8, shown titled "提示:" by the window
// and printed on standard error by dirmon-log.
#pragma once

#include <string>
#include <string_view>

namespace dirmon {

// Said when a change of the filter store is refused because another copy of
// the program (another window on the same data directory) is changing it.
inline constexpr std::string_view kStoreBusyMessage =
    "另一个目录监控窗口正在修改过滤列表，这里的修改没有保存。请先关闭那个窗口的设置窗口，再点“刷新”后重试。";

// After start-up has prepared the data files (EnsureFilterStore,
// WriteOptionDefaults): empty when both exist. Otherwise the text that
// names the data directory, the files that could not be created and why,
// and, without an options file, that every kind of event stays hidden until
// it is switched on in the settings window.
std::string DataFilesProblem();

// Takes the filter store open as the current store for this copy's changes
// (LockStoreForChanges). Empty when the changes may go ahead, or when no
// store is open (every change then fails as it always did); otherwise
// kStoreBusyMessage.
std::string StoreChangeRefusal();

}  // namespace dirmon
