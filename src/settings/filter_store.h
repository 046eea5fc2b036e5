// The filter store "list.edb" and FilterText (base/globals.h), the text the
// event filter searches: every stored entry in store order, each followed by
// "⊙". Store work runs on the window thread; FilterText is replaced there as
// a whole while the event dispatcher reads it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "settings/edb_file.h"

namespace dirmon {

// The one text field of the filter store (code page 936 bytes, as the store
// keeps it) and its width, and the separator after each entry in FilterText.
// FilterText itself is UTF-8, like every path the program holds: the store's
// entries are converted when they are read and written.
inline constexpr std::string_view kFilterField = "\xC6\xC1\xB1\xCE";  // 屏蔽
inline constexpr int kFilterEntryWidth = 512;
inline constexpr std::string_view kFilterSeparator = "⊙";

// What the window shows, titled kStoreOpenFailedTitle with only an OK
// button, when the filter store cannot be opened (UTF-8, for display).
inline constexpr std::string_view kStoreOpenFailedMessage =
    "打开数据库失败,请检查目录下 list.edb 是否存在！";
inline constexpr std::string_view kStoreOpenFailedTitle = "提示:";

// An empty filter store: header and the descriptor of "屏蔽" (text, offset
// 4, width 512), record length 516, next id 50, no records.
inline constexpr std::size_t kEmptyStoreImageSize = 188;
extern const std::array<unsigned char, kEmptyStoreImageSize> EmptyStoreImage;

// DataDirectory() + "/list.edb".
std::string FilterStorePath();

// When nothing at all exists under the store's name (not even a directory),
// writes EmptyStoreImage as the new file. The image is written beside it
// and linked into place only when complete, so a crash never leaves a
// partial store that would then fail to open at every start.
void EnsureFilterStore();

// Opens the store, appends every entry and "⊙" to FilterText and closes the
// store again. False when the store could not be opened: FilterText is then
// unchanged, and the caller shows kStoreOpenFailedMessage. A failed open
// touches no other store that may be open.
bool LoadFilterText();

}  // namespace dirmon
