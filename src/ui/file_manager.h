// Showing a file in the desktop's file manager.
//
// The file manager is asked over D-Bus (org.freedesktop.FileManager1,
// ShowItems with the file's URI), so a path travels as one encoded argument
// and no shell ever sees it. When no file manager answers, the folder that
// holds the file is opened with the desktop's handler for folders instead;
// when nothing can show it either, a box says so.
#pragma once

#include <string>
#include <string_view>

#include <QByteArray>

class QWidget;

namespace dirmon {

inline constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
inline constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";
// Followed by the path: neither a file manager nor a handler for folders
// could be reached.
inline constexpr char kNothingToShowText[] = "没有可以显示该文件的文件管理器：";

// The file's URI, built from the exact bytes of `path` (absolute).
QByteArray FileUri(std::string_view path);

// Asks the file manager to show `path` (its bytes exactly, absolute). Returns at once;
// the answer is awaited on the window thread's event loop, and only while
// `owner` lives. A path that no longer exists cannot be shown selected:
// the nearest folder above it that still exists is opened instead. When no
// folder can be opened either, a box owned by `owner` titled "提示:" says so
// with the path.
void ShowInFileManager(const std::string& path, QWidget* owner);

}  // namespace dirmon
