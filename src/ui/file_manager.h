// Showing a file in the desktop's file manager.
//
// The file manager is asked over D-Bus (org.freedesktop.FileManager1,
// ShowItems with the file's URI), so a path travels as one encoded argument
// and no shell ever sees it. When no file manager answers, the folder that
// holds the file is opened with the desktop's handler for folders instead.
#pragma once

#include <string>
#include <string_view>

#include <QByteArray>

class QObject;

namespace dirmon {

inline constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
inline constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";

// The file's URI, built from the exact bytes of `path` (absolute).
QByteArray FileUri(std::string_view path);

// Asks the file manager to show `path` (its bytes exactly, absolute). Returns at once;
// the answer is awaited on the window thread's event loop, and only while
// `context` lives. A path that no longer exists cannot be shown selected:
// the nearest folder above it that still exists is opened instead.
void ShowInFileManager(const std::string& path, QObject* context);

}  // namespace dirmon
