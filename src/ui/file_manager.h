// Showing a file in the desktop's file manager.
//
// The file manager is asked over D-Bus (org.freedesktop.FileManager1,
// ShowItems with the file's URI), so a path travels as one encoded argument
// and no shell ever sees it. When no file manager answers, the folder that
// holds the file is opened with the desktop's handler for folders instead.
#pragma once

#include <QString>

class QObject;

namespace dirmon {

inline constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
inline constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";

// Asks the file manager to show `path` (UTF-8, absolute). Returns at once;
// the answer is awaited on the window thread's event loop, and only while
// `context` lives. A path that no longer exists cannot be shown selected:
// the nearest folder above it that still exists is opened instead.
void ShowInFileManager(const QString& path, QObject* context);

}  // namespace dirmon
